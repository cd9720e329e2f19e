#include "startup.h"

#include "dmunit.h"
#include "smsqunfa.h"
#include "ui/dialogs.h"

#include <QApplication>

#include <memory>

namespace lumora {

int StartProgram()
{
    auto frmSmsQunfa = std::make_unique<TfrmSmsQunfa>();
    auto dm = std::make_unique<Tdm>();
    // The show handler connects, opens the lists and runs the login before the window is
    // drawn; a failed start or login has ended the program by then.
    frmSmsQunfa->show();
    const int rc = ui::ApplicationTerminated() ? 0 : QApplication::exec();
    frmSmsQunfa.reset();  // the windows go before the connection they use
    return rc;
}

} // namespace lumora
