// Two writer processes and three busy reader processes on one file, for 10 s, in durable
// mode (each SQL statement its own engine transaction, on disk when it returns) and in
// write-batch mode (jet::GroupedSync and jetsql::WriteBatch, as db::GroupedSync opens them):
//  - the slowest writer statement (goal in durable mode: at most 1 s);
//  - the two writers' statement counts, the larger over the smaller (goal: within 3);
//  - both writers' statements and the readers', for scale.
// Each writer statement updates both rows of its own pair; each reader statement, inside
// jetsql::ReadScope, checks that no pair is half updated. Medians of three runs.
// Usage: bench_jet_share [folder]   (default /tmp; use the disk the program runs from)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jet.h"
#include "jetsql.h"
#include "tdefbuild.h"
#include "../support/benchstats.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::seconds(10);
constexpr int kWriters = 2, kReaders = 3, kRuns = 3;

struct Report {  // what a child process sends back
    int role = 0;  // 1..kWriters: a writer
    long statements = 0;
    double slowest = 0;  // s, writers
    long torn = 0;       // readers: pairs seen half updated
    char error[160] = "";
};

// Q: a pair of rows per writer (W = 1, 2) and filler rows (W = 0) that give reads some work.
void makeFile(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-lock", "-lock-pending"}) std::remove((path + suffix).c_str());
    jet::IndexSpec w{"W", {"W"}, false, false};
    jet::Database::create(path, "",
                          {{"Q",
                            {jet::autoNumberSpec("Id"), jet::columnSpec("W", jet::Type::Long),
                             jet::columnSpec("V", jet::Type::Long), jet::columnSpec("Note", jet::Type::Text, 40)},
                            {jet::primaryKeySpec("Id"), w}}});
    auto db = jet::Database::open(path);
    jet::Table& q = db->table("Q");
    jet::GroupedSync group(*db);
    for (int i = 0; i < 300; ++i) {
        int owner = i < 2 * kWriters ? 1 + i / 2 : 0;
        q.insert({jet::Value::null(), jet::Value::integer(owner), jet::Value::integer(0),
                  jet::Value::text("会员备注 " + std::to_string(i))});
    }
    group.finish();
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(st_); }
    sqlite3_stmt* get() { return st_; }
    // Steps to the end; calls `row` for each row.
    template <class F>
    void run(F&& row) {
        int rc;
        while ((rc = sqlite3_step(st_)) == SQLITE_ROW) row(st_);
        sqlite3_reset(st_);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

void writer(sqlite3* sql, jet::Database& db, int id, bool batch, Clock::time_point until, Report& r) {
    std::unique_ptr<jet::GroupedSync> group;
    std::unique_ptr<jetsql::WriteBatch> chunks;
    if (batch) {
        group = std::make_unique<jet::GroupedSync>(db);
        chunks = std::make_unique<jetsql::WriteBatch>(sql);
    }
    Statement update(sql, "update Q set V = ? where W = ?");
    sqlite3_bind_int(update.get(), 2, id);
    for (auto t = Clock::now(); t < until; ++r.statements) {
        sqlite3_bind_int64(update.get(), 1, r.statements + 1);
        update.run([](sqlite3_stmt*) {});
        const auto done = Clock::now();
        r.slowest = std::max(r.slowest, std::chrono::duration<double>(done - t).count());
        t = done;
    }
    if (chunks) chunks->finish();
    if (group) group->finish();
}

void reader(sqlite3* sql, Clock::time_point until, Report& r) {
    Statement pairs(sql, "select W, min(V), max(V), count(*), max(length(Note)) from Q group by W");
    for (; Clock::now() < until; ++r.statements) {
        jetsql::ReadScope scope(sql);
        pairs.run([&](sqlite3_stmt* row) {
            if (sqlite3_column_int(row, 0) != 0 && sqlite3_column_int64(row, 1) != sqlite3_column_int64(row, 2)) ++r.torn;
        });
    }
}

// A child: opens the file, waits for the start, works for kRunTime, reports.
[[noreturn]] void child(const std::string& path, int role, bool batch, int go, int out) {
    Report r;
    r.role = role;
    try {
        auto db = jet::Database::open(path, {"", role > kWriters});
        sqlite3* sql = nullptr;
        if (sqlite3_open(":memory:", &sql) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
        jetsql::attach(sql, *db);
        char c;
        if (::read(go, &c, 1) != 1) throw std::runtime_error("no start");
        const auto until = Clock::now() + kRunTime;
        if (role <= kWriters) writer(sql, *db, role, batch, until, r);
        else reader(sql, until, r);
        sqlite3_close_v2(sql);
    } catch (const std::exception& e) {
        std::snprintf(r.error, sizeof r.error, "%s", e.what());
    }
    ::_exit(::write(out, &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1);
}

struct Run {
    double slowest = 0, countRatio = 0;
    long writerStatements = 0, readerStatements = 0, torn = 0;
};

Run runOnce(const std::string& path, bool batch) {
    makeFile(path);
    int go[2], back[2];
    if (::pipe(go) != 0 || ::pipe(back) != 0) throw std::runtime_error("pipe");
    std::vector<pid_t> pids;
    for (int role = 1; role <= kWriters + kReaders; ++role) {
        pid_t pid = ::fork();
        if (pid == 0) child(path, role, batch, go[0], back[1]);
        pids.push_back(pid);
    }
    std::string start(size_t(kWriters + kReaders), 'g');
    if (::write(go[1], start.data(), start.size()) != ssize_t(start.size())) throw std::runtime_error("start");
    Run run;
    std::vector<long> counts;
    for (size_t i = 0; i < pids.size(); ++i) {
        Report r;
        if (::read(back[0], &r, sizeof r) != ssize_t(sizeof r)) throw std::runtime_error("a child died");
        if (*r.error) std::fprintf(stderr, "%s: %s\n", batch ? "batch" : "durable", r.error);
        if (r.role <= kWriters) {
            counts.push_back(r.statements);
            run.writerStatements += r.statements;
            run.slowest = std::max(run.slowest, r.slowest);
        } else {
            run.readerStatements += r.statements;
            run.torn += r.torn;
        }
    }
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    for (int fd : {go[0], go[1], back[0], back[1]}) ::close(fd);
    if (counts.size() != size_t(kWriters)) throw std::runtime_error("a writer did not report");
    auto [low, high] = std::minmax_element(counts.begin(), counts.end());
    run.countRatio = double(*high) / double(std::max(*low, 1L));
    return run;
}

void report(const std::string& path, bool batch) {
    std::vector<double> slowest, ratio, writes, reads;
    long torn = 0;
    for (int i = 0; i < kRuns; ++i) {
        Run r = runOnce(path, batch);
        slowest.push_back(r.slowest);
        ratio.push_back(r.countRatio);
        writes.push_back(double(r.writerStatements));
        reads.push_back(double(r.readerStatements));
        torn += r.torn;
    }
    const std::string mode = batch ? "share_batch" : "share_durable";
    std::printf("%s_slowest_writer_statement: %.3f s%s\n", mode.c_str(), bench::median(slowest),
                batch ? "" : " (goal 1)");
    bench::ratio((mode + "_writer_counts_10s").c_str(), bench::median(ratio), 3);
    bench::figure((mode + "_writer_statements_10s").c_str(), bench::median(writes), "statements", 0);
    bench::figure((mode + "_reader_statements_10s").c_str(), bench::median(reads), "statements", 0);
    if (torn) std::printf("%s_torn_reads: %ld reads (must be 0)\n", mode.c_str(), torn);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    try {
        report(dir + "/bench_share.mdb", false);
        report(dir + "/bench_share.mdb", true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sharing benchmark failed: %s\n", e.what());
        return 1;
    }
    for (const char* suffix : {"", "-journal", "-lock", "-lock-pending"}) std::remove((dir + "/bench_share.mdb" + suffix).c_str());
    return 0;
}
