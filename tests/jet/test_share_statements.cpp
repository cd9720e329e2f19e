// Readers in other processes see whole statements only: a writer process runs statements of
// 200 inserts (and, from the fourth on, deletes the 200 rows of the statement three before),
// while `jet export` and `jet sql` read the table again and again. Every read must hold the
// rows of a run of whole statements: batches b-2, b-1, b with 200 rows each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "test_durab_support.h"
#include "testutil.h"

namespace {

constexpr int kBatch = 200;

// The writer: statement s deletes batch s-3 and inserts batch s (Seq = s * 1000 + i), until
// `stop` has something to read.
[[noreturn]] void writer(const std::string& db, int stop, int ready) {
    try {
        auto d = jet::Database::open(db);
        jet::Table& t = d->table("SmsTable");
        const int seq = t.def().columnIndex("Seq");
        char c;
        for (int s = 0; ::read(stop, &c, 1) < 0; ++s) {
            d->begin();
            if (s >= 3)
                for (int i = 0; i < kBatch; ++i)
                    for (jet::RowId id : t.lookup(seq, jet::Value::integer((s - 3) * 1000 + i))) t.remove(id);
            for (int i = 0; i < kBatch; ++i) t.insert(durab::queueRow(s * 1000 + i, 1));
            d->commit();
            if (s == 3 && ::write(ready, "r", 1) != 1) ::_exit(3);
        }
        ::_exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        ::_exit(2);
    }
}

// Seq values of a CSV result: the `column`-th field of every line after the header.
std::vector<int> seqsOf(const std::string& csv, size_t column) {
    std::vector<int> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        size_t at = 0;
        for (size_t k = 0; k < column; ++k) at = line.find(',', at) + 1;
        std::string field = line.substr(at, line.find(',', at) - at);
        if (!field.empty() && field[0] == '"') field = field.substr(1, field.size() - 2);
        if (!field.empty() && field.back() == '\r') field.pop_back();
        out.push_back(std::stoi(field));
    }
    return out;
}

// "" when the rows are those of whole statements, else what is wrong.
std::string wholeStatements(const std::vector<int>& seqs) {
    std::map<int, int> rowsOfBatch;
    for (int s : seqs) ++rowsOfBatch[s / 1000];
    if (rowsOfBatch.empty()) return "no rows";
    int last = rowsOfBatch.rbegin()->first, first = std::max(0, last - 2);
    std::ostringstream why;
    for (auto [batch, rows] : rowsOfBatch)
        if (rows != kBatch || batch < first) why << "batch " << batch << ": " << rows << " rows; ";
    for (int b = first; b <= last; ++b)
        if (!rowsOfBatch.count(b)) why << "batch " << b << " missing; ";
    return why.str();
}

TEST(ShareStatements, ExportAndSqlSeeWholeStatementsOfAnotherProcess) {
    std::string dir = durab::tempDir("share_statements"), db = dir + "/q.mdb";
    jet::Database::create(db, "", {durab::queueTable()});
    int stop[2], ready[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::fcntl(stop[0], F_SETFL, O_NONBLOCK), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) writer(db, stop[0], ready[1]);
    struct Stop {  // the writer ends with the test, also when an assertion ends it early
        int fd;
        pid_t pid;
        int status = 0;
        ~Stop() { finish(); }
        void finish() {
            if (pid <= 0) return;
            (void)!::write(fd, "q", 1);
            ::waitpid(pid, &status, 0);
            pid = 0;
        }
    } writerStop{stop[1], pid};
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the writer failed";
    int torn = 0, reads = 0;
    for (int k = 0; k < 24; ++k) {
        bool sql = k % 2;
        auto r = sql ? jettest::run({jettest::jetTool(), "sql", db, "select Seq from SmsTable"})
                     : jettest::run({jettest::jetTool(), "export", db, "SmsTable"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string why = wholeStatements(seqsOf(r.out, sql ? 0 : 1));
        ++reads;
        if (!why.empty()) {
            ++torn;
            ADD_FAILURE() << (sql ? "jet sql" : "jet export") << " saw part of a statement: " << why;
        }
    }
    writerStop.finish();
    const int status = writerStop.status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
