// Durable single-row inserts into the shipped database's SmsTable:
//  - 10,000 inserts, each on disk before the next (the engine's default), against SQLite
//    doing the same inserts into its own file (rollback journal deleted per transaction,
//    synchronous=FULL, one transaction per insert);
//  - 65,535 inserts with grouped syncs against the durable rate.
// Usage: bench_jet_durable [folder]   (default /tmp; use the disk the program runs from)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "jet.h"
#include "shippeddb.h"

namespace {

const char* const kText = "尊敬的会员，本周六全场八折，欢迎光临。";

std::string tel(int i) {
    // Eleven characters and the terminator fit in the 16 bytes: i = 42 gives 13900000042.
    char buf[16];
    std::snprintf(buf, sizeof buf, "139%08d", i);
    return buf;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void removeAll(const std::string& path) {
    // The empty suffix removes the database itself. A file that does not exist is no error here,
    // since the result of remove is ignored.
    for (const char* suffix : {"", "-journal", "-lock", "-lock-pending"}) std::remove((path + suffix).c_str());
}

// Rows per second for `rows` single-row inserts through the engine.
double engineRate(const std::string& path, int rows, bool grouped) {
    removeAll(path);
    // The new file gets this one table, built from the shipped spec, so the inserts meet its real
    // columns and indexes.
    for (const jet::TableSpec& t : lumora::shippedTables())
        if (t.name == "SmsTable") jet::Database::create(path, "", {t});
    auto db = jet::Database::open(path);
    jet::Table& q = db->table("SmsTable");
    // Creating and opening the file stay outside the measured time.
    auto t0 = std::chrono::steady_clock::now();
    {
        // Declared in the inner block so that the group is gone before the clock is read and
        // before db, which it refers to, is reset.
        std::unique_ptr<jet::GroupedSync> group;
        if (grouped) group = std::make_unique<jet::GroupedSync>(*db);
        for (int i = 0; i < rows; ++i)
            q.insert({jet::Value::null(), jet::Value::text(kText), jet::Value::text(tel(i)), jet::Value::text("未发送"),
                      jet::Value::dateTime(46000.5 + i / 86400.0), jet::Value::text("MainForm.Workername"),
                      jet::Value::text("not")});
        // Finishing inside the timed span charges the grouped rate for the work still pending at
        // the end.
        if (group) group->finish();
    }
    double rate = rows / seconds(t0);
    db.reset();
    removeAll(path);
    return rate;
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : "?";
        // The message belongs to SQLite, so it is copied into m before being freed.
        sqlite3_free(err);
        throw std::runtime_error("sqlite: " + m);
    }
}

double sqliteRate(const std::string& path, int rows) {
    removeAll(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite: cannot open " + path);
    exec(db, "PRAGMA journal_mode=DELETE");
    exec(db, "PRAGMA synchronous=FULL");
    exec(db, "CREATE TABLE SmsTable(SmsId INTEGER PRIMARY KEY AUTOINCREMENT, SmsText TEXT, SmsTel TEXT, "
             "State TEXT, SmsDate REAL, UserNo TEXT, ShopNo TEXT)");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO SmsTable(SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) VALUES(?,?,?,?,?,?)",
                       -1, &st, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rows; ++i) {  // autocommit: one transaction per insert
        std::string phone = tel(i);
        sqlite3_bind_text(st, 1, kText, -1, SQLITE_STATIC);
        // phone dies at the end of each pass while the binding outlives the reset, so SQLite must
        // take its own copy. The literals and kText live on and are bound without one.
        sqlite3_bind_text(st, 2, phone.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, "未发送", -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 4, 46000.5 + i / 86400.0);
        sqlite3_bind_text(st, 5, "MainForm.Workername", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 6, "not", -1, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
        // A stepped statement must be reset before it can take new bindings. The reset also comes
        // before the clock is read, as part of each insert's cost.
        sqlite3_reset(st);
    }
    double rate = rows / seconds(t0);
    // sqlite3_close refuses a connection that still has unfinalized statements, so this comes
    // first.
    sqlite3_finalize(st);
    sqlite3_close(db);
    removeAll(path);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    try {
        double durable = engineRate(dir + "/bench_durable.mdb", 10000, false);
        double sqlite = sqliteRate(dir + "/bench_durable.sqlite", 10000);
        std::printf("durable_insert_rate: %.0f rows/s\n", durable);
        std::printf("sqlite_full_sync_insert_rate: %.0f rows/s\n", sqlite);
        // Above 1 the engine is the faster: 500 rows/s against 400 prints 1.25.
        std::printf("durable_vs_sqlite: ratio %.2f (goal 1)\n", durable / sqlite);
        double grouped = engineRate(dir + "/bench_grouped.mdb", 65535, true);
        std::printf("grouped_insert_rate: %.0f rows/s\n", grouped);
        // The two runs differ in length, 65,535 rows against 10,000, so rates are compared and not
        // times.
        std::printf("grouped_vs_durable: ratio %.1f (goal 20)\n", grouped / durable);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "durability benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
