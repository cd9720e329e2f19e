/*
 * Builds throwaway Jet databases for the SQL tests and runs statements against them through
 * SQLite. A test takes a path from freshPath, has makeDatabase create the tables of programTables
 * there and open the file, then puts an Sql over the open database. Sql holds an in-memory SQLite
 * connection with the Jet tables attached; run does the work, while one and error reshape its
 * result. The Sql refers to the database it was given, so the database must outlive it.
 */
#include "sqltestdb.h"

#include "jetsql.h"
#include "shippeddb.h"
#include "tdefbuild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sqltest {
namespace {

jet::ColumnSpec col(const char* name, jet::Type t, uint16_t length = 0) { return jet::columnSpec(name, t, length); }
jet::ColumnSpec autoNumber(const char* name) { return jet::autoNumberSpec(name); }
jet::IndexSpec primaryKey(const char* column) { return jet::primaryKeySpec(column); }

}  // namespace

std::vector<jet::TableSpec> programTables() {
    using jet::Type;
    // columnSpec takes only a length, so precision and scale are set afterwards: 18 digits, 4 of
    // them after the point.
    jet::ColumnSpec exact = col("Exact", Type::Numeric);
    exact.precision = 18;
    exact.scale = 4;
    std::vector<jet::TableSpec> tables = lumora::shippedTables();
    tables.push_back(
        {"Types",
         {autoNumber("Id"), col("Flag", Type::Bool), col("Small", Type::Byte), col("Amount", Type::Money),
          col("Ratio", Type::Float), col("Big", Type::Double), col("Stamp", Type::DateTime), col("Name", Type::Text, 20),
          col("Raw", Type::Binary, 8), col("Uid", Type::Guid), exact, col("Notes", Type::Memo)},
         {primaryKey("Id")}});
    return tables;
}

// Must be called while a test is running, because the folder is named after its suite and test.
// Each call empties that folder, so a second call in one test deletes the file of the first. An
// empty TEST_TMP counts as unset.
std::string freshPath(const std::string& name) {
    const char* tmp = std::getenv("TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "jetsql" /
                                (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::unique_ptr<jet::Database> makeDatabase(const std::string& path) {
    jet::Database::create(path, "", programTables());
    return openDatabase(path);
}

std::unique_ptr<jet::Database> openDatabase(const std::string& path) { return jet::Database::open(path); }

Sql::Sql(jet::Database& db) {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
    jetsql::attach(db_, db);
}

// The v2 close waits for statements that are still open instead of refusing to close.
Sql::~Sql() { sqlite3_close_v2(db_); }

namespace {

void bind(sqlite3* db, sqlite3_stmt* s, const std::vector<Param>& params) {
    for (const Param& p : params) {
        // The name must include its colon, as in ":a". SQLite returns 0 for an unknown name, which
        // is reported here so that a misspelt parameter does not silently stay NULL.
        int i = sqlite3_bind_parameter_index(s, p.name.c_str());
        if (i == 0) throw std::runtime_error("statement has no parameter " + p.name);
        // SQLITE_TRANSIENT makes SQLite copy the text. The length -1 means the text ends at its
        // first zero byte.
        int rc = p.kind == Param::Text  ? sqlite3_bind_text(s, i, p.text.c_str(), -1, SQLITE_TRANSIENT)
                 : p.kind == Param::Int ? sqlite3_bind_int64(s, i, p.i)
                 : p.kind == Param::Real ? sqlite3_bind_double(s, i, p.d)
                                         : sqlite3_bind_null(s, i);
        if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
}

}  // namespace

std::vector<std::vector<std::string>> Sql::run(const std::string& sql, const std::vector<Param>& params) {
    sqlite3_stmt* s = nullptr;
    // Prepares only the first statement of the text; the tail pointer that would show the rest is
    // not asked for.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    std::vector<std::vector<std::string>> rows;
    try {
        bind(db_, s, params);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char* t = sqlite3_column_text(s, i);
                // The byte count is read after the text, so it is the length of the UTF-8 form and
                // zero bytes inside a value are kept.
                row.push_back(t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : "<null>");
            }
            rows.push_back(std::move(row));
        }
        // The loop ends on anything but a row, so an error halfway through throws and the rows
        // already read are dropped.
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    } catch (...) {
        sqlite3_finalize(s);
        throw;
    }
    sqlite3_finalize(s);
    return rows;
}

std::string Sql::one(const std::string& sql, const std::vector<Param>& params) {
    auto rows = run(sql, params);
    // A NULL field is not an error here; it comes back as "<null>".
    if (rows.empty() || rows[0].empty()) throw std::runtime_error("no row from: " + sql);
    return rows[0][0];
}

std::string Sql::error(const std::string& sql, const std::vector<Param>& params) {
    try {
        run(sql, params);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace sqltest
