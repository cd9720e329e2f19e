// Two writer processes and three busy reader processes on one file, each reader running
// statement after statement under jetsql::ReadScope: the readers must not starve the writers
// (in durable mode and in write-batch mode), no process gives up on the lock, and no reader
// sees half a statement. What does not depend on the machine's speed is checked here;
// bench/jet_share prints the waits and how evenly the writers share the file.
#include "sqltestdb.h"

#include "jetsql.h"
#include "tdefbuild.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

using sqltest::Sql;
using namespace std::chrono_literals;

namespace {

constexpr int kWriters = 2, kReaders = 3;

// Q: a pair of rows for each writer (W = 1, 2), which each of its statements sets to the
// statement's number, and rows of nobody's (W = 0) that give the readers some work.
void makeFile(const std::string& path) {
    jet::Database::create(path, "",
                          {{"Q",
                            {jet::autoNumberSpec("Id"), jet::columnSpec("W", jet::Type::Long),
                             jet::columnSpec("V", jet::Type::Long)},
                            {jet::primaryKeySpec("Id"), jet::IndexSpec{"W", {"W"}, false, false}}}});
    auto db = jet::Database::open(path);
    jet::GroupedSync group(*db);
    for (int i = 0; i < 100; ++i)
        db->table("Q").insert({jet::Value::null(), jet::Value::integer(i < 2 * kWriters ? 1 + i / 2 : 0),
                               jet::Value::integer(0)});
    group.finish();
}

struct Report {  // from a child process
    long statements = 0;
    long torn = 0;  // a reader's statements that saw a pair half set
    char error[200] = "";
};

bool told(int stopFd) {
    char c;
    return ::read(stopFd, &c, 1) == 1;
}

void writeUntilTold(Sql& sql, jet::Database& db, int id, bool batch, int stopFd, Report& r) {
    std::unique_ptr<jet::GroupedSync> group;
    std::unique_ptr<jetsql::WriteBatch> chunks;
    if (batch) {  // as db::GroupedSync opens them
        group = std::make_unique<jet::GroupedSync>(db);
        chunks = std::make_unique<jetsql::WriteBatch>(sql.handle());
    }
    while (!told(stopFd)) {
        sql.run("update Q set V = :v where W = :w", {{":v", int(r.statements + 1)}, {":w", id}});
        ++r.statements;
    }
    if (chunks) chunks->finish();
    if (group) group->finish();
}

void readStatements(Sql& sql, long statements, Report& r) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (; r.statements < statements && std::chrono::steady_clock::now() < until; ++r.statements) {
        jetsql::ReadScope scope(sql.handle());
        for (const auto& pair : sql.run("select W, min(V), max(V), count(*) from Q where W > 0 group by W"))
            if (pair[1] != pair[2] || pair[3] != "2") ++r.torn;
    }
}

// Role 0..kWriters-1 writes as writer role + 1; the others read `readerStatements`.
[[noreturn]] void child(const std::string& path, int role, bool batch, long readerStatements, int goFd, int stopFd,
                        int reportFd) {
    Report r;
    try {
        const bool writer = role < kWriters;
        auto db = jet::Database::open(path, {"", !writer});
        Sql sql(*db);
        char c;
        if (::read(goFd, &c, 1) != 1) throw std::runtime_error("no start");
        if (writer) writeUntilTold(sql, *db, role + 1, batch, stopFd, r);
        else readStatements(sql, readerStatements, r);
    } catch (const std::exception& e) {
        std::snprintf(r.error, sizeof r.error, "%s", e.what());
    }
    ::_exit(::write(reportFd, &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
}

struct Case {
    const char* name;
    bool batch;
    long readerStatements;  // each reader's, while the writers write
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShareWriters : public ::testing::TestWithParam<Case> {};

// While each reader runs its statements (at most 5 s), each writer gets statements in.
TEST_P(ShareWriters, ReadersDoNotStarveWriters) {
    const Case& c = GetParam();
    const std::string path = sqltest::freshPath();
    makeFile(path);
    int go[2], stop[2], reports[kWriters + kReaders][2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe2(stop, O_NONBLOCK), 0);
    pid_t pids[kWriters + kReaders];
    for (int role = 0; role < kWriters + kReaders; ++role) {
        ASSERT_EQ(::pipe(reports[role]), 0);
        pids[role] = ::fork();
        if (pids[role] == 0) child(path, role, c.batch, c.readerStatements, go[0], stop[0], reports[role][1]);
    }
    ASSERT_EQ(::write(go[1], "ggggg", kWriters + kReaders), kWriters + kReaders);
    Report got[kWriters + kReaders];
    auto collect = [&](int role) {
        EXPECT_EQ(::read(reports[role][0], &got[role], sizeof(Report)), ssize_t(sizeof(Report))) << "child " << role;
        ::waitpid(pids[role], nullptr, 0);
    };
    for (int role = kWriters; role < kWriters + kReaders; ++role) collect(role);
    ASSERT_EQ(::write(stop[1], "ss", kWriters), kWriters);
    for (int role = 0; role < kWriters; ++role) collect(role);
    for (int fd : {go[0], go[1], stop[0], stop[1]}) ::close(fd);
    for (auto& fds : reports)
        for (int fd : fds) ::close(fd);

    for (int role = 0; role < kWriters + kReaders; ++role) {
        const Report& r = got[role];
        EXPECT_STREQ(r.error, "") << "child " << role;
        EXPECT_EQ(r.torn, 0) << "reader " << role << " saw half a statement";
        EXPECT_GE(r.statements, role < kWriters ? 5 : 1)
            << (role < kWriters ? "writer " : "reader ") << role << " starved; the readers read "
            << got[kWriters].statements << ", " << got[kWriters + 1].statements << ", "
            << got[kWriters + 2].statements << ", the writers wrote " << got[0].statements << ", "
            << got[1].statements;
    }
    auto db = jet::Database::open(path);
    Sql sql(*db);
    for (int id = 1; id <= kWriters; ++id)
        EXPECT_EQ(sql.one("select min(V) from Q where W = " + std::to_string(id)), std::to_string(got[id - 1].statements))
            << "writer " << id << "'s last statement is not in the file";
}

// Readers get in between write-batch chunks only (0.1 s each): fewer reads stand for the
// same number of writer turns.
INSTANTIATE_TEST_SUITE_P(Modes, ShareWriters,
                         ::testing::Values(Case{"Durable", false, 5000}, Case{"WriteBatch", true, 200}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
