// Takes the README's screenshots: the login dialog, the main window (its send list filled
// by ">>") and the category and member dialogs in edit mode, from the real
// start-up against a small demonstration database, on the X display it runs on (Xvfb
// with a window manager, so the title bars show).
//
// Usage: lumora_screenshots OUTPUT_FOLDER
#include "testdatabase.h"

#include "addclients.h"
#include "addfenlei.h"
#include "login.h"
#include "lumora_config.h"
#include "passwordhash.h"
#include "smsqunfa.h"
#include "startup.h"
#include "ui/application.h"
#include "ui/recordingdialogs.h"

#include "dblookupcombobox.h"

#ifdef LUMORA_HAVE_SMS
#include "duanxinwarning.h"
#include "publicunit.h"
#include "shoujiduanxin.h"
#include "smssetting.h"

#include <QPlainTextEdit>
#endif

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool grab(QWidget *window, const QString &file)
{
    // The frame as the window manager drew it (title bar and border included).
    const QMargins m = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    const QRect frame = window->geometry().marginsAdded(m);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                                     frame.height());
    const bool ok = shot.save(file);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "could not write", qPrintable(file), shot.width(), shot.height());
    return ok;
}

lumora::test::DatabaseContent demo()
{
    lumora::test::DatabaseContent c;
    c.users = {{"管理员", hashPassword(LUMORA_USER_PASSWORD_DEFAULT)}};
    c.categories = {"销售部", "客服部", "VIP会员"};
    c.members = 40;
    return c;
}

#ifdef LUMORA_HAVE_SMS
// The SMS windows as the operator meets them: settings with the network choice, the
// confirmation of a long message, the single-message window with a message typed.
bool smsWindows(const QString &out)
{
    lumora::WriteIniString("Option.ini", "SMS", "DeviceType", "1");
    lumora::WriteIniString("Option.ini", "SMS", "User", "demo");
    const auto shoot = [&](QWidget &w, const char *file) {
        w.show();
        wait(1200);
        const bool shot = grab(&w, out + file);
        w.close();
        return shot;
    };
    lumora::TfrmSmsSetting setting;
    bool ok = shoot(setting, "sms-setting.png");
    lumora::TfrmduanxinWarning warning;
    warning.numberCount = 120;
    warning.messageLength = 70;
    ok = shoot(warning, "send-confirmation.png") && ok;
    lumora::TfrmShouJiDuanxin single;
    single.edtSmsTel->setText("13900000001");
    single.meoSmsText->setPlainText(QStringLiteral("尊敬的会员，本周六全场八折，欢迎光临。"));
    return shoot(single, "single-message.png") && ok;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    lumora::ui::Application app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    lumora::test::TestFolder folder;
    lumora::test::makeDatabase(folder.path(), demo());

    lumora::ui::RecordingDialogs stand;
    bool ok = true;
    stand.scripts.push_back([&](QDialog &d) {
        auto &login = dynamic_cast<lumora::TfrmLogin &>(d);
        login.DBLookupComboBox1->setCurrentIndex(0);
        login.edtPwd->setText(QStringLiteral(LUMORA_USER_PASSWORD_DEFAULT));
        wait(1500);
        ok = grab(&login, out + "login.png") && ok;
        login.Button1->click();
    });
    QTimer::singleShot(2000, [&] {
        auto *main = qobject_cast<lumora::TfrmSmsQunfa *>(lumora::ui::TFrm_Base::mainWindow());
        if (!main) {
            ok = false;
            QApplication::quit();
            return;
        }
        main->SpeedButton35Click();
        wait(300);
        ok = grab(main, out + "main-window.png") && ok;
        // Each dialog as the operator sees it, then cancelled.
        const auto shoot = [&](const char *file) {
            return [&, file](QDialog &d) {
                wait(800);
                ok = grab(&d, out + file) && ok;
                d.reject();
            };
        };
        stand.scripts.push_back(shoot("add-category.png"));
        main->Button3Click();
        stand.scripts.push_back(shoot("add-member.png"));
        main->Button6Click();
#ifdef LUMORA_HAVE_SMS
        ok = smsWindows(out) && ok;
#endif
        QApplication::quit();
    });
    lumora::StartProgram();
    return ok ? 0 : 1;
}
