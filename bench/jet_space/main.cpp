// Space reuse after deleting rows, on a queue table shaped like SmsTable with 1,000-character
// memos:
//  - 5,000 inserts after deleting all rows against 5,000 inserts into a fresh table
//    (goal: at most 1.2 times as long);
//  - the file's growth over repeated delete-all / insert cycles after the first
//    (goal: at most 5%).
// Each figure is the median of three runs. Usage: bench_jet_space [folder] (default /tmp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "jet.h"
#include "shippeddb.h"
#include "../support/benchstats.h"

using bench::median;

namespace {

constexpr int kRows = 5000;
constexpr int kCycles = 6;

// The program's own queue table.
jet::TableSpec queueTable() {
    for (const jet::TableSpec& t : lumora::shippedTables())
        if (t.name == "SmsTable") return t;
    throw std::runtime_error("the shipped tables have no SmsTable");
}

std::string memo(int i) {
    const std::string pool[] = {"尊", "敬", "的", "会", "员", "本", "周", "六", "全", "场", "八", "折"};
    std::string s;
    for (int k = 0; k < 1000; ++k) s += pool[(i + k) % 12];
    return s;
}

void removeAll(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-lock"}) std::remove((path + suffix).c_str());
}

double fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

// Seconds for kRows inserts, in one transaction.
double insertAll(jet::Database& db) {
    jet::Table& t = db.table("SmsTable");
    auto t0 = std::chrono::steady_clock::now();
    db.begin();
    for (int i = 0; i < kRows; ++i) {
        char tel[16];
        std::snprintf(tel, sizeof tel, "139%08d", i);
        t.insert({jet::Value::null(), jet::Value::text(memo(i)), jet::Value::text(tel), jet::Value::text("未发送"),
                  jet::Value::dateTime(46000.5 + i / 86400.0), jet::Value::text("MainForm.Workername"),
                  jet::Value::text("not")});
    }
    db.commit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void deleteAll(jet::Database& db) {
    jet::Table& t = db.table("SmsTable");
    std::vector<jet::RowId> ids;
    for (auto c = t.scan(); c->next();) ids.push_back(c->rowId());
    db.begin();
    for (jet::RowId id : ids) t.remove(id);
    db.commit();
}

struct Figures {
    double ratio = 0, growth = 0, fresh = 0, again = 0;
};

Figures run(const std::string& path) {
    removeAll(path);
    jet::Database::create(path, "", {queueTable()});
    auto db = jet::Database::open(path);
    Figures f;
    f.fresh = insertAll(*db);
    double afterFirst = fileSize(path);
    for (int cycle = 1; cycle < kCycles; ++cycle) {
        deleteAll(*db);
        double s = insertAll(*db);
        if (cycle == 1) f.again = s;
    }
    f.ratio = f.again / f.fresh;
    f.growth = (fileSize(path) - afterFirst) / afterFirst * 100;
    db.reset();
    removeAll(path);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/bench_space.mdb";
    try {
        std::vector<double> ratio, growth, fresh, again;
        for (int k = 0; k < 3; ++k) {
            Figures f = run(path);
            ratio.push_back(f.ratio);
            growth.push_back(f.growth);
            fresh.push_back(f.fresh);
            again.push_back(f.again);
        }
        std::printf("insert_5k_memo_fresh: %.3f s\n", median(fresh));
        std::printf("insert_5k_memo_after_delete_all: %.3f s\n", median(again));
        std::printf("insert_after_delete_all_vs_fresh: ratio %.2f (goal 1.2)\n", median(ratio));
        std::printf("file_growth_over_%d_cycles: %.1f %% (goal 5)\n", kCycles - 1, median(growth));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "space benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
