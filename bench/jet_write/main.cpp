// 10,000 single-row inserts (each its own statement) into a queue table shaped like
// SmsTable: rows per second and CPU seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "jet.h"

namespace {

// Builds a one-table database, times the inserts and deletes the file again, first with plain
// statements and then under a jet::GroupedSync. Both runs use the same path one after the other,
// so each starts by removing any file left there. Elapsed time gives the row rate; CPU time is
// measured separately because waiting on the disk adds to the first but not to the second.
constexpr int kRows = 10000;

double cpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    // User and system time of the whole process, so callers must subtract an earlier reading. The
    // microsecond parts may sum past a second without a carry: 1 s + 1 s and 600000 + 700000 us
    // give 3.3.
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double rowsPerSecond = 0, cpu = 0;
};

// Creates the queue table afresh and inserts kRows rows, one statement each.
Figures run(const std::string& path, bool grouped) {
    std::remove(path.c_str());
    jet::TableSpec t;
    t.name = "SmsTable";
    jet::ColumnSpec id{"Id", jet::Type::Long};
    id.autoNumber = true;
    t.columns = {id,
                 {"SmsText", jet::Type::Memo},
                 {"SmsTel", jet::Type::Text, 20},
                 {"State", jet::Type::Text, 10},
                 {"SmsDate", jet::Type::DateTime},
                 {"UserNo", jet::Type::Text, 50},
                 {"ShopNo", jet::Type::Text, 50}};
    jet::IndexSpec pk;
    pk.name = "PrimaryKey";
    pk.columns = {"Id"};
    pk.primaryKey = true;
    t.indexes = {pk};
    jet::Database::create(path, "", {t});
    auto db = jet::Database::open(path);
    jet::Table& q = db->table("SmsTable");
    const std::string text = "尊敬的会员，本周六全场八折，欢迎光临。";
    // Both clocks start only after the table is created and opened, which keeps setup out of the
    // figures.
    double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    {
        std::unique_ptr<jet::GroupedSync> group;
        if (grouped) group = std::make_unique<jet::GroupedSync>(*db);
        for (int i = 0; i < kRows; ++i) {
            char tel[16];
            // Row 42 gives 13900000042: 11 digits and the terminator fit the 16 bytes.
            std::snprintf(tel, sizeof tel, "139%08d", i);
            q.insert({jet::Value::null(), jet::Value::text(text), jet::Value::text(tel), jet::Value::text("未发送"),
                      jet::Value::dateTime(46000.5 + i / 86400.0), jet::Value::text("MainForm.Workername"),
                      jet::Value::text("not")});
        }
        // Finishing the group falls inside the timed span, so its cost counts towards the grouped
        // figures.
        if (group) group->finish();
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Figures f{kRows / wall, cpuSeconds() - cpu0};
    db.reset();
    std::remove(path.c_str());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/bench_queue.mdb";
    try {
        Figures full = run(path, false);
        std::printf("insert_rows_per_second: %.0f rows/s\n", full.rowsPerSecond);
        std::printf("insert_10k_cpu: %.3f s (goal 1)\n", full.cpu);
        Figures grouped = run(path, true);
        std::printf("insert_rows_per_second_grouped_sync: %.0f rows/s\n", grouped.rowsPerSecond);
        std::printf("insert_10k_cpu_grouped_sync: %.3f s (goal 1)\n", grouped.cpu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "insert benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
