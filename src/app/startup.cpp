#include "startup.h"

#include "dmunit.h"
#include "smsqunfa.h"
#include "ui/dialogs.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumora {

const char kNoDisplayText[] =
    "无法启动群发短信：没有图形界面（DISPLAY 与 WAYLAND_DISPLAY 均未设置），请在图形桌面中运行。";

namespace {
bool EnvSet(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0';
}
} // namespace

bool HasDisplay(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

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
