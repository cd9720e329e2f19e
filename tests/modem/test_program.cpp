// The program itself: help, a refused command line, and a service run that picks up rows
// queued while it runs and stops cleanly on SIGTERM and SIGINT.
#include "servicefolder.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

using namespace lumora::modemtest;

namespace {

// Polls instead of blocking: QTest::qWait keeps the event loop running between checks. The
// condition is tested before the clock, so it is tried at least once, and a slow check can overrun
// the limit.
bool waitUntil(const std::function<bool()> &done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

}  // namespace

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void helpAndRefusal()
    {
        QProcess p;
        p.start(LUMORA_MODEM_PROGRAM, {"--help"});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains("--once"));
        // The same QProcess is started again, which works only because the first run has finished.
        p.start(LUMORA_MODEM_PROGRAM, {"--speed", "9"});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("不认识的选项“--speed”")));
    }

    void stopsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void stopsOnSignal()
    {
        QFETCH(int, signal);
        ServiceFolder f;
        f.writeIni(
            QStringLiteral("[Modem]\nDevice=%1\nConnection=none\nModel=dummy\nPollInterval=1\nLogFile=modem.log\n")
                .arg(f.file("phone")));
        QProcess p;
        p.start(LUMORA_MODEM_PROGRAM, {"--ini", f.file("Option.ini")});
        // Flag 1 means the service has its modem; queueing only now makes the row one that a later
        // poll must find.
        QVERIFY(waitUntil([&] { return f.modemFlag() == 1; }));
        const auto ids = f.queue(QString::fromUtf8("运行中排队"), {"13800000001"});
        // Waiting for the final state means the signal arrives with this row no longer in hand.
        QVERIFY(waitUntil([&] { return f.state(ids[0]) == QString::fromUtf8("已发送"); }));
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        // A process killed by the signal's default action would report CrashExit, so NormalExit
        // shows that the service handled it.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // The flag was 1 above, so 0 here was written during the stop.
        QCOMPARE(f.modemFlag(), 0);
        QFile log(f.file("modem.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QString::fromUtf8("停止")));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
