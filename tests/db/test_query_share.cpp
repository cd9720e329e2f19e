// A query over an Access file reads whole statements of another process: a writer process
// adds 200 members per statement (and removes those of the statement three before) while
// queries read every member again and again; each read must hold 200 members of every
// statement it shows. (The table stays below one batch of a query's rows: a result read in
// parts sees each part whole.)
#include <query.h>
#include <testdb.h>

#include <jet.h>

#include <QtTest>

#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBatch = 200;

// Statement s removes the members of area s-3 and adds members S<s>-<i> in area s, until
// `stop` has something to read.
[[noreturn]] void writer(const std::string& path, const std::string& password, int stop, int ready)
{
    try {
        jet::OpenOptions options;
        options.password = password;
        auto d = jet::Database::open(path, options);
        jet::Table& t = d->table("Teltb");
        char c;
        for (int s = 0; ::read(stop, &c, 1) < 0; ++s) {
            d->begin();
            if (s >= 3)
                for (jet::RowId id : t.lookup(3, jet::Value::integer(s - 3)))
                    t.remove(id);
            for (int i = 0; i < kBatch; ++i)
                t.insert({jet::Value::text("S" + std::to_string(s) + "-" + std::to_string(i)), jet::Value::text("成员"),
                          jet::Value::text("13800138000"), jet::Value::integer(s)});
            d->commit();
            if (s == 2 && ::write(ready, "r", 1) != 1)
                ::_exit(3);
        }
        ::_exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        ::_exit(2);
    }
}

// Adds one member OTHER; exits 0 once it is stored, 2 when the engine refused.
[[noreturn]] void addOther(const std::string& path, const std::string& password)
{
    try {
        jet::OpenOptions options;
        options.password = password;
        auto d = jet::Database::open(path, options);
        d->table("Teltb").insert({jet::Value::text("OTHER"), jet::Value::null(), jet::Value::null(), jet::Value::null()});
        ::_exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "other writer: %s\n", e.what());
        ::_exit(2);
    }
}

}  // namespace

class TestQueryShare : public QObject {
    Q_OBJECT
private slots:
    void readsSeeWholeStatementsOfAnotherProcess();
    void loopReadsLetOtherWritersThrough();
    void groupedLoopLetsOtherWritersThrough_data();
    void groupedLoopLetsOtherWritersThrough();
    void loopReadsEndWithTheirConnection();
    void groupedLoopWaitingForEventsLeavesTheFileFree();
};

// A loop holding the read lock across rows lets another process's write through: after a
// while when the loop never returns to the event loop, at once when it does.
void TestQueryShare::loopReadsLetOtherWritersThrough()
{
    QString whyNot;
    auto tdb = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!tdb)
        QSKIP(qPrintable(whyNot));
    auto conn = tdb->connect();
    const auto others = [&conn] {
        return conn->execute(QStringLiteral("select count(*) from Teltb where mNo = 'OTHER'")).rows.at(0).at(0).toInt();
    };
    const auto startWriter = [&tdb] {
        const pid_t pid = ::fork();
        if (pid == 0)
            addOther(tdb->path().toStdString(), dbtest::testPassword().toStdString());
        return pid;
    };
    const auto writerStatus = [](pid_t pid) {
        int status = -1;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    {
        db::LoopReads reads(*conn);
        reads.row();
        const pid_t pid = startWriter();
        QVERIFY(pid > 0);
        QElapsedTimer clock;
        clock.start();
        int seen = 0;
        while (seen == 0 && clock.elapsed() < 10000) {
            reads.row();
            seen = others();
        }
        QCOMPARE(writerStatus(pid), 0);
        QCOMPARE(seen, 1);
    }
    db::LoopReads reads(*conn);
    reads.row();
    QTest::qWait(20);
    const pid_t pid = startWriter();
    QVERIFY(pid > 0);
    QCOMPARE(writerStatus(pid), 0);  // while this loop still lives
    QCOMPARE(others(), 2);
}

// The same with a loop that also writes, in grouped chunks, as an import does: a row looks a
// member up, then changes one; the loop never returns to the event loop, or does now and then
// (a progress window). The chunks and the loop's read holds must leave the file free every
// tenth of a second or so, not hand it from one to the other (their times run out of step:
// the other writer waited seconds).
void TestQueryShare::groupedLoopLetsOtherWritersThrough_data()
{
    QTest::addColumn<int>("eventsEvery");  // rows; 0: never
    QTest::newRow("no events") << 0;
    QTest::newRow("events now and then") << 64;
}

void TestQueryShare::groupedLoopLetsOtherWritersThrough()
{
    QString whyNot;
    auto tdb = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!tdb)
        QSKIP(qPrintable(whyNot));
    auto conn = tdb->connect();
    db::GroupedSync grouped(*conn);
    db::LoopReads reads(*conn);
    db::Query lookup(conn.get(), QStringLiteral("select count(*) from Teltb where mNo = :no"));
    QFETCH(int, eventsEvery);
    int n = 0;
    const auto row = [&] {
        if (eventsEvery > 0 && n % eventsEvery == 0)
            QCoreApplication::processEvents();
        reads.row();
        lookup.setParam(QStringLiteral("no"), QStringLiteral("OTHER"));
        lookup.open();
        const int seen = int(lookup.field(0).asInteger());
        lookup.close();
        conn->execute(QStringLiteral("update Teltb set mName = :n where mNo = 'SELF'"), {{QStringLiteral("n"), ++n}});
        return seen;
    };
    conn->execute(QStringLiteral("insert into Teltb (mNo) values ('SELF')"));
    QElapsedTimer clock;
    for (int round = 1; round <= 4; ++round) {
        clock.start();
        while (clock.elapsed() < 300)  // several chunks and holds before the other writer comes
            row();
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0)
            addOther(tdb->path().toStdString(), dbtest::testPassword().toStdString());
        clock.start();
        while (row() < round && clock.elapsed() < 5000) {
        }
        const qint64 waited = clock.elapsed();
        int status = -1;
        ::waitpid(pid, &status, 0);
        QCOMPARE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        QVERIFY2(waited < 1000, qPrintable(QStringLiteral("round %1: the other writer waited %2 ms").arg(round).arg(waited)));
    }
}

// A grouped loop paused in the event loop (a window the operator answers, opened from its
// progress window) with its chunk just begun: the chunk is committed before the wait, so
// another process writes at once instead of waiting for the loop to go on.
void TestQueryShare::groupedLoopWaitingForEventsLeavesTheFileFree()
{
    QString whyNot;
    auto tdb = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!tdb)
        QSKIP(qPrintable(whyNot));
    auto conn = tdb->connect();
    db::GroupedSync grouped(*conn);
    db::LoopReads reads(*conn);
    reads.row();
    conn->execute(QStringLiteral("insert into Teltb (mNo) values ('SELF')"));
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        addOther(tdb->path().toStdString(), dbtest::testPassword().toStdString());
    int status = -1;
    QElapsedTimer clock;
    clock.start();
    QEventLoop paused;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (::waitpid(pid, &status, WNOHANG) == pid || clock.elapsed() > 3000)
            paused.quit();
    });
    poll.start(10);
    paused.exec();
    const qint64 waited = clock.elapsed();
    if (status == -1)
        ::waitpid(pid, &status, 0);
    QCOMPARE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    QVERIFY2(waited < 2000, qPrintable(QStringLiteral("the other writer waited %1 ms").arg(waited)));
    conn->execute(QStringLiteral("insert into Teltb (mNo) values ('SELF2')"));  // the loop goes on
    grouped.finish();
    QCOMPARE(conn->execute(QStringLiteral("select count(*) from Teltb where mNo like 'S%' or mNo = 'OTHER'")).rows.at(0).at(0).toInt(), 3);
}

// A connection closed inside the loop (the operator closing the file) takes the loop's hold
// with it: the engine goes with the connection, and the hold must not outlive it.
void TestQueryShare::loopReadsEndWithTheirConnection()
{
    QString whyNot;
    auto tdb = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!tdb)
        QSKIP(qPrintable(whyNot));
    auto conn = tdb->connect();
    {
        db::LoopReads reads(*conn);
        reads.row();
        QCOMPARE(conn->execute(QStringLiteral("select count(*) from Teltb where mNo = 'OTHER'")).rows.at(0).at(0).toInt(), 0);
        conn->close();
        reads.row();  // nothing to hold on a closed connection
        QCoreApplication::processEvents();
    }
    conn->open();
    {
        db::LoopReads reads(*conn);
        reads.row();
        conn->close();
    }
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        addOther(tdb->path().toStdString(), dbtest::testPassword().toStdString());
    int status = -1;
    ::waitpid(pid, &status, 0);
    QCOMPARE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

void TestQueryShare::readsSeeWholeStatementsOfAnotherProcess()
{
    QString whyNot;
    auto tdb = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!tdb)
        QSKIP(qPrintable(whyNot));
    auto conn = tdb->connect();
    int stop[2], ready[2];
    QCOMPARE(::pipe(stop), 0);
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::fcntl(stop[0], F_SETFL, O_NONBLOCK), 0);
    pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        writer(tdb->path().toStdString(), dbtest::testPassword().toStdString(), stop[0], ready[1]);
    struct Stop {  // the writer ends with the test, also when a check ends it early
        int fd;
        pid_t pid;
        ~Stop()
        {
            (void)!::write(fd, "q", 1);
            ::waitpid(pid, nullptr, 0);
        }
    } writerStop{stop[1], pid};
    char c;
    QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
    for (int k = 0; k < 48; ++k) {
        db::Query q(conn.get(), QStringLiteral("select AreaId from Teltb"));
        q.open();
        std::map<qint64, int> perStatement;
        for (q.first(); !q.eof(); q.next())
            ++perStatement[q.field(QStringLiteral("AreaId")).asInteger()];
        for (auto [statement, members] : perStatement)
            QVERIFY2(members == kBatch, qPrintable(QStringLiteral("read %1: statement %2 shows %3 members of %4")
                                                       .arg(k).arg(statement).arg(members).arg(kBatch)));
    }
}

QTEST_GUILESS_MAIN(TestQueryShare)
#include "test_query_share.moc"
