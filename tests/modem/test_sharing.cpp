// The desktop program and the service on one file at once: a mass send of 10,000 queue rows
// while the service sends (through the dummy phone, as fast as it can write): neither sees a
// lock time-out, and every row goes out.
#include "servicefolder.h"

#include "connection.h"
#include "smsqueue.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace lumora::modemtest;

class TestSharing : public QObject {
    Q_OBJECT
private slots:
    void massSendWhileTheServiceSends()
    {
        ServiceFolder f;
        f.writeIni(
            QStringLiteral("[Modem]\nDevice=%1\nConnection=none\nModel=dummy\nPollInterval=1\nLogFile=modem.log\n")
                .arg(f.file("phone")));
        f.queue(QString::fromUtf8("先到的"), {"13700000000"});
        QProcess service;
        service.start(LUMORA_MODEM_PROGRAM, {"--ini", f.file("Option.ini")});
        QElapsedTimer t;
        t.start();
        while (f.state(1) != QString::fromUtf8("已发送") && t.elapsed() < 20000)
            QTest::qWait(50);  // the service is sending

        QStringList numbers;
        for (int i = 0; i < 10000; ++i)
            numbers << QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
        {
            auto c = f.connect();
            lumora::QueueMessages(*c, QString::fromUtf8("群发通知"), numbers,
                                  QStringLiteral("not"));  // throws on a time-out
        }
        t.restart();
        auto sent = [&] {
            auto c = f.connect();
            return c
                ->execute(QStringLiteral("select count(*) from SmsTable where State = :s"),
                          {{QStringLiteral("s"), QString::fromUtf8("已发送")}})
                .rows.at(0)
                .at(0)
                .toInt();
        };
        while (sent() < 10001 && t.elapsed() < 120000)
            QTest::qWait(200);
        QCOMPARE(sent(), 10001);
        ::kill(pid_t(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(20000));
        QCOMPARE(service.exitCode(), 0);  // a database failure would have ended it with 1
        QFile log(f.file("modem.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(log.readAll()).contains(QString::fromUtf8("数据库出错")));
    }
};

QTEST_GUILESS_MAIN(TestSharing)
#include "test_sharing.moc"
