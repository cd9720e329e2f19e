// Takes the README's screenshots: the database server window, the login dialog, the main window (its send list filled
// by ">>"), the category and member dialogs in edit mode, the SMS windows, the
// classification window, every page of the synchronisation wizard and the Excel import's
// column-mapping dialog, from the real
// start-up against a small demonstration database, on the X display it runs on (Xvfb
// with a window manager, so the title bars show).
//
// Usage: lumora_screenshots OUTPUT_FOLDER
#include "optout.h"
#include "connection.h"
#include "dmunit.h"
#include "testdatabase.h"

#include "addclients.h"
#include "dbserver.h"
#include "addfenlei.h"
#include "importexcel.h"
#include "login.h"
#include "lumora_config.h"
#include "passwordhash.h"
#include "smsqunfa.h"
#include "startup.h"
#include "ui/application.h"
#include "ui/recordingdialogs.h"

#include "dbgrid.h"
#include "dblookupcombobox.h"
#include "guilei.h"
#include "tongbushuju.h"

#include <jet.h>
#include <tdefbuild.h>

#include <QComboBox>
#include <QRadioButton>

#ifdef LUMORA_HAVE_SMS
#include "duanxinwarning.h"
#include "sendhistory.h"
#include "smsqueue.h"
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

// A small source database for the synchronisation wizard's pages.
QString demoSource(const QString &folder)
{
    const std::string path = (folder + QStringLiteral("source.mdb")).toStdString();
    jet::Database::create(path, "demo", {{"ctMember",
                                          {jet::columnSpec("ctMemberNo", jet::Type::Text, 20),
                                           jet::columnSpec("ctName", jet::Type::Text, 50),
                                           jet::columnSpec("ctTel", jet::Type::Text, 20)},
                                          {}}});
    jet::OpenOptions o;
    o.password = "demo";
    auto db = jet::Database::open(path, o);
    const char *names[] = {"张伟", "王芳", "李娜", "刘洋", "陈静", "杨帆", "赵磊", "黄敏"};
    for (int i = 0; i < 8; ++i)
        db->table("ctMember").insert({jet::Value::text("C" + std::to_string(1001 + i)), jet::Value::text(names[i]),
                                      jet::Value::text(std::to_string(13800138001LL + i))});
    return QString::fromStdString(path);
}

// The classification window: all members on the left, a few of them selected, a category
// chosen on the right.
bool shootGuilei(QDialog &d, const QString &out)
{
    auto &w = dynamic_cast<lumora::TfrmGuilei &>(d);
    w.Button2->click();
    w.DBLookupComboBox1->setCurrentIndex(1);
    emit w.DBLookupComboBox1->activated(1);
    for (int r : {1, 2, 4})
        w.DBGridEh1->selectionModel()->select(w.DBGridEh1->model()->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    wait(800);
    const bool ok = grab(&w, out + "guilei.png");
    w.close();
    return ok;
}

// Every page of the synchronisation wizard, both database types on the first.
bool shootTongbu(QDialog &d, const QString &out, const QString &source)
{
    auto &w = dynamic_cast<lumora::Tfrmtongbushuju &>(d);
    bool ok = true;
    w.edtFile->setText(source);
    w.edtAsPwd->setText(QStringLiteral("demo"));
    wait(600);
    ok = grab(&w, out + "tongbu-page0-access.png") && ok;
    w.RadioButton2->click();
    w.edtIp->setText(QStringLiteral("192.168.1.20"));
    w.edtUser->setText(QStringLiteral("sa"));
    w.edtSqlPwd->setText(QStringLiteral("demo"));
    w.edtdbase->setText(QStringLiteral("crm"));
    wait(600);
    ok = grab(&w, out + "tongbu-page0-sqlserver.png") && ok;
    w.RadioButton3->click();
    w.cboDsn->setCurrentText(QStringLiteral("crm_postgres"));
    w.edtOdbcUser->setText(QStringLiteral("crm"));
    w.edtOdbcPwd->setText(QStringLiteral("demo"));
    wait(600);
    ok = grab(&w, out + "tongbu-page0-odbc.png") && ok;
    w.RadioButton1->click();
    w.Button1->click();
    wait(600);
    ok = grab(&w, out + "tongbu-page1.png") && ok;
    w.Button1->click();
    wait(600);
    ok = grab(&w, out + "tongbu-page2.png") && ok;
    w.Button3->click();
    return ok;
}
// The database server window as a start meets it when the server refused the login: the
// settings of Option.ini filled in, the password to type, why the server could not be opened.
bool dbServerWindow(const QString &out)
{
    db::Connection unused;
    lumora::TfrmDbServer w(unused, QStringLiteral("连接不上数据库服务器 192.168.1.20:5432/members：connection to server at "
                                                  "\"192.168.1.20\", port 5432 failed: FATAL:  password authentication "
                                                  "failed for user \"lumora\""));
    w.edtServer->setText(QStringLiteral("192.168.1.20"));
    w.edtDatabase->setText(QStringLiteral("members"));
    w.edtUser->setText(QStringLiteral("lumora"));
    w.edtPwd->setText(QStringLiteral("demo"));
    w.show();
    wait(1200);
    const bool ok = grab(&w, out + "db-server.png");
    w.close();
    return ok;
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

// The opt-out list and the send history, with a few numbers and sends in them.
bool historyAndOptOut(lumora::TfrmSmsQunfa &main, lumora::ui::RecordingDialogs &stand, const QString &out)
{
    db::Connection &c = *lumora::dm->MainConn;
    lumora::AddOptOut(c, {"13900000003", "13800000021", "13700000105"});
    main.RefreshOptOutMarks();
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList tels{"13900000001", "13900000002", "13900000004"};
    lumora::SendRecord sent{now.addSecs(-7200), QStringLiteral("管理员"), QStringLiteral("群发"), QStringLiteral("网关"),
                            QStringLiteral("尊敬的会员，本周六全场八折，欢迎光临。"), tels, 3, lumora::outcome::kSent, {}, 0, 0};
    lumora::RecordSend(c, sent);
    lumora::SendRecord queued = sent;
    queued.when = now.addSecs(-600);
    queued.channel = QStringLiteral("队列");
    queued.charged = -1;
    queued.outcome = lumora::outcome::kQueued;
    queued.firstSmsId = lumora::LastQueuedSmsId(c) + 1;
    lumora::QueueMessages(c, queued.message, tels, QString::fromLatin1(lumora::kMassSendShopNo));
    queued.lastSmsId = lumora::LastQueuedSmsId(c);
    lumora::RecordSend(c, queued);
    c.execute(QStringLiteral("update SmsTable set State = '已发送' where SmsTel = '13900000001'"));
    bool ok = true;
    const auto shoot = [&](const char *file) {
        return [&, file](QDialog &d) {
            wait(1000);
            ok = grab(&d, out + file) && ok;
            d.close();
        };
    };
    stand.scripts.push_back(shoot("tuiding.png"));
    main.RbButton6Click();
    stand.scripts.push_back(shoot("fasongjilu.png"));
    main.RbButton7Click();
    return ok;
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
    ok = dbServerWindow(out) && ok;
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
        const QString source = demoSource(folder.path());
        stand.scripts.push_back([&](QDialog &d) { ok = shootGuilei(d, out) && ok; });
        main->Button8Click();
        stand.scripts.push_back([&, source](QDialog &d) { ok = shootTongbu(d, out, source) && ok; });
        main->RbButton1Click();
#ifdef LUMORA_HAVE_SMS
        ok = smsWindows(out) && ok;
#endif
        // The column-mapping dialog of the member import, over the main window.
        stand.scripts.push_back([&](QDialog &d) {
            wait(1000);
            ok = grab(&d, out + "import-excel.png") && ok;
        });
        lumora::TfrmImportExcel mapping;
        lumora::ui::ExecModal(mapping);
#ifdef LUMORA_HAVE_SMS
        ok = historyAndOptOut(*main, stand, out) && ok;
#endif
        QApplication::quit();
    });
    lumora::StartProgram();
    return ok ? 0 : 1;
}
