// 10,000 single-row inserts (each its own statement) into a queue table shaped like
// SmsTable: rows per second and CPU seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jet.h"

namespace {

constexpr int kRows = 10000;

double cpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/bench_queue.mdb";
    std::remove(path.c_str());
    try {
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
        if (!std::getenv("BENCH_NO_INDEX")) t.indexes = {pk};
        jet::Database::create(path, "", {t});
        auto db = jet::Database::open(path);
        jet::Table& q = db->table("SmsTable");
        const std::string text = "尊敬的会员，本周六全场八折，欢迎光临。";
        double cpu0 = cpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRows; ++i) {
            char tel[16];
            std::snprintf(tel, sizeof tel, "139%08d", i);
            q.insert({jet::Value::null(), jet::Value::text(text), jet::Value::text(tel), jet::Value::text("未发送"),
                      jet::Value::dateTime(46000.5 + i / 86400.0), jet::Value::text("MainForm.Workername"),
                      jet::Value::text("not")});
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = cpuSeconds() - cpu0;
        std::printf("insert_rows_per_second: %.0f rows/s\n", kRows / wall);
        std::printf("insert_10k_cpu: %.3f s (goal 1)\n", cpu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "insert benchmark failed: %s\n", e.what());
        return 1;
    }
    std::remove(path.c_str());
    return 0;
}
