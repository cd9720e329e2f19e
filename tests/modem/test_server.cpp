// Three services, each with its own phone, share one queue on a PostgreSQL server: every row
// is taken by exactly one of them and sent once. First 300 rows through libgammu's dummy
// phone; then 3,000 rows through three simulated modems and libgammu's AT driver, where what
// the modems received together is each number once.
#include "servicefolder.h"
#include "simulatedmodem.h"

#include "maindb.h"
#include "modemservice.h"
#include "publicunit.h"
#include "serverdb.h"
#include "smsqueue.h"

#include "connection.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace lumora;

namespace {

// A service's folder whose main database is a database of its own on the private server.
struct ServerFolder : modemtest::ServiceFolder {
    ServerFolder()
    {
        SetAppFolder(path());
        test::MoveToServer(path());
    }
    ~ServerFolder() { SetAppFolder(QString()); }
};

using Services = std::vector<std::unique_ptr<QProcess>>;

int count(db::Connection &main, const QString &sql)
{
    return main.execute(sql).rows.at(0).at(0).toInt();
}

// The folder's main database moved to the private server and opened, `rows` numbers queued
// there by the desktop's queue code.
QStringList queueOnServer(const modemtest::ServiceFolder &f, db::Connection &main, int rows)
{
    SetAppFolder(f.path());
    test::MoveToServer(f.path());
    OpenMainConnection(main);
    QStringList tels;
    for (int i = 0; i < rows; ++i)
        tels << QString::number(13900000000LL + i);
    QueueMessages(main, QStringLiteral("会员您好"), tels, QString::fromUtf8(kMassSendShopNo));
    return tels;
}

QString logOf(const modemtest::ServiceFolder &f, size_t service)
{
    return f.file(QStringLiteral("service%1.log").arg(service));
}

// lumora-modem on the folder's settings, sending what is queued and then ending. Its log goes
// to a file: a pipe nobody reads while the test waits for another service fills and stops it.
void startService(Services &services, const modemtest::ServiceFolder &f, const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(logOf(f, services.size()));
    p->setProcessEnvironment(environment);
    p->start(QStringLiteral(LUMORA_MODEM_PROGRAM), QStringList{"--ini", f.file("Option.ini"), "--once"} + arguments);
    services.push_back(std::move(p));
}

// Empty when every service ended well; else what the first that did not said.
QByteArray failureOf(const modemtest::ServiceFolder &f, Services &services, int milliseconds)
{
    for (size_t s = 0; s < services.size(); ++s) {
        QProcess &p = *services[s];
        if (p.waitForFinished(milliseconds) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            continue;
        QFile log(logOf(f, s));
        log.open(QIODevice::ReadOnly);
        return "service " + QByteArray::number(qulonglong(s)) + " did not end well:\n" + log.readAll();
    }
    return {};
}

// Every one of `rows` rows sent, one claim each, none twice, and each accepted part once.
void verifyEachRowOnce(db::Connection &main, int rows)
{
    QCOMPARE(count(main, QStringLiteral("select count(*) from SmsTable where State = '已发送'")), rows);
    QCOMPARE(count(main, QStringLiteral("select count(*) from ModemClaim")), rows);
    QCOMPARE(count(main, QStringLiteral("select count(distinct SmsId) from ModemClaim")), rows);
    QCOMPARE(count(main, QStringLiteral("select count(*) from ModemPart")), rows);
    qInfo() << "services that sent:" << count(main, QStringLiteral("select count(distinct Service) from ModemClaim"));
}

// libgammu's fixed pauses cut short in the service program (see quickpauses.c).
QProcessEnvironment quickPauses()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LUMORA_QUICKPAUSES));
    // A sanitizer build checks that its runtime comes first among the libraries; the
    // preloaded one only sleeps.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    return environment;
}

}  // namespace

class TestServer : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (!test::Server().ok())
            QSKIP(qPrintable("no PostgreSQL server: " + test::Server().whyNot()));
    }
    void cleanup()
    {
        SetAppFolder(QString());
    }

    void threeServicesShareOneQueue()
    {
        modemtest::ServiceFolder f;
        db::Connection main;
        queueOnServer(f, main, 300);

        Services services;
        for (int s = 0; s < 3; ++s) {
            const QString phone = f.file(QStringLiteral("phone%1").arg(s));
            QVERIFY(QDir().mkpath(phone));
            startService(services, f, {"--device", phone, "--connection", "none", "--model", "dummy"});
        }
        const QByteArray failure = failureOf(f, services, 180000);
        QVERIFY2(failure.isEmpty(), failure.constData());
        verifyEachRowOnce(main, 300);
    }

    void threeSimulatedModemsShareOneQueue()
    {
        modemtest::ServiceFolder f;
        db::Connection main;
        const QStringList tels = queueOnServer(f, main, 3000);

        std::vector<std::unique_ptr<modemtest::SimulatedModem>> modems;
        Services services;
        for (int s = 0; s < 3; ++s) {
            const QString folder = f.file(QStringLiteral("modem%1/").arg(s));
            QVERIFY(QDir().mkpath(folder));
            modems.push_back(std::make_unique<modemtest::SimulatedModem>(folder));
            startService(services, f, {"--device", modems.back()->device(), "--connection", "at115200"},
                         quickPauses());
        }
        const QByteArray failure = failureOf(f, services, 480000);
        QVERIFY2(failure.isEmpty(), failure.constData());
        verifyEachRowOnce(main, 3000);
        if (QTest::currentTestFailed())
            return;

        // What the modems received together: each queued number once, and each at the modem
        // of the service that claimed its row.
        QMap<QString, QString> claimedBy;  // number -> service
        for (const QVariantList &r :
             main.execute(QStringLiteral("select s.SmsTel, c.Service from SmsTable s, ModemClaim c "
                                         "where s.SmsId = c.SmsId"))
                 .rows)
            claimedBy[r.at(0).toString()] = r.at(1).toString();
        QMap<QString, int> received;
        for (const auto &modem : modems) {
            const QString service = QSysInfo::machineHostName() + QLatin1Char(':') + modem->device();
            const std::vector<modemtest::ReceivedPart> parts = modem->received();
            qInfo() << service << "received" << parts.size();
            QVERIFY2(!parts.empty(), "a service sent nothing: the queue was not shared");
            for (const modemtest::ReceivedPart &part : parts) {
                ++received[part.number];
                QCOMPARE(claimedBy.value(part.number), service);
            }
        }
        QCOMPARE(QStringList(received.keys()), tels);  // both in the numbers' order
        for (auto it = received.cbegin(); it != received.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key() + " received twice"));
    }

    // A service runs without the operator's session and its credential store: with no
    // password in its settings it takes the server's own password file (PGPASSFILE, or
    // ~/.pgpass), as the packaged unit points it at one.
    void passwordFromTheServersPasswordFile()
    {
        ServerFolder f;
        WriteIniString(QStringLiteral("Option.ini"), QStringLiteral("DB"), QStringLiteral("Pwd"), QString());
        QString log;
        qputenv("PGPASSFILE", f.file(QStringLiteral("none")).toLocal8Bit());
        QCOMPARE(modemtest::RunService(f.dummySettings(), &log), int(modem::kExitDatabase));
        QFile pgpass(f.file(QStringLiteral("pgpass")));
        QVERIFY(pgpass.open(QIODevice::WriteOnly));
        pgpass.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n")
                         .arg(test::Server().port())
                         .arg(dbtest::PgCluster::user(), dbtest::PgCluster::password())
                         .toUtf8());
        pgpass.close();
        pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);  // libpq ignores a file others can read
        qputenv("PGPASSFILE", pgpass.fileName().toLocal8Bit());
        const int exit = modemtest::RunService(f.dummySettings(), &log);
        qunsetenv("PGPASSFILE");
        QVERIFY2(exit == 0, qPrintable(log));
    }

    // The service ends with the database's exit code, its log naming the server it could not
    // reach (not the file it does not use).
    void unreachableServerIsNamed()
    {
        ServerFolder f;
        const int port = dbtest::closedPort();
        WriteIniString(QStringLiteral("Option.ini"), QStringLiteral("DB"), QStringLiteral("Port"), QString::number(port));
        QString log;
        QCOMPARE(modemtest::RunService(f.dummySettings(), &log), int(modem::kExitDatabase));
        QVERIFY2(log.contains(QStringLiteral("无法打开数据库 127.0.0.1:%1/main").arg(port)), qPrintable(log));
        QVERIFY(!log.contains(f.databasePath()));
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
