// Start-up of the real main window: connection, lists, sending flag, saved message and
// login, and the ways the start ends the program.
#include "support/operator.h"
#include "support/programrun.h"
#include "support/serverdb.h"
#include "support/testdatabase.h"
#include "support/testmain.h"

#include "aboutme.h"
#include "chpwd.h"
#include "dmunit.h"
#include "login.h"
#include "maindb.h"
#include "lumora_config.h"
#include "gbk.h"
#include "passwordhash.h"
#include "publicunit.h"
#include "smsqunfa.h"
#include "startup.h"
#include "ui/recordingdialogs.h"

#include "connection.h"
#include "dbgrid.h"
#include "dberror.h"
#include "query.h"

#include "rbbutton.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPlainTextEdit>
#include <QToolButton>

#include <memory>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;

namespace {

const QString kIni = QStringLiteral("Option.ini");
const QString kUser = QStringLiteral("管理员");
const QString kPassword = QStringLiteral("Secret-1");

// Two categories and five members are the counts the start-up test expects in the lists; change
// them together.
test::DatabaseContent shippedLike()
{
    test::DatabaseContent c;
    c.users = {{kUser.toStdString(), hashPassword(kPassword.toStdString())}};
    c.categories = {"一部", "二部"};
    c.members = 5;
    return c;
}

struct Run : test::ProgramRun {
    void startAndLogIn()
    {
        boxes.scripts.push_back(test::loginAs(kUser, kPassword));
        start();
    }
    QString initialMemo() const
    {
        return TfrmSmsQunfa().Memo1->toPlainText();
    }
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void startsAgainstGoodDatabase()
    {
        Run run;
        test::makeDatabase(run.folder.path(), shippedLike());
        run.startAndLogIn();
        QVERIFY2(run.boxes.shown.isEmpty(), qPrintable(run.boxes.texts().join(" | ")));
        QCOMPARE(run.boxes.modalClasses, QStringList{"lumora::TfrmLogin"});
        QVERIFY(!ui::ApplicationTerminated());
        QCOMPARE(run.main->loginUserName, kUser);
        QVERIFY(dm->MainConn->isOpen());
        QCOMPARE(dm->MainConn->isOdbc(), test::OnServer());  // the run's database, not the file beside it
        QCOMPARE(run.main->aqyQuyu->recordCount(), 2);
        QCOMPARE(run.main->aqyQufa->recordCount(), 5);
        QCOMPARE(run.main->DBGridEh14->model()->rowCount(), 5);
        QCOMPARE(run.main->qfCount, 0);
        QCOMPARE(run.main->Panel67->width(), 401);  // the left column at start
    }

    void allowSendSmsFromSettings_data()
    {
        QTest::addColumn<QString>("sendsms");  // "-" = key absent
        QTest::addColumn<bool>("allowed");
        QTest::newRow("absent") << "-" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("2") << "2" << true;
        // The rule the rows pin down: absent, empty and "0" forbid sending, and any other text
        // allows it, even one that is not a number.
        QTest::newRow("other text") << "abc" << true;
    }
    void allowSendSmsFromSettings()
    {
        QFETCH(QString, sendsms);
        QFETCH(bool, allowed);
        Run run;
        test::makeDatabase(run.folder.path(), shippedLike());
        if (sendsms != "-")
            WriteIniString(kIni, "SMS", "Sendsms", sendsms);
        run.startAndLogIn();
        QCOMPARE(run.main->allowSendSms, allowed);
        // The settings dialog's button reads the file again.
        WriteIniString(kIni, "SMS", "Sendsms", allowed ? "0" : "1");
        // The file now holds the opposite of the value read at start, so the flag can only flip if
        // the click really reads it again.
        QTest::mouseClick(run.main->RbButton4, Qt::LeftButton);
        QCOMPARE(run.main->allowSendSms, !allowed);
    }

    void savedMessageAtStart_data()
    {
        QTest::addColumn<QString>("qftext");  // "-" = key absent
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("flag and file") << "ok" << true << true;
        QTest::newRow("any non-empty flag") << "1" << true << true;
        QTest::newRow("no flag") << "-" << true << false;
        // The flag and the file are both needed: either one alone leaves the memo with its initial
        // text.
        QTest::newRow("flag, no file") << "ok" << false << false;
    }
    void savedMessageAtStart()
    {
        QFETCH(QString, qftext);
        QFETCH(bool, file);
        QFETCH(bool, loaded);
        Run run;
        test::makeDatabase(run.folder.path(), shippedLike());
        if (qftext != "-")
            WriteIniString(kIni, "SMS", "qftext", qftext);
        if (file)
            run.folder.writeBytes("smstext.txt", toGbk(QStringLiteral("保存的\r\n短信")));
        const QString initial = run.initialMemo();
        run.startAndLogIn();
        // The file has a CR LF line end in GBK, while the memo reports a plain LF. The check
        // therefore covers the decoding as well as the loading.
        QCOMPARE(run.main->Memo1->toPlainText(), loaded ? QStringLiteral("保存的\n短信") : initial);
    }

    // The error box shows the database driver's own text; %1 stands for the database path.
    void databaseFailureEndsProgramWithOneErrorBox_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("file missing") << "missing" << "Could not find file '%1'.";
        QTest::newRow("wrong password") << "password" << "Not a valid password.";
        QTest::newRow("not an Access file") << "garbage" << "Unrecognized database format '%1'.";
    }
    void databaseFailureEndsProgramWithOneErrorBox()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        if (test::OnServer())
            QSKIP("the Access file's own failures; a server's are serverFailureEndsProgramWithOneErrorBox");
        Run run;
        if (failure == "password") {
            test::makeDatabase(run.folder.path(), shippedLike());
            WriteIniString(kIni, "DB", "Password", "not-the-password");
        } else if (failure == "garbage") {
            QDir().mkpath(run.folder.file("DATA"));
            run.folder.writeBytes("DATA/db.mdb", QByteArray(4096, 'x'));
        }
        // Settings that the start must not reach.
        WriteIniString(kIni, "SMS", "qftext", "ok");
        run.folder.writeBytes("smstext.txt", "saved");
        const QString initial = run.initialMemo();

        run.boxes.scripts.push_back(test::loginAs(kUser, kPassword));
        run.start();
        QCOMPARE(run.boxes.shown.size(), 1);
        QCOMPARE(run.boxes.shown[0].kind, Kind::ErrorReport);
        QCOMPARE(run.boxes.shown[0].text, text.contains("%1") ? text.arg(run.folder.file("DATA/db.mdb")) : text);
        QVERIFY(run.boxes.modalClasses.isEmpty());  // no login dialog
        QVERIFY(ui::ApplicationTerminated());
        QCOMPARE(run.main->Memo1->toPlainText(), initial);
    }

    // [DB] Type=PostgreSQL: the same start on the server, the local file not even there.
    void startsOnServer()
    {
        if (!test::Server().ok())
            QSKIP(qPrintable("no PostgreSQL server: " + test::Server().whyNot()));
        Run run;
        test::makeLocalDatabase(run.folder.path(), shippedLike());
        test::MoveToServer(run.folder.path());
        QVERIFY(QFile::remove(run.folder.file("DATA/db.mdb")));
        run.startAndLogIn();
        QVERIFY2(run.boxes.shown.isEmpty(), qPrintable(run.boxes.texts().join(" | ")));
        QCOMPARE(run.main->loginUserName, kUser);
        QVERIFY(dm->MainConn->isOdbc());
        QCOMPARE(run.main->aqyQuyu->recordCount(), 2);
        QCOMPARE(run.main->aqyQufa->recordCount(), 5);
        // The queue's stamp comes from the server's clock, not the local fallback.
        const db::ResultSet clock = dm->MainConn->execute(QStringLiteral("select GetDate() as ServerDateTime"));
        QVERIFY(clock.value(0, QStringLiteral("ServerDateTime")).toDateTime().isValid());
    }

    // What the database server window cannot mend (tests/app/test_dbserver.cpp has the
    // server that cannot be reached): a Type not known, or a server whose tables do not
    // serve; one error box, and the program ends before the login.
    void serverFailureEndsProgramWithOneErrorBox_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown type") << "type" << "Option.ini 的 [DB] Type=Oracle 无法识别，只能是 Access 或 PostgreSQL。";
        QTest::newRow("member table missing") << "table" << "";
    }
    void serverFailureEndsProgramWithOneErrorBox()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        if (!test::Server().ok())
            QSKIP(qPrintable("no PostgreSQL server: " + test::Server().whyNot()));
        Run run;
        test::makeLocalDatabase(run.folder.path(), shippedLike());
        test::MoveToServer(run.folder.path());
        if (failure == "type") {
            WriteIniString(kIni, "DB", "Type", "Oracle");
        } else {
            db::Connection c;
            OpenMainConnection(c);
            c.execute(QStringLiteral("drop table teltb"));
        }
        run.boxes.scripts.push_back(test::loginAs(kUser, kPassword));
        run.start();
        QCOMPARE(run.boxes.texts(Kind::ErrorReport).size(), 1);
        QVERIFY2(run.boxes.shown[0].text.startsWith(text), qPrintable(run.boxes.shown[0].text));
        QVERIFY(run.boxes.modalClasses.isEmpty());
        QVERIFY(ui::ApplicationTerminated());
    }

    void missingTableEndsProgram()
    {
        Run run;
        test::DatabaseContent c = shippedLike();
        c.omit = {"Teltb"};
        test::makeDatabase(run.folder.path(), c);
        run.start();
        // Only the number of error reports is fixed here, not the text.
        QCOMPARE(run.boxes.texts(Kind::ErrorReport).size(), 1);
        QVERIFY(run.boxes.modalClasses.isEmpty());
        QVERIFY(ui::ApplicationTerminated());
    }

    void userListFailureStillAsksForLogin()
    {
        Run run;
        test::DatabaseContent c = shippedLike();
        c.omit = {"Usertb"};
        test::makeDatabase(run.folder.path(), c);
        QStringList afterLoginTry;
        // The captured locals outlive the call, because the script runs inside run.start() below.
        run.boxes.scripts.push_back([&run, &afterLoginTry](QDialog &d) {
            auto &login = dynamic_cast<TfrmLogin &>(d);
            QCOMPARE(login.DBLookupComboBox1->count(), 0);
            login.edtPwd->setText(kPassword);
            QTest::mouseClick(login.Button1, Qt::LeftButton);
            // Copied while the dialog is still open, so it shows what the click itself caused.
            afterLoginTry = run.boxes.texts();
        });
        run.start();
        QCOMPARE(run.boxes.shown.size(), 2);
        QCOMPARE(run.boxes.shown[0].kind, Kind::ErrorReport);
        // mid(1) drops the error report about the user list, which came before the dialog. What is
        // left is the answer to a login without a chosen user.
        QCOMPARE(afterLoginTry.mid(1), QStringList{"请选择一个用户名."});
        QVERIFY(ui::ApplicationTerminated());  // the dialog was closed without a login
    }

    void shippedDatabaseLogsInWithDefaultPassword()
    {
        const QString shipped = QStringLiteral(LUMORA_SHIPPED_DB);
        if (!QFile::exists(shipped))
            QSKIP("the shipped database has not been made (target shipped_db)");
        Run run;
        QDir().mkpath(run.folder.file("DATA"));
        QVERIFY(QFile::copy(shipped, DatabasePath()));
        if (test::OnServer())
            test::MoveToServer(run.folder.path());  // the shipped tables and login user, copied
        QString listed;
        run.boxes.scripts.push_back([&listed](QDialog &d) {
            auto &login = dynamic_cast<TfrmLogin &>(d);
            QCOMPARE(login.DBLookupComboBox1->count(), 1);
            listed = login.DBLookupComboBox1->itemText(0);
            test::loginAs(listed, QStringLiteral(LUMORA_USER_PASSWORD_DEFAULT))(d);
        });
        run.start();
        QVERIFY2(run.boxes.shown.isEmpty(), qPrintable(run.boxes.texts().join(" | ")));
        QVERIFY(!ui::ApplicationTerminated());
        QCOMPARE(run.main->loginUserName, listed);
    }

    void serverDateTimeFallsBackToLocalClock()
    {
        Run run;
        test::makeDatabase(run.folder.path(), shippedLike());
        run.startAndLogIn();
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime t = GetServerDateTime(*dm->MainConn);
        QVERIFY(t.isValid());
        // The difference is absolute because `before` is taken first; two seconds leave room for a
        // slow run.
        QVERIFY(qAbs(t.secsTo(before)) <= 2);
    }

    void closingLoginEndsProgram()
    {
        Run run;
        test::makeDatabase(run.folder.path(), shippedLike());
        run.boxes.scripts.push_back([](QDialog &d) { d.close(); });  // title bar's close button
        run.start();
        QCOMPARE(run.boxes.modalClasses, QStringList{"lumora::TfrmLogin"});
        QVERIFY(ui::ApplicationTerminated());
        QCOMPARE(run.main->loginUserName, QString());
    }

    // The button hands the name of the user who logged in at start, also after that user's
    // password was changed; a second change in the same run needs the new password.
    void passwordButtonHandsLoggedInUser()
    {
        Run run;
        test::makeDatabase(run.folder.path(), shippedLike());
        run.startAndLogIn();
        QStringList handed;
        const auto change = [&run, &handed](const QString &current, const QString &password) {
            // One script for each press of the button. The passwords are captured by value, and
            // `handed` by reference so that the names gather across all three dialogs.
            run.boxes.scripts.push_back([&handed, current, password](QDialog &d) {
                auto &dlg = dynamic_cast<TfrmchPwd &>(d);
                handed << dlg.userName;
                dlg.Edit1->setText(current);
                dlg.Edit2->setText(password);
                dlg.Edit3->setText(password);
                QTest::mouseClick(dlg.Button1, Qt::LeftButton);
                // A refused change leaves the dialog open; it has to be closed here so that the
                // modal call returns.
                if (dlg.isVisible())
                    dlg.close();
            });
            QTest::mouseClick(run.main->RbButton5, Qt::LeftButton);
        };
        change(kPassword, "second");
        change(kPassword, "third");  // the password of the start no longer holds
        // Works only because the refused attempt before it left "second" in place.
        change("second", "third");
        // Three times the same name: neither a successful nor a refused change alters which user
        // the dialog receives.
        QCOMPARE(handed, QStringList(3, kUser));
        QCOMPARE(run.boxes.texts(), (QStringList{"密码更改成功.", "原密码不对.", "密码更改成功."}));
        QCOMPARE(run.main->loginUserName, kUser);
        QTest::mouseClick(run.main->SpeedButton1, Qt::LeftButton);
        // mid(1) skips the login dialog of the start. The rest are the three password dialogs,
        // followed by the About box from the click above.
        QCOMPARE(run.boxes.modalClasses.mid(1), (QStringList(3, "lumora::TfrmchPwd") << "lumora::TfrmAboutus"));
    }

    // Started outside a graphical session, the program says so in one line and ends, instead
    // of Qt's abort.
    void noDisplaySaysSoInOneLine()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(LUMORA_EXECUTABLE), {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QStringList lines = QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, QStringList{QString::fromUtf8(kNoDisplayText)});
    }
};

LUMORA_TEST_MAIN(TestStartup)
#include "test_startup.moc"
