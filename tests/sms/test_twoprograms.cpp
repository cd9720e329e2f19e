// Two desktop programs (two processes of this test, without windows) editing the same members
// and queueing messages on one PostgreSQL server at the same time: every queued row is there,
// every edit reported as stored is in the table, and each edit made on a row the other program
// changed first is refused with the row-changed message, never stored over it.
#include "serverdb.h"

#include "dberror.h"
#include "pgsetup.h"
#include "publicunit.h"
#include "shippeddb.h"
#include "smsqueue.h"
#include "ui/application.h"

#include "connection.h"
#include "dialect.h"
#include "query.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace lumora;

namespace {

const int kMembers = 200;
const int kQueued = 500;
const QString kRowChanged = QString::fromUtf8("无法为更新定位行。一些值可能已在最后一次读取后已更改。");

// One program: waits for the start file, appends its name to every member's name through the
// member list (counting the edits stored and refused), then queues its messages. Prints
// "stored refused".
int worker()
{
    db::Connection c;
    c.setConnectionString(qEnvironmentVariable("LUMORA_WORKER_ODBC"));
    c.open();
    const QString name = qEnvironmentVariable("LUMORA_WORKER");
    db::Query members(&c, QStringLiteral("select * from Teltb where :qy in(-1, AreaId)"));
    members.setParam(QStringLiteral("qy"), -1);
    members.open();
    members.fetchAll();
    QElapsedTimer wait;
    wait.start();
    while (!QFile::exists(qEnvironmentVariable("LUMORA_WORKER_START")) && wait.elapsed() < 30000)
        QThread::msleep(5);
    int stored = 0, refused = 0;
    for (members.first(); !members.eof(); members.next()) {
        members.edit();
        members.field(QStringLiteral("mName")).setString(members.field(QStringLiteral("mName")).asString() + '|' + name);
        try {
            members.post();
            ++stored;
        } catch (const db::Error &e) {
            if (e.text() != kRowChanged)
                throw;
            members.cancel();
            ++refused;
        }
    }
    QStringList tels;
    for (int i = 0; i < kQueued; ++i)
        tels << QStringLiteral("%1%2").arg(name).arg(i);
    QueueMessages(c, QStringLiteral("来自 ") + name, tels, QStringLiteral("not"));
    std::printf("%d %d\n", stored, refused);
    return 0;
}

} // namespace

class TestTwoPrograms : public QObject {
    Q_OBJECT
private slots:
    void editAndQueueAtOnce();
};

void TestTwoPrograms::editAndQueueAtOnce()
{
    dbtest::PgCluster &pg = test::Server();
    if (!pg.ok())
        QSKIP(qPrintable("no PostgreSQL server: " + pg.whyNot()));
    const QString odbc = test::NewShippedServerDatabase([](db::Connection &local) {
        for (int i = 0; i < kMembers; ++i)
            local.execute(QStringLiteral("insert into Teltb (mNo, mName, mTel) values (:n, :m, :t)"),
                          {{"n", QString::number(i)}, {"m", QStringLiteral("会员%1").arg(i)}, {"t", QString::number(i)}});
    });
    QTemporaryDir dir;
    const QString start = dir.filePath(QStringLiteral("start"));
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const QString name : {QStringLiteral("甲"), QStringLiteral("乙")}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_WORKER"), name);
        env.insert(QStringLiteral("LUMORA_WORKER_ODBC"), odbc);
        env.insert(QStringLiteral("LUMORA_WORKER_START"), start);
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(p->waitForStarted());
        programs.push_back(std::move(p));
    }
    QThread::msleep(500);  // both have read the list
    QFile(start).open(QIODevice::WriteOnly);
    int stored = 0, refused = 0;
    for (auto &p : programs) {
        QVERIFY(p->waitForFinished(120000));
        const QStringList counts = QString::fromUtf8(p->readAllStandardOutput()).trimmed().split(' ');
        QVERIFY2(p->exitCode() == 0 && counts.size() == 2, qPrintable(p->readAllStandardError()));
        stored += counts[0].toInt();
        refused += counts[1].toInt();
    }
    db::Connection check;
    check.setConnectionString(odbc);
    check.open();
    QCOMPARE(check.execute(QStringLiteral("select count(*) as n from SmsTable")).value(0, "n").toInt(), 2 * kQueued);
    int inTable = 0;
    for (const QVariantList &r : check.execute(QStringLiteral("select mName from Teltb")).rows)
        inTable += int(r[0].toString().count(QLatin1Char('|')));
    // Every edit reported stored is there (none overwritten by the other program); every other
    // one was refused.
    qInfo("edits stored %d, refused %d", stored, refused);
    QCOMPARE(inTable, stored);
    QCOMPARE(stored + refused, 2 * kMembers);
    QVERIFY(stored >= kMembers);
}

int main(int argc, char **argv)
{
    ui::Application app(argc, argv);
    if (qEnvironmentVariableIsSet("LUMORA_WORKER"))
        return worker();
    TestTwoPrograms tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_twoprograms.moc"
