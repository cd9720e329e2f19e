// Two processes writing one file at once (one with grouped syncs), while this process reads:
// nothing is lost, the file stays sound, and the reader never meets a half-written statement.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "check.h"
#include "test_durab_support.h"

namespace {

// Each writer inserts this many rows. The last index, 249, is a multiple of 3 but has no two rows
// after it, so finalValue(249) is 249, while finalValue(246) is 746.
constexpr int kRows = 250;

// The two writers' keys cannot collide while kRows stays below 100000: writer 0 uses 0 to 249,
// writer 1 uses 100000 to 100249.
int seqOf(int writer, int i) { return writer * 100000 + i; }
// Every third row is updated once after the next two are inserted.
int finalValue(int i) { return i % 3 == 0 && i + 2 < kRows ? 500 + i : i; }

// Runs in a forked child and leaves only through _exit, so the child never returns into the test
// framework. The read blocks until the parent has forked both children, and the exit code tells
// which step failed.
[[noreturn]] void writer(const std::string& db, int id, int startFd) {
    try {
        char go;
        if (::read(startFd, &go, 1) != 1) ::_exit(3);
        auto d = jet::Database::open(db);
        if (id == 1) d->setSyncMode(jet::SyncMode::Grouped);
        jet::Table& t = d->table("SmsTable");
        int seqCol = t.def().columnIndex("Seq"), stateCol = t.def().columnIndex("State");
        for (int i = 0; i < kRows; ++i) {
            t.insert(durab::queueRow(seqOf(id, i), i));
            // Uses the same rule as finalValue from the other side: i = 5 rewrites row 3 with the
            // state for 503.
            if (i % 3 == 2) {
                int target = i - 2;
                auto ids = t.lookup(seqCol, jet::Value::integer(seqOf(id, target)));
                if (ids.size() != 1) ::_exit(4);
                // The whole row is read first because update takes every column; only State is
                // replaced.
                std::vector<jet::Value> row;
                if (!t.read(ids[0], row)) ::_exit(5);
                row[size_t(stateCol)] = jet::Value::text(durab::stateText(finalValue(target)));
                t.update(ids[0], row);
            }
        }
        // _exit runs no destructors, so nothing after this call would finish pending work on `d`.
        d->flush();
        ::_exit(0);
    } catch (const std::exception& e) {
        fprintf(stderr, "writer %d: %s\n", id, e.what());
        ::_exit(2);
    }
}

// Checks the fixed text and not the number, since a row may be read before or after its update.
bool plausibleState(const std::string& s) { return s.find("未发送") != std::string::npos; }

TEST(ShareProcesses, TwoWritersLoseNothingAndAReaderSeesWholeStatements) {
    std::string dir = durab::tempDir("share_processes"), db = dir + "/db.mdb";
    jet::Database::create(db, "", {durab::queueTable()});
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t pids[2];
    for (int id = 0; id < 2; ++id) {
        pids[id] = ::fork();
        // The child never comes back from writer(), so it cannot go on in this loop and fork
        // again.
        if (pids[id] == 0) writer(db, id, start[0]);
    }
    // One byte for each child, sent after both forks, so neither starts before the other exists.
    ASSERT_EQ(::write(start[1], "gg", 2), 2);

    // Read side by side until both writers are done.
    auto reader = jet::Database::open(db, {"", true});
    jet::Table& t = reader->table("SmsTable");
    int stateCol = t.def().columnIndex("State");
    size_t lastCount = 0;
    int done = 0, statuses[2] = {0, 0}, scans = 0;
    while (done < 2) {
        std::map<int, std::string> rows = durab::queueContents(*reader);
        ++scans;
        // Compares with the previous scan, not the highest count so far, and tolerates a drop of
        // up to two rows.
        EXPECT_GE(rows.size() + 2, lastCount) << "rows vanished while only inserts and updates ran";
        lastCount = rows.size();
        for (auto& [seq, state] : rows) ASSERT_TRUE(plausibleState(state)) << "row " << seq << ": " << state;
        // Aims at about the middle of writer 0's rows: with 200 rows seen it looks up Seq 50. The
        // lookup may find nothing if writer 0 lags behind, and then the loop below does nothing.
        auto ids = t.lookup(t.def().columnIndex("Seq"), jet::Value::integer(seqOf(0, int(rows.size() / 4))));
        std::vector<jet::Value> row;
        for (jet::RowId id : ids) {
            if (t.read(id, row)) {
                EXPECT_TRUE(plausibleState(row[size_t(stateCol)].s));
            }
        }
        // WNOHANG keeps the scans going while the children run. A finished child's pid becomes 0
        // so that it is neither waited for nor counted twice.
        for (int id = 0; id < 2; ++id)
            if (pids[id] && ::waitpid(pids[id], &statuses[id], WNOHANG) == pids[id]) {
                pids[id] = 0;
                ++done;
            }
    }
    for (int s : statuses) ASSERT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << "a writer failed";
    EXPECT_GT(scans, 1);

    auto d = jet::Database::open(db);
    std::vector<std::string> problems = jet::checkDatabase(*d);
    ASSERT_TRUE(problems.empty()) << problems.front();
    std::map<int, std::string> rows = durab::queueContents(*d);
    ASSERT_EQ(rows.size(), size_t(2 * kRows));
    // operator[] yields an empty string for an absent Seq, so a lost row shows up as a mismatch
    // for its writer and index.
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < kRows; ++i) EXPECT_EQ(rows[seqOf(id, i)], durab::stateText(finalValue(i))) << id << "/" << i;
    // Compares the count stored in the table definition, which both writers had to raise, with the
    // 500 rows.
    EXPECT_FALSE(jet::Database::open(db)->table("SmsTable").def().rowCount != 2 * kRows);
}

}  // namespace

namespace {

// Grouped syncs hold back only the disk syncs: readers that know nothing of the journal
// (Debian's mdbtools) and another open of the file see every finished statement at once.
TEST(ShareProcesses, GroupedWritesAreVisibleAtOnceToOtherReaders) {
    std::string dir = durab::tempDir("share_grouped"), db = dir + "/db.mdb";
    jet::Database::create(db, "", {durab::queueTable()});
    auto w = jet::Database::open(db);
    jet::GroupedSync group(*w);
    jet::Table& t = w->table("SmsTable");
    for (int i = 0; i < 40; ++i) t.insert(durab::queueRow(i, i));
    // Opened while the group is still unfinished, so all 40 rows must be visible without finish().
    auto other = jet::Database::open(db, {"", true});
    EXPECT_EQ(durab::queueContents(*other).size(), 40u);
    // `other` has already read the table once, so it must notice this insert by itself to reach
    // 41.
    t.insert(durab::queueRow(40, 40));
    EXPECT_EQ(durab::queueContents(*other).size(), 41u) << "a cached page outlived another writer's statement";
    if (std::system("command -v mdb-export > /dev/null 2>&1") == 0) {
        std::string cmd = "mdb-export '" + db + "' SmsTable | wc -l > '" + dir + "/count'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(std::stoi(durab::readFile(dir + "/count")), 42) << "header line plus 41 rows";
    }
    group.finish();
}

}  // namespace
