// Start-up: application and title, the main window first (closing it ends the program),
// then the data module, then the message loop. The main window's show handler connects,
// opens the lists and asks for the login before the window is drawn.
#include "dmunit.h"
#include "smsqunfa.h"
#include "ui/application.h"
#include "ui/dialogs.h"

#include <memory>

int main(int argc, char **argv)
{
    lumora::ui::Application app(argc, argv);
    auto frmSmsQunfa = std::make_unique<lumora::TfrmSmsQunfa>();
    auto dm = std::make_unique<lumora::Tdm>();
    frmSmsQunfa->show();
    const int rc = lumora::ui::ApplicationTerminated() ? 0 : app.exec();
    frmSmsQunfa.reset();  // the windows go before the connection they use
    return rc;
}
