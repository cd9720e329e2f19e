// End to end: the desktop program's own queue code writes the rows, the service program sends
// them to the simulated modem, and an independent reader (mdb-export) sees the final states.
// Then a batch of 200 rows with the service killed (SIGKILL) at random moments and started
// again, twenty times: no number receives its message twice, every row ends "已发送" or, for
// a row in hand at a kill, "状态未知".
#include "servicefolder.h"
#include "simulatedmodem.h"

#include "connection.h"
#include "smsqueue.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include "texts.h"

#include <QtTest>

#include <csignal>

using namespace lumora::modemtest;

namespace {

void writeSettings(const ServiceFolder &f, const SimulatedModem &modem)
{
    f.writeIni(QStringLiteral("[Modem]\nDevice=%1\nConnection=at115200\nPollInterval=1\nTimeout=3\nLogFile=modem.log\n")
                   .arg(modem.device()));
}

int runOnce(const ServiceFolder &f)
{
    QProcess p;
    p.start(LUMORA_MODEM_PROGRAM, {"--ini", f.file("Option.ini"), "--once"});
    if (!p.waitForFinished(600000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The cells of one CSV line as mdb-export writes it (texts in double quotes, "" inside).
QStringList csvCells(const QString &line)
{
    QStringList cells{QString()};
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
            cells.last() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            cells << QString();
        else
            cells.last() += c;
    }
    return cells;
}

// SmsId -> State as mdb-export reads the file.
QMap<qint64, QString> exportedStates(const QString &file)
{
    QProcess p;
    p.start("mdb-export", {file, "SmsTable"});
    p.waitForFinished();
    QMap<qint64, QString> states;
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QStringList header = lines.value(0).split(',');
    const int id = header.indexOf("SmsId"), state = header.indexOf("State");
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = csvCells(lines[i]);
        states[cells.value(id).toLongLong()] = cells.value(state);
    }
    return states;
}

}  // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void queuedByTheDesktopSentByTheService()
    {
        if (QStandardPaths::findExecutable("mdb-export").isEmpty())
            QSKIP("mdb-export (mdbtools) is not installed");
        ServiceFolder f;
        SimulatedModem modem(f.path());
        writeSettings(f, modem);
        const QString text = u("周五下午三点开会");
        f.queue(text, {"13800000001", "13800000002"});  // the mass send's rows
        {
            auto c = f.connect();
            lumora::QueueMessage(*c, text, "13800000003,13800000004", QString());  // the single message's row
        }
        QCOMPARE(runOnce(f), 0);

        const QMap<qint64, QString> states = exportedStates(f.databasePath());
        QCOMPARE(states.size(), 3);
        for (const QString &s : states)
            QCOMPARE(s, u("已发送"));
        for (const char *number : {"13800000001", "13800000002", "13800000003", "13800000004"})
            QCOMPARE(modem.messagesTo(number), QStringList{text});
    }

    void killedAtRandomMoments()
    {
        ServiceFolder f;
        SimulatedModem modem(f.path());
        writeSettings(f, modem);
        QStringList numbers;
        for (int i = 0; i < 200; ++i)
            numbers << QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
        f.queue(u("批量通知"), numbers);

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("seed %u", seed);
        for (int round = 0; round < 20; ++round) {
            QProcess p;
            p.start(LUMORA_MODEM_PROGRAM, {"--ini", f.file("Option.ini")});
            QVERIFY(p.waitForStarted());
            // Past the modem's start-up (a few seconds) most of the time, into the sends.
            QTest::qWait(int(random.bounded(500, 7000)));
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished());
        }
        QCOMPARE(runOnce(f), 0);

        int unknown = 0;
        for (const Row &r : f.rows()) {
            const int got = modem.messagesTo(r.tel).size();
            QVERIFY2(got <= 1, qPrintable(r.tel + " received its message twice"));
            if (r.state == u("已发送"))
                QVERIFY2(got == 1, qPrintable(r.tel + " marked sent but not received"));
            else if (r.state == u("状态未知"))
                ++unknown;
            else
                QFAIL(qPrintable(QStringLiteral("row %1 ended %2").arg(r.id).arg(r.state)));
        }
        qInfo("%d rows in hand at a kill: 状态未知", unknown);
        QVERIFY(unknown <= 20);  // at most the row in hand at each kill
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
