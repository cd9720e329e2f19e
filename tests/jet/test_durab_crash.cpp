// Kill -9 at random moments: a child process runs inserts, updates and deletes on a queue
// table and reports each statement before and after it runs; after every kill the file
// opens (undoing what the journal says), passes the checker, and holds every statement the
// child finished, plus the one in flight or not.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>

#include "check.h"
#include "engine.h"
#include "journal.h"
#include "test_durab_support.h"

namespace {

struct Report {
    char kind;  // 'B' before the statement, 'E' after it returned
    char op;    // 'i' insert, 'u' update, 'd' delete
    int32_t seq, value;
};

using Model = std::map<int, std::string>;

void applyReport(Model& m, const Report& r) {
    if (r.op == 'd')
        m.erase(r.seq);
    else
        m[r.seq] = durab::stateText(r.value);
}

jet::RowId rowOf(jet::Table& t, int seq) {
    auto ids = t.lookup(t.def().columnIndex("Seq"), jet::Value::integer(seq));
    if (ids.size() != 1) ::_exit(4);
    return ids[0];
}

// The child: random statements forever, each announced and confirmed through the pipe.
// crashAt > 0: the process ends at that write/sync call of the engine instead of being killed.
// limit > 0: it ends normally after that many statements. Only the rows of `model` and new
// ones from nextSeq on are touched.
[[noreturn]] void child(const std::string& db, Model model, int nextSeq, bool grouped, int crashAt, int out,
                        unsigned seed, int limit = 0) {
    try {
        auto d = jet::Database::open(db);
        if (grouped) d->setSyncMode(jet::SyncMode::Grouped);
        if (crashAt) static_cast<jet::DatabaseImpl&>(*d).pager().injectWriteFailure(crashAt, -1);
        jet::Table& t = d->table("SmsTable");
        std::mt19937 rng(seed);
        for (int n = 0; limit == 0 || n < limit; ++n) {
            Report r{'B', 'i', nextSeq, int(rng() % 1000)};
            int pick = int(rng() % 10);
            if (!model.empty() && pick >= 6) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                r.seq = it->first;
                r.op = pick >= 9 ? 'd' : 'u';
            }
            if (::write(out, &r, sizeof r) != sizeof r) ::_exit(3);
            if (r.op == 'i') {
                t.insert(durab::queueRow(r.seq, r.value));
                ++nextSeq;
            } else if (r.op == 'u') {
                jet::RowId id = rowOf(t, r.seq);
                std::vector<jet::Value> row;
                t.read(id, row);
                row[size_t(t.def().columnIndex("State"))] = jet::Value::text(durab::stateText(r.value));
                t.update(id, row);
            } else {
                t.remove(rowOf(t, r.seq));
            }
            applyReport(model, r);
            r.kind = 'E';
            if (::write(out, &r, sizeof r) != sizeof r) ::_exit(3);
        }
        d.reset();
        ::_exit(0);
    } catch (const std::exception& e) {
        fprintf(stderr, "child: %s\n", e.what());
        ::_exit(2);
    }
}

// Applies what a child reported done; returns whether one statement was left in flight
// (`pending`). Closes the pipe.
bool readReports(int in, Model& model, int& nextSeq, Report& pending, int& statements) {
    Report r{};
    bool inFlight = false;
    while (::read(in, &r, sizeof r) == sizeof r) {
        if (r.kind == 'B') {
            pending = r;
            inFlight = true;
        } else {
            applyReport(model, r);
            if (r.op == 'i') nextSeq = r.seq + 1;
            inFlight = false;
            ++statements;
        }
    }
    ::close(in);
    return inFlight;
}

void expectSound(jet::Database& d) {
    std::vector<std::string> problems = jet::checkDatabase(d);
    ASSERT_TRUE(problems.empty()) << problems.front();
}

TEST(DurabCrash, KilledWriterLosesNothingFinishedAndLeavesASoundFile) {
    std::string dir = durab::tempDir("durab_crash"), db = dir + "/db.mdb";
    jet::Database::create(db, "", {durab::queueTable()});
    Model model;
    int nextSeq = 1;
    std::mt19937 rng(20261220);
    int statements = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        bool grouped = round % 2 == 1;
        // Every other pair of rounds ends at a chosen write or sync call: moments inside a
        // statement's writes that a timed kill seldom hits.
        int crashAt = round % 4 >= 2 ? int(1 + rng() % 400) : 0;
        SCOPED_TRACE("round " + std::to_string(round) + (grouped ? " (grouped syncs)" : "") +
                     (crashAt ? ", crash at I/O call " + std::to_string(crashAt) : ""));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            child(db, model, nextSeq, grouped, crashAt, fds[1], rng());
        }
        ::close(fds[1]);
        ::usleep(useconds_t(20000 + rng() % 150000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        bool crashed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 77);
        ASSERT_TRUE(crashed) << "the child stopped by itself (exit " << WEXITSTATUS(status) << ")";

        Report pending{};
        bool inFlight = readReports(fds[0], model, nextSeq, pending, statements);

        // Now and then the jet command is the first to open the file: it too undoes an
        // interrupted write before reading.
        const char* tool = std::getenv("JET_TOOL");
        if (round % 5 == 4 && tool && ::access(tool, X_OK) == 0) {
            std::string cmd = std::string(tool) + " check '" + db + "' > /dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << "jet check reports problems";
        }
        auto d = jet::Database::open(db);
        expectSound(*d);
        Model actual = durab::queueContents(*d);
        if (inFlight && actual != model) {
            applyReport(model, pending);
            if (pending.op == 'i') nextSeq = pending.seq + 1;
        }
        ASSERT_EQ(actual.size(), model.size());
        ASSERT_TRUE(actual == model) << "the file does not hold exactly the finished statements";
    }
    EXPECT_GT(statements, rounds) << "the child hardly ran";
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(durab::readFile(jet::Journal::pathFor(db)).size(), 0u) << "closing leaves the journal empty";
}

// A writer dies while another keeps writing: the survivor finds the dead one's journal (or
// its half-finished statement) at its next statement, repairs the file and goes on.
TEST(DurabCrash, SurvivingWriterRepairsAfterAKilledOne) {
    std::string dir = durab::tempDir("durab_crash_two"), db = dir + "/db.mdb";
    jet::Database::create(db, "", {durab::queueTable()});
    Model killed, survivor;
    int nextKilled = 1, nextSurvivor = 1000000, statements = 0;
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        bool grouped = round % 2 == 0;
        int crashAt = round % 4 >= 2 ? int(1 + rng() % 200) : 0;
        SCOPED_TRACE("round " + std::to_string(round));
        int a[2], b[2];
        ASSERT_EQ(::pipe(a), 0);
        ASSERT_EQ(::pipe(b), 0);
        pid_t victim = ::fork();
        if (victim == 0) {
            ::close(a[0]);
            child(db, killed, nextKilled, grouped, crashAt, a[1], rng());
        }
        pid_t other = ::fork();
        if (other == 0) {
            ::close(b[0]);
            child(db, survivor, nextSurvivor, !grouped, 0, b[1], rng(), 150);
        }
        ::close(a[1]);
        ::close(b[1]);
        ::usleep(useconds_t(5000 + rng() % 60000));
        ::kill(victim, SIGKILL);
        int status = 0;
        ::waitpid(victim, &status, 0);
        ::waitpid(other, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the surviving writer failed";

        Report pending{}, none{};
        bool inFlight = readReports(a[0], killed, nextKilled, pending, statements);
        ASSERT_FALSE(readReports(b[0], survivor, nextSurvivor, none, statements));
        auto d = jet::Database::open(db);
        expectSound(*d);
        Model actual = durab::queueContents(*d), expected = killed;
        expected.insert(survivor.begin(), survivor.end());
        if (inFlight && actual != expected) {
            applyReport(killed, pending);
            if (pending.op == 'i') nextKilled = pending.seq + 1;
            expected = killed;
            expected.insert(survivor.begin(), survivor.end());
        }
        ASSERT_TRUE(actual == expected) << "rows " << actual.size() << ", expected " << expected.size();
    }
    EXPECT_GE(statements, 12 * 150);
}

// A grouped writer whose open window another process closed, and which then only read before
// writing again, must still journal that write where a replay finds it: a crash halfway
// through its pages is undone on the next open.
TEST(DurabCrash, GroupedWriterThatOnlyReadAfterAnotherWroteIsUndoneWhenItCrashes) {
    for (int crashAt = 1; crashAt <= 6; ++crashAt) {
        SCOPED_TRACE("crash at I/O call " + std::to_string(crashAt));
        std::string dir = durab::tempDir("durab_crash_read"), db = dir + "/db.mdb";
        jet::Database::create(db, "", {durab::queueTable()});
        pid_t pid = ::fork();
        if (pid == 0) {
            try {
                auto grouped = jet::Database::open(db), other = jet::Database::open(db);
                grouped->setSyncMode(jet::SyncMode::Grouped);
                grouped->table("SmsTable").insert(durab::queueRow(1, 1));  // its window stays open
                other->table("SmsTable").insert(durab::queueRow(2, 2));    // closes that window
                jet::Table& t = grouped->table("SmsTable");
                (void)t.lookup(t.def().columnIndex("Seq"), jet::Value::integer(1));  // a read: sees the change
                static_cast<jet::DatabaseImpl&>(*grouped).pager().injectWriteFailure(crashAt, -1);
                t.insert(durab::queueRow(3, 3));
                ::_exit(0);
            } catch (const std::exception& e) {
                fprintf(stderr, "child: %s\n", e.what());
                ::_exit(2);
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 0)) << "the child failed";
        auto d = jet::Database::open(db);
        expectSound(*d);
        Model rows = durab::queueContents(*d);
        EXPECT_EQ(rows.count(1) + rows.count(2), 2u);
        EXPECT_TRUE(rows.size() == 3 || (WEXITSTATUS(status) == 77 && rows.size() == 2)) << rows.size() << " rows";
    }
}

}  // namespace

