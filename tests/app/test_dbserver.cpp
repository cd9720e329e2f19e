// The database server window at start-up, against a private PostgreSQL server: shown when the
// main database on the server cannot be opened, connecting with what the operator types,
// saving the server to Option.ini and its password to the credential store; and a password
// left in clear in Option.ini moved into the store once it has opened the server. Run once
// without a credential store and once with a private keyring (app.test_dbserver_keyring).
#include "support/keyring.h"
#include "support/operator.h"
#include "support/programrun.h"
#include "support/serverdb.h"
#include "support/testmain.h"

#include "credentials.h"
#include "dbserver.h"
#include "passwordhash.h"
#include "publicunit.h"

#include "connection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;

namespace {

const QString kIni = QStringLiteral("Option.ini");
const QString kUser = QStringLiteral("管理员");
const QString kPassword = QStringLiteral("Secret-1");
const QString kFallbackNote = QStringLiteral("本机没有可用的密码保管服务，密码以明文保存在 Option.ini 中。");

QString dbSetting(const char *key)
{
    return ReadIniString(kIni, QStringLiteral("DB"), QString::fromLatin1(key));
}

void setDb(const char *key, const QString &value)
{
    WriteIniString(kIni, QStringLiteral("DB"), QString::fromLatin1(key), value);
}

// The entries the store holds of the server's password.
int storeEntries()
{
    return test::keyring::Entries(SecretEntryName(kIni, QStringLiteral("DB"), QStringLiteral("Pwd")));
}

QStringList fields(const TfrmDbServer &w)
{
    return {w.edtServer->text(), w.edtPort->text(), w.edtDatabase->text(), w.edtUser->text(), w.edtPwd->text()};
}

void click(QPushButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton);
}

// A program folder whose main database is a database of its own on the server, Option.ini
// pointing at it with the right password.
struct ServerRun : test::ProgramRun {
    QString database;
    QString serverName;  // as the messages name it

    ServerRun()
    {
        test::DatabaseContent c;
        c.users = {{kUser.toStdString(), hashPassword(kPassword.toStdString())}};
        c.categories = {"一部"};
        c.members = 3;
        test::makeLocalDatabase(folder.path(), c);
        test::MoveToServer(folder.path());
        database = dbSetting("Database");
        serverName = QStringLiteral("127.0.0.1:%1/%2").arg(test::Server().port()).arg(database);
    }
    // The window as the start shows it: what the operator does there, then the login.
    void startThrough(const std::function<void(TfrmDbServer &)> &atWindow)
    {
        boxes.scripts.push_back([atWindow](QDialog &d) { atWindow(dynamic_cast<TfrmDbServer &>(d)); });
        boxes.scripts.push_back(test::loginAs(kUser, kPassword));
        start();
    }
    bool loggedIn() const { return !ui::ApplicationTerminated() && main->loginUserName == kUser; }
};

} // namespace

class TestDbServer : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        if (!test::Server().ok())
            QSKIP(qPrintable("no PostgreSQL server: " + test::Server().whyNot()));
        SetCredentialStoreTimeout(5000);
    }

    // Whatever keeps the server from opening, the window comes up with the settings (never the
    // password) and why; "退出" ends the program as a failed start does, without the login.
    void shownWhenServerCannotBeOpened_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("why");  // %1: the server's name
        QTest::newRow("wrong password") << "password" << "连接不上数据库服务器 %1：";
        QTest::newRow("no password saved") << "no password" << "连接不上数据库服务器 %1：";
        QTest::newRow("server down") << "down" << "连接不上数据库服务器 %1：";
        QTest::newRow("database not named") << "database" << "Option.ini 的 [DB] 选了 PostgreSQL 数据库服务器，但没有填写 Database。";
        QTest::newRow("port not a number") << "port" << "Option.ini 的 [DB] Port=abc 不是有效的端口号。";
    }
    void shownWhenServerCannotBeOpened()
    {
        QFETCH(QString, failure);
        QFETCH(QString, why);
        ServerRun run;
        const int closed = dbtest::closedPort();
        if (failure == "password")
            setDb("Pwd", "wrong");
        else if (failure == "no password")
            setDb("Pwd", "");
        else if (failure == "down")
            setDb("Port", QString::number(closed));
        else if (failure == "database")
            setDb("Database", "");
        else
            setDb("Port", "abc");
        const QStringList expected{dbSetting("Server"), dbSetting("Port"), dbSetting("Database"), dbSetting("User"), ""};
        QStringList shown;
        QString error;
        run.startThrough([&](TfrmDbServer &w) {
            shown = fields(w);
            error = w.lblError->text();
            click(w.btnExit);
        });
        QCOMPARE(run.boxes.modalClasses, QStringList{"lumora::TfrmDbServer"});
        QCOMPARE(shown, expected);
        const QString name = QStringLiteral("127.0.0.1:%1/%2").arg(dbSetting("Port"), run.database);
        QVERIFY2(error.startsWith(why.contains("%1") ? why.arg(name) : why), qPrintable(error));
        if (failure == "no password")
            QVERIFY2(error.endsWith(QStringLiteral("（没有保存数据库服务器的密码）")), qPrintable(error));
        QVERIFY2(run.boxes.shown.isEmpty(), qPrintable(run.boxes.texts().join(" | ")));
        QVERIFY(ui::ApplicationTerminated());
        QVERIFY(run.main->loginUserName.isEmpty());
    }

    // No password saved: the one typed opens the server and the program goes on to the login.
    // The server goes to Option.ini as typed, the password into the store (or, with no store,
    // into Option.ini with the credential module's note); the next start needs no window.
    void rightPasswordConnectsAndIsSaved()
    {
        ServerRun run;
        setDb("Pwd", "");
        setDb("Server", "localhost");  // not this server's address: the operator corrects it
        run.startThrough([](TfrmDbServer &w) {
            w.edtServer->setText("127.0.0.1");
            w.edtPwd->setText(dbtest::PgCluster::password());
            click(w.btnConnect);
        });
        QVERIFY(run.loggedIn());
        QCOMPARE(run.boxes.modalClasses, (QStringList{"lumora::TfrmDbServer", "lumora::TfrmLogin"}));
        QCOMPARE(run.main->aqyQufa->recordCount(), 3);
        QCOMPARE(dbSetting("Server"), QStringLiteral("127.0.0.1"));
        QCOMPARE(dbSetting("Database"), run.database);
        const bool store = test::keyring::Available();
        QCOMPARE(dbSetting("Pwd"), store ? QString() : dbtest::PgCluster::password());
        QCOMPARE(run.boxes.texts(), store ? QStringList() : QStringList{kFallbackNote});
        if (store)
            QCOMPARE(storeEntries(), 1);
        QCOMPARE(ReadSecret(kIni, "DB", "Pwd").value, dbtest::PgCluster::password());

        run.boxes.clear();
        run.boxes.scripts.push_back(test::loginAs(kUser, kPassword));
        run.start();
        QVERIFY(run.loggedIn());
        QCOMPARE(run.boxes.modalClasses, QStringList{"lumora::TfrmLogin"});
    }

    // A try that fails says why (naming the server) and keeps what was typed; nothing is
    // saved until one connects. Fields left empty or a port that is none are said first.
    void failedTryKeepsWhatWasTyped()
    {
        ServerRun run;
        setDb("Pwd", "wrong");
        const QByteArray iniBefore = run.folder.readBytes(kIni);
        QStringList said, kept, labelled;
        QList<Kind> kinds;
        bool stillOpen = false, iniKept = false;
        run.startThrough([&](TfrmDbServer &w) {
            const auto attempt = [&](const char *field, const QString &text) {
                QLineEdit *edit = w.findChild<QLineEdit *>(QString::fromLatin1(field));
                const QString was = edit->text();
                edit->setText(text);
                click(w.btnConnect);
                edit->setText(was);
            };
            attempt("edtServer", " ");
            attempt("edtDatabase", "");
            attempt("edtPort", "abc");
            attempt("edtPort", "70000");
            w.edtPwd->setText("still-wrong");
            click(w.btnConnect);
            said = run.boxes.texts();
            for (const auto &b : run.boxes.shown)
                kinds << b.kind;
            kept = fields(w);
            iniKept = run.folder.readBytes(kIni) == iniBefore;
            labelled << w.lblError->text();
            stillOpen = w.isVisible();
            run.boxes.clear();
            w.edtPwd->setText(dbtest::PgCluster::password());
            click(w.btnConnect);
        });
        QCOMPARE(said.mid(0, 4), (QStringList{"请填写服务器地址。", "请填写数据库名。", "端口应是 1 到 65535 之间的整数。",
                                             "端口应是 1 到 65535 之间的整数。"}));
        QCOMPARE(said.size(), 5);
        QVERIFY2(said[4].startsWith(QStringLiteral("连接不上数据库服务器 %1：").arg(run.serverName)), qPrintable(said[4]));
        QCOMPARE(kinds, (QList<Kind>{Kind::Information, Kind::Information, Kind::Information, Kind::Information, Kind::Error}));
        QCOMPARE(labelled, QStringList{said[4]});
        QVERIFY(stillOpen);
        QCOMPARE(kept, (QStringList{"127.0.0.1", QString::number(test::Server().port()), run.database,
                                    dbtest::PgCluster::user(), "still-wrong"}));
        QVERIFY(iniKept);
        QVERIFY(run.loggedIn());
    }

    // A password found in clear in Option.ini moves into the store once it has opened the
    // server, silently; with no store, or a locked one (that would prompt), it stays where it
    // is, and nothing is said either.
    void clearPasswordMovesIntoStore_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("store as it is") << false;
        QTest::newRow("store locked") << true;
    }
    void clearPasswordMovesIntoStore()
    {
        QFETCH(bool, locked);
        const bool store = test::keyring::Available();
        if (locked && !store)
            QSKIP("needs the credential store");
        ServerRun run;
        QCOMPARE(dbSetting("Pwd"), dbtest::PgCluster::password());
        if (locked)
            QVERIFY(test::keyring::Lock());
        run.boxes.scripts.push_back(test::loginAs(kUser, kPassword));
        run.start();
        const bool unlocked = !locked || test::keyring::Unlock();
        QVERIFY(run.loggedIn());
        QCOMPARE(run.boxes.modalClasses, QStringList{"lumora::TfrmLogin"});
        QVERIFY2(run.boxes.shown.isEmpty(), qPrintable(run.boxes.texts().join(" | ")));
        QVERIFY(unlocked);
        const bool moved = store && !locked;
        QCOMPARE(dbSetting("Pwd"), moved ? QString() : dbtest::PgCluster::password());
        if (store)
            QCOMPARE(storeEntries(), moved ? 1 : 0);
        QCOMPARE(ReadSecret(kIni, "DB", "Pwd").value, dbtest::PgCluster::password());
    }
};

LUMORA_TEST_MAIN(TestDbServer)
#include "test_dbserver.moc"
