// SQL through SQLite's virtual tables over the engine:
//  - 10,000 single-row inserts into SmsTable, each its own durable statement, against
//    SQLite's own file (journal_mode=DELETE, synchronous=FULL, one transaction per insert);
//  - 20,000 member-number lookups in a 100,000-member Teltb (no index on mNo);
//  - "select * from Teltb" over 100,000 members against the engine's own scan.
// Ratios: sql_insert_vs_sqlite is SQLite's time over ours (at least 1: not slower);
// sql_select_all_vs_scan is our time through SQL over the engine's direct scan.
// sql_select_constant_rows is the same statement over a virtual table that decodes nothing
// (the same 100,000 rows of texts and numbers, kept ready): what SQLite itself costs.
// Usage: bench_sql [FOLDER [insert|members]]   (default /tmp and both; needs room for a few
// files of some MB)
#include "jetsql.h"
#include "tdefbuild.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

namespace {

constexpr int kInserts = 10000;
constexpr int kMembers = 100000;
constexpr int kLookups = 20000;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The file and the sidecars the engine keeps beside it.
void removeDatabase(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-lock"}) std::remove((path + suffix).c_str());
}

void check(sqlite3* db, int rc, int want = SQLITE_OK) {
    if (rc != want) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Connection {
    sqlite3* db = nullptr;
    // One thread uses the connection, as in the program: no SQLite mutex per call.
    explicit Connection(const std::string& path) {
        check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr));
    }
    ~Connection() { sqlite3_close_v2(db); }
    void exec(const char* sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(db, sqlite3_prepare_v2(db, sql, -1, &s, nullptr));
        return s;
    }
};

jet::ColumnSpec column(const char* name, jet::Type t, uint16_t length = 0, bool autoNumber = false) {
    return autoNumber ? jet::autoNumberSpec(name) : jet::columnSpec(name, t, length);
}

jet::TableSpec smsTable() {
    return {"SmsTable",
            {column("SmsId", jet::Type::Long, 0, true), column("SmsText", jet::Type::Memo), column("SmsTel", jet::Type::Text, 50),
             column("State", jet::Type::Text, 20), column("SmsDate", jet::Type::DateTime), column("UserNo", jet::Type::Text, 50),
             column("ShopNo", jet::Type::Text, 50)},
            {{"PrimaryKey", {"SmsId"}, true, true}}};
}

jet::TableSpec memberTable() {
    return {"Teltb",
            {column("mNo", jet::Type::Text, 50), column("mName", jet::Type::Text, 50), column("mTel", jet::Type::Text, 50),
             column("AreaId", jet::Type::Long)},
            {{"AreaId", {"AreaId"}, false, false}}};
}

void bindText(sqlite3_stmt* s, const char* name, const std::string& v) {
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// One queued message per statement, as the mass send writes them.
double insertMessages(Connection& c) {
    sqlite3_stmt* s = c.prepare(
        "insert into SmsTable (SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) values (:a, :b, :c, :d, :e, :f)");
    const std::string text = "尊敬的会员，本周六全场八折，欢迎光临。";
    auto t0 = Clock::now();
    for (int i = 0; i < kInserts; ++i) {
        char tel[16];
        std::snprintf(tel, sizeof tel, "139%08d", i);
        bindText(s, ":a", text);
        bindText(s, ":b", tel);
        bindText(s, ":c", "未发送");
        bindText(s, ":d", "2026-01-02 03:04:05");
        bindText(s, ":e", "MainForm.Workername");
        bindText(s, ":f", "not");
        check(c.db, sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    double t = secondsSince(t0);
    sqlite3_finalize(s);
    return t;
}

double insertThroughEngine(const std::string& dir) {
    std::string path = dir + "/bench_sql_queue.mdb";
    removeDatabase(path);
    jet::Database::create(path, "", {smsTable()});
    auto jdb = jet::Database::open(path);
    Connection c(":memory:");
    jetsql::attach(c.db, *jdb);
    double t = insertMessages(c);
    removeDatabase(path);
    return t;
}

double insertIntoSqlite(const std::string& dir) {
    std::string path = dir + "/bench_sql_queue.sqlite";
    std::remove(path.c_str());
    Connection c(path);
    c.exec("pragma journal_mode=DELETE; pragma synchronous=FULL;"
           "create table SmsTable (SmsId integer primary key, SmsText text, SmsTel varchar(50), State varchar(20),"
           " SmsDate datetime, UserNo varchar(50), ShopNo varchar(50))");
    double t = insertMessages(c);
    std::remove(path.c_str());
    return t;
}

std::string memberNo(int i) { return "M" + std::to_string(100000 + i); }

void fillMembers(jet::Database& db) {
    jet::Table& t = db.table("Teltb");
    db.begin();
    for (int i = 0; i < kMembers; ++i)
        t.insert({jet::Value::text(memberNo(i)), jet::Value::text("会员" + std::to_string(i)),
                  jet::Value::text(std::to_string(13900000000LL + i)), jet::Value::integer(i % 20)});
    db.commit();
}

double lookupMembers(Connection& c) {
    sqlite3_stmt* s = c.prepare("select * from Teltb where mNo = :no");
    std::mt19937 rng(42);
    auto t0 = Clock::now();
    for (int i = 0; i < kLookups; ++i) {
        bindText(s, ":no", memberNo(int(rng() % kMembers)));
        check(c.db, sqlite3_step(s), SQLITE_ROW);
        sqlite3_reset(s);
    }
    double t = secondsSince(t0);
    sqlite3_finalize(s);
    return t;
}

// Steps through a member-shaped select (three texts and an integer), adding up what it
// read so both sides of a comparison can be checked to read the same; returns the seconds.
double readMemberRows(Connection& c, const char* sql, size_t& bytes) {
    sqlite3_stmt* s = c.prepare(sql);
    auto t0 = Clock::now();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        for (int i = 0; i < 3; ++i) bytes += size_t(sqlite3_column_bytes(s, i)) + (sqlite3_column_text(s, i) != nullptr);
        bytes += size_t(sqlite3_column_int64(s, 3));
    }
    check(c.db, rc, SQLITE_DONE);
    double t = secondsSince(t0);
    sqlite3_finalize(s);
    return t;
}

double scanThroughSql(Connection& c, size_t& bytes) { return readMemberRows(c, "select * from Teltb", bytes); }

// A virtual table of kMembers rows that are already there: Teltb's columns, fixed texts.
struct ConstantRows : sqlite3_vtab_cursor {
    int row = 0;
    static constexpr const char* texts[3] = {"M100000", "会员12345", "13900012345"};
    static int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
        *out = new sqlite3_vtab();
        return sqlite3_declare_vtab(db, "CREATE TABLE x(mNo VARCHAR(50) COLLATE NOCASE, mName VARCHAR(50) COLLATE NOCASE,"
                                        " mTel VARCHAR(50) COLLATE NOCASE, AreaId INTEGER)");
    }
    static int disconnect(sqlite3_vtab* v) { delete v; return SQLITE_OK; }
    static int bestIndex(sqlite3_vtab*, sqlite3_index_info* info) { info->estimatedCost = kMembers; return SQLITE_OK; }
    static int open(sqlite3_vtab*, sqlite3_vtab_cursor** out) { *out = new ConstantRows(); return SQLITE_OK; }
    static int close(sqlite3_vtab_cursor* c) { delete static_cast<ConstantRows*>(c); return SQLITE_OK; }
    static int filter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) { static_cast<ConstantRows*>(c)->row = 0; return SQLITE_OK; }
    static int next(sqlite3_vtab_cursor* c) { ++static_cast<ConstantRows*>(c)->row; return SQLITE_OK; }
    static int eof(sqlite3_vtab_cursor* c) { return static_cast<ConstantRows*>(c)->row >= kMembers; }
    static int column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
        if (i == 3)
            sqlite3_result_int(ctx, static_cast<ConstantRows*>(c)->row % 20);
        else
            sqlite3_result_text(ctx, texts[i], -1, SQLITE_TRANSIENT);
        return SQLITE_OK;
    }
    static int rowid(sqlite3_vtab_cursor* c, sqlite3_int64* out) { *out = static_cast<ConstantRows*>(c)->row; return SQLITE_OK; }
};

double scanConstantRows(Connection& c) {
    static const sqlite3_module m = [] {
        sqlite3_module x{};
        x.xCreate = x.xConnect = ConstantRows::connect;
        x.xDisconnect = x.xDestroy = ConstantRows::disconnect;
        x.xBestIndex = ConstantRows::bestIndex;
        x.xOpen = ConstantRows::open;
        x.xClose = ConstantRows::close;
        x.xFilter = ConstantRows::filter;
        x.xNext = ConstantRows::next;
        x.xEof = ConstantRows::eof;
        x.xColumn = ConstantRows::column;
        x.xRowid = ConstantRows::rowid;
        return x;
    }();
    check(c.db, sqlite3_create_module(c.db, "constant_rows", &m, nullptr));
    c.exec("create virtual table temp.Constant using constant_rows");
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        size_t bytes = 0;
        best = std::min(best, readMemberRows(c, "select * from Constant", bytes));
    }
    return best;
}

double scanDirect(jet::Database& db, size_t& bytes) {
    auto t0 = Clock::now();
    for (auto cur = db.table("Teltb").scan(); cur->next();) {
        const auto& v = cur->values();
        for (int i = 0; i < 3; ++i) bytes += v[size_t(i)].s.size() + 1;
        bytes += size_t(v[3].i);
    }
    return secondsSince(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::string only = argc > 2 ? argv[2] : "";
    try {
        if (only != "members") {
        double ours = insertThroughEngine(dir);
        double theirs = insertIntoSqlite(dir);
        std::printf("sql_insert_durable: %.1f us per insert\n", ours / kInserts * 1e6);
        std::printf("sqlite_insert_durable: %.1f us per insert\n", theirs / kInserts * 1e6);
        std::printf("sql_insert_vs_sqlite: ratio %.2f (goal 1)\n", theirs / ours);
        }
        if (only == "insert") return 0;

        std::string path = dir + "/bench_sql_members.mdb";
        removeDatabase(path);
        jet::Database::create(path, "", {memberTable()});
        auto jdb = jet::Database::open(path);
        fillMembers(*jdb);
        Connection c(":memory:");
        jetsql::attach(c.db, *jdb);
        std::printf("sql_member_lookup: %.1f us per lookup (goal 50)\n", lookupMembers(c) / kLookups * 1e6);

        // Best of three each, taking turns, so that a busy machine disturbs both alike.
        double tDirect = 1e9, tSql = 1e9;
        for (int round = 0; round < 3; ++round) {
            size_t viaSql = 0, direct = 0;
            tDirect = std::min(tDirect, scanDirect(*jdb, direct));
            tSql = std::min(tSql, scanThroughSql(c, viaSql));
            if (viaSql != direct) throw std::runtime_error("the two scans read different data");
        }
        std::printf("sql_select_all: %.1f ms\nengine_scan_all: %.1f ms\n", tSql * 1e3, tDirect * 1e3);
        std::printf("sql_select_all_vs_scan: ratio %.2f (goal 1.5)\n", tSql / tDirect);
        std::printf("sql_select_constant_rows: %.1f ms\n", scanConstantRows(c) * 1e3);
        jdb.reset();
        removeDatabase(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sql failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
