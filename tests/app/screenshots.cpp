// Takes the README's screenshots: the login dialog, the main window and the import's
// column-mapping dialog, from the real start-up against a small demonstration database, on
// the X display it runs on (Xvfb with a window manager, so the title bars show).
//
// Usage: lumora_screenshots OUTPUT_FOLDER
#include "testdatabase.h"

#include "importexcel.h"
#include "login.h"
#include "lumora_config.h"
#include "passwordhash.h"
#include "smsqunfa.h"
#include "startup.h"
#include "ui/application.h"
#include "ui/recordingdialogs.h"

#include "dblookupcombobox.h"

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
        QWidget *main = lumora::ui::TFrm_Base::mainWindow();
        ok = main && grab(main, out + "main-window.png") && ok;
        // The column-mapping dialog of the member import, over the main window.
        stand.scripts.push_back([&](QDialog &d) {
            wait(1000);
            ok = grab(&d, out + "import-excel.png") && ok;
        });
        lumora::TfrmImportExcel mapping;
        lumora::ui::ExecModal(mapping);
        QApplication::quit();
    });
    lumora::StartProgram();
    return ok ? 0 : 1;
}
