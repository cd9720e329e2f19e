// Write batches: autocommit statements sharing engine transactions in chunks. The rows a
// batch leaves are the rows the same statements leave without one; a failing statement
// undoes only itself; other processes see whole chunks, between which they get the file; a
// process killed mid-chunk leaves a sound file holding the chunks committed before.
#include "sqltestdb.h"

#include "check.h"
#include "colprops.h"
#include "engine.h"
#include "jetsql.h"
#include "tdefbuild.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using sqltest::Sql;
using Rows = std::vector<std::vector<std::string>>;
using namespace std::chrono_literals;

namespace {

// Members: Id (AutoNumber key), No (unique index), Name (Required, 20 characters).
void makeMembers(const std::string& path) {
    jet::IndexSpec no{"No", {"No"}, false, true};
    jet::Database::create(path, "",
                          {{"Members",
                            {jet::autoNumberSpec("Id"), jet::columnSpec("No", jet::Type::Text, 20),
                             jet::columnSpec("Name", jet::Type::Text, 20)},
                            {jet::primaryKeySpec("Id"), no}}});
    auto db = jet::Database::open(path);
    jet::Table& cat = db->table("MSysObjects");
    int cId = cat.def().columnIndex("Id"), cProp = cat.def().columnIndex("LvProp");
    jet::RowId id = cat.lookup(cId, jet::Value::integer(db->table("Members").def().tdefPage)).at(0);
    std::vector<jet::Value> v;
    ASSERT_TRUE(cat.read(id, v));
    v[size_t(cProp)] =
        jet::Value::binary(jet::encodePropertyBlob({{"", {}}, {"Name", {jet::boolProperty("Required", true)}}}));
    cat.update(id, v);
}

Rows stored(const std::string& path) {
    auto db = jet::Database::open(path);
    EXPECT_EQ(jet::checkDatabase(*db), std::vector<std::string>{});
    Sql sql(*db);
    return sql.run("select Id, No, Name from Members order by Id");
}

struct Step {
    const char* sql;
    bool fails;
};

void run(Sql& sql, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const std::string error = sql.error(s.sql);
        EXPECT_EQ(!error.empty(), s.fails) << s.sql << ": " << error;
    }
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Step kBefore[] = {{"insert into Members (No, Name) values ('A1', 'a')", false},
                        {"insert into Members (No, Name) values ('A2', 'a')", false},
                        {"insert into Members (No, Name) values ('A3', 'a')", false}};
const Step kAfter = {"insert into Members (No, Name) values ('A4', 'a')", false};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WriteBatchCases : public ::testing::TestWithParam<Case> {};

// The same statements, with and without a batch, leave the same rows, and the rows before
// and after a failing statement are on the file once the batch has ended.
TEST_P(WriteBatchCases, LeaveWhatTheStatementsLeaveAlone) {
    std::vector<Step> steps(std::begin(kBefore), std::end(kBefore));
    steps.insert(steps.end(), GetParam().steps.begin(), GetParam().steps.end());
    steps.push_back(kAfter);
    const std::string plain = sqltest::freshPath("plain.mdb"), batched = sqltest::freshPath("batched.mdb");
    makeMembers(plain);
    makeMembers(batched);
    {
        auto db = jet::Database::open(plain);
        Sql sql(*db);
        run(sql, steps);
    }
    Rows inBatch;
    {
        auto db = jet::Database::open(batched);
        Sql sql(*db);
        jetsql::WriteBatch batch(sql.handle(), 1h);
        run(sql, steps);
        inBatch = sql.run("select Id, No, Name from Members order by Id");  // the batch's own rows
        batch.finish();
    }
    const Rows expected = stored(plain);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(inBatch, expected);
    EXPECT_EQ(stored(batched), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteBatchCases,
    ::testing::Values(
        Case{"UniqueIndex", {{"insert into Members (No, Name) values ('A2', 'b')", true}}},
        Case{"Required", {{"insert into Members (No) values ('B1')", true}}},
        Case{"UpdatePartWay",
             {{"update Members set Name = case when No = 'A2' then printf('%030d', 0) else 'changed' end", true}}},
        Case{"InsertOfSeveralRowsPartWay",
             {{"insert into Members (No, Name) values ('B1', 'b'), ('B2', 'b'), ('A1', 'b')", true}}},
        Case{"DeleteThenRefusedInsert",
             {{"delete from Members where No = 'A3'", false},
              {"insert into Members (No, Name) values ('A3', 'b'), ('A1', 'b')", true},
              {"insert into Members (No, Name) values ('A3', 'a')", false}}},
        // Explicit transactions inside a batch work as they do without one.
        Case{"ExplicitTransactions",
             {{"begin", false},
              {"insert into Members (No, Name) values ('B1', 'b')", false},
              {"rollback", false},
              {"begin", false},
              {"update Members set Name = 'b' where No = 'A1'", false},
              {"insert into Members (No, Name) values ('A2', 'b')", true},
              {"commit", true},  // and SQLite ended the transaction
              {"rollback", true}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- other processes ----

int countRows(const std::string& path) {
    auto db = jet::Database::open(path, {"", true});
    int n = 0;
    for (auto c = db->table("Members").scan(); c->next();) ++n;
    return n;
}

// A child process that counts the rows as soon as it can open the file, and writes the
// count to the pipe.
struct Counter {
    int fds[2] = {-1, -1};
    pid_t pid = -1;

    explicit Counter(const std::string& path) {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            int n = -1;
            try {
                n = countRows(path);
            } catch (...) {
            }
            ssize_t w = ::write(fds[1], &n, sizeof n);
            ::_exit(w == sizeof n ? 0 : 1);
        }
    }
    ~Counter() {
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // The count, or -2 when none came within the time.
    int result(std::chrono::milliseconds within) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(within.count())) != 1) return -2;
        int n = -3;
        if (::read(fds[0], &n, sizeof n) != sizeof n) return -3;
        return n;
    }
};

const char* const kInsert = "insert into Members (No, Name) values (:no, 'a')";

// Another process reads nothing while a chunk is open, and the whole chunk (the statement
// at whose end it was committed included) once the bound has passed: it gets the file
// while the batch still goes on, also when the batch only reads after its last write.
TEST(WriteBatchProcesses, OthersSeeWholeChunksAndGetTheFileBetweenThem) {
    const std::string path = sqltest::freshPath();
    makeMembers(path);
    auto db = jet::Database::open(path);
    Sql sql(*db);
    jetsql::WriteBatch batch(sql.handle(), 1s);
    const auto start = std::chrono::steady_clock::now();
    for (const char* no : {"A1", "A2", "A3"}) sql.run(kInsert, {{":no", no}});
    ASSERT_LT(std::chrono::steady_clock::now() - start, 900ms) << "too slow a machine for this test";
    Counter other(path);
    EXPECT_EQ(other.result(300ms), -2) << "another process read while the chunk was open";
    std::this_thread::sleep_until(start + 1100ms);
    sql.run(kInsert, {{":no", "A4"}});
    EXPECT_EQ(other.result(10s), 4);
    // A loop that only reads after its last write gives the file up at its reads.
    sql.run(kInsert, {{":no", "A5"}});
    const auto second = std::chrono::steady_clock::now();
    Counter again(path);
    EXPECT_EQ(again.result(300ms), -2);
    std::this_thread::sleep_until(second + 1100ms);
    EXPECT_EQ(sql.one("select count(*) from Members where No = 'A5'"), "1");
    EXPECT_EQ(again.result(10s), 5);
    sql.run(kInsert, {{":no", "A6"}});
    batch.finish();
    EXPECT_EQ(countRows(path), 6);
}

// An inner batch's end commits what was written so far, like the outer one's: a loop
// nested in another that syncs after its own batch finds its rows in the file.
TEST(WriteBatchProcesses, AnInnerBatchEndCommitsTheChunk) {
    const std::string path = sqltest::freshPath();
    makeMembers(path);
    auto db = jet::Database::open(path);
    Sql sql(*db);
    jetsql::WriteBatch outer(sql.handle(), 10s);
    sql.run(kInsert, {{":no", "A1"}});
    {
        jetsql::WriteBatch inner(sql.handle(), 10s);
        sql.run(kInsert, {{":no", "A2"}});
        inner.finish();
    }
    Counter other(path);
    EXPECT_EQ(other.result(10s), 2) << "the inner batch's end left its rows in an open chunk";
    sql.run(kInsert, {{":no", "A3"}});
    outer.finish();
    EXPECT_EQ(countRows(path), 3);
}

// An explicit transaction begun while a read scope held the shared lock keeps other
// processes out after that scope ends, until the transaction ends.
TEST(WriteBatchProcesses, ATransactionBegunInAReadScopeKeepsTheFileToItsEnd) {
    const std::string path = sqltest::freshPath();
    makeMembers(path);
    auto db = jet::Database::open(path);
    Sql sql(*db);
    {
        jetsql::ReadScope scope(sql.handle());
        sql.run("begin");
        sql.run(kInsert, {{":no", "A1"}});
    }
    Counter other(path);
    EXPECT_EQ(other.result(300ms), -2) << "another process read during the transaction";
    sql.run("commit");
    EXPECT_EQ(other.result(10s), 1);
}

// A chunk whose commit fails (the disk refusing a write): the failure is reported where the
// chunk ends, the chunk's rows are gone, the file is left to other processes, and the batch
// goes on with a new chunk; the rows before and after the failure are all that is stored.
TEST(WriteBatchProcesses, AFailedChunkCommitLosesTheChunkAndNothingElse) {
    const std::string path = sqltest::freshPath();
    makeMembers(path);
    auto db = jet::Database::open(path);
    jet::Pager& pager = dynamic_cast<jet::DatabaseImpl&>(*db).pager();
    Sql sql(*db);
    {
        jetsql::WriteBatch batch(sql.handle(), 0ms);  // every statement ends its chunk
        sql.run(kInsert, {{":no", "A1"}});
        pager.injectWriteFailure(1, EIO);
        EXPECT_NE(sql.error(kInsert, {{":no", "A2"}}), "");
        EXPECT_EQ(jetsql::lostBatchStatements(sql.handle()), 0u) << "A2 failed itself; nothing before it was lost";
        sql.run(kInsert, {{":no", "A3"}});
    }
    {
        jetsql::WriteBatch batch(sql.handle(), 10s);
        sql.run(kInsert, {{":no", "A4"}});
        {
            jetsql::ReadScope scope(sql.handle());  // a loop's read hold across the failure
            sql.run(kInsert, {{":no", "A5"}});
            pager.injectWriteFailure(1, EIO);
            EXPECT_THROW(batch.finish(), jet::Error);
            EXPECT_EQ(jetsql::lostBatchStatements(sql.handle()), 2u);  // A4 and A5
        }
        Counter other(path);
        EXPECT_EQ(other.result(10s), 2) << "the file stayed locked after the failed commit";
        sql.run(kInsert, {{":no", "A6"}});
    }
    EXPECT_EQ(sql.one("select group_concat(No) from (select No from Members order by No)"), "A1,A3,A6");
    db.reset();
    EXPECT_EQ(stored(path).size(), 3u);
}

// A chunk committed because the thread is about to wait for events, failing there where no
// caller can hear: the batch's next write statement reports it (or finish() when none comes),
// and its statements are counted as lost.
TEST(WriteBatchProcesses, AChunkLostBeforeAWaitIsReportedNext) {
    const std::string path = sqltest::freshPath();
    makeMembers(path);
    auto db = jet::Database::open(path);
    jet::Pager& pager = dynamic_cast<jet::DatabaseImpl&>(*db).pager();
    Sql sql(*db);
    {
        jetsql::WriteBatch batch(sql.handle(), 10s);
        sql.run(kInsert, {{":no", "B1"}});
        sql.run(kInsert, {{":no", "B2"}});
        pager.injectWriteFailure(1, EIO);
        jetsql::endChunkBeforeWaiting(sql.handle());
        EXPECT_EQ(jetsql::lostBatchStatements(sql.handle()), 2u);
        EXPECT_NE(sql.error(kInsert, {{":no", "B3"}}), "");
        sql.run(kInsert, {{":no", "B4"}});
        jetsql::endChunk(sql.handle());
        sql.run(kInsert, {{":no", "B5"}});
        pager.injectWriteFailure(1, EIO);
        jetsql::endChunkBeforeWaiting(sql.handle());
        EXPECT_THROW(batch.finish(), jet::Error);
        EXPECT_EQ(jetsql::lostBatchStatements(sql.handle()), 3u);
    }
    EXPECT_EQ(sql.one("select group_concat(No) from Members"), "B4");
    db.reset();
    EXPECT_EQ(stored(path).size(), 1u);
}

// A process killed mid-chunk: the file is sound and holds the chunks committed before.
TEST(WriteBatchProcesses, AKilledProcessLosesOnlyItsOpenChunk) {
    const std::string path = sqltest::freshPath();
    makeMembers(path);
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            auto db = jet::Database::open(path);
            jet::GroupedSync grouped(*db);
            Sql sql(*db);
            jetsql::WriteBatch batch(sql.handle(), 1s);
            sql.run(kInsert, {{":no", "A1"}});
            std::this_thread::sleep_for(1100ms);
            sql.run(kInsert, {{":no", "A2"}});  // the first chunk ends here
            sql.run(kInsert, {{":no", "A3"}});
            sql.run(kInsert, {{":no", "A4"}});
            ::_exit(0);  // nothing ends: the second chunk is still open
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(stored(path), (Rows{{"1", "A1", "a"}, {"2", "A2", "a"}}));
}

}  // namespace
