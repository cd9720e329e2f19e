// A database with the program's tables, made by the engine, and a SQLite connection over it.
#pragma once

#include "jet.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace sqltest {

// The shipped database's tables (the code that makes it), plus Types with a column of every
// type the SQL layer maps.
std::vector<jet::TableSpec> programTables();

// A fresh file under $TEST_TMP named after the running test.
std::string freshPath(const std::string& name = "db.mdb");
std::unique_ptr<jet::Database> makeDatabase(const std::string& path);
std::unique_ptr<jet::Database> openDatabase(const std::string& path);

// One SQLite connection with the engine's tables attached. Values bind by name:
// sql.run("insert ... values (:a)", {{":a", "x"}}).
struct Param {
    std::string name;
    enum { Text, Int, Real, Null } kind;
    std::string text;
    int64_t i = 0;
    double d = 0;
    Param(std::string n, const char* t) : name(std::move(n)), kind(Text), text(t) {}
    Param(std::string n, std::string t) : name(std::move(n)), kind(Text), text(std::move(t)) {}
    Param(std::string n, int v) : name(std::move(n)), kind(Int), i(v) {}
    Param(std::string n, int64_t v) : name(std::move(n)), kind(Int), i(v) {}
    Param(std::string n, double v) : name(std::move(n)), kind(Real), d(v) {}
    static Param null(std::string n) { Param p(std::move(n), 0); p.kind = Null; return p; }
};

class Sql {
public:
    explicit Sql(jet::Database& db);
    ~Sql();
    sqlite3* handle() const { return db_; }
    // Rows as text (NULL as "<null>"), one vector per row. Throws std::runtime_error with
    // SQLite's message.
    std::vector<std::vector<std::string>> run(const std::string& sql, const std::vector<Param>& params = {});
    std::string one(const std::string& sql, const std::vector<Param>& params = {});  // first field
    // The error message of a statement that must fail ("" when it succeeded).
    std::string error(const std::string& sql, const std::vector<Param>& params = {});
    int64_t lastRowId() const { return sqlite3_last_insert_rowid(db_); }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace sqltest
