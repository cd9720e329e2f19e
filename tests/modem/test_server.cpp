// Three services, each with its own (dummy) phone, share one queue on a PostgreSQL server:
// every row is taken by exactly one of them and sent once. A server out of reach is named.
#include "servicefolder.h"

#include "maindb.h"
#include "modemservice.h"
#include "publicunit.h"
#include "serverdb.h"
#include "smsqueue.h"

#include "connection.h"

#include <QDir>
#include <QProcess>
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

}  // namespace

class TestServer : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        if (!test::Server().ok())
            QSKIP(qPrintable("no PostgreSQL server: " + test::Server().whyNot()));
    }

    void threeServicesShareOneQueue()
    {
        ServerFolder f;
        db::Connection main;
        OpenMainConnection(main);
        QStringList tels;
        for (int i = 0; i < 300; ++i)
            tels << QString::number(13900000000LL + i);
        QueueMessages(main, QStringLiteral("会员您好"), tels, QString::fromUtf8(kMassSendShopNo));

        std::vector<std::unique_ptr<QProcess>> services;
        for (int s = 0; s < 3; ++s) {
            const QString phone = f.file(QStringLiteral("phone%1").arg(s));
            QVERIFY(QDir().mkpath(phone));
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(QStringLiteral(LUMORA_MODEM_PROGRAM),
                     {"--ini", f.file("Option.ini"), "--device", phone, "--connection", "none", "--model", "dummy",
                      "--once"});
            services.push_back(std::move(p));
        }
        for (auto &p : services) {
            QVERIFY(p->waitForFinished(180000));
            QVERIFY2(p->exitCode() == 0, p->readAll().constData());
        }

        const auto count = [&main](const QString &sql) { return main.execute(sql).rows.at(0).at(0).toInt(); };
        QCOMPARE(count(QStringLiteral("select count(*) from SmsTable where State = '已发送'")), 300);
        // One claim per row, none twice, and each accepted part once.
        QCOMPARE(count(QStringLiteral("select count(*) from ModemClaim")), 300);
        QCOMPARE(count(QStringLiteral("select count(distinct SmsId) from ModemClaim")), 300);
        QCOMPARE(count(QStringLiteral("select count(*) from ModemPart")), 300);
        qInfo() << "services that sent:" << count(QStringLiteral("select count(distinct Service) from ModemClaim"));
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
