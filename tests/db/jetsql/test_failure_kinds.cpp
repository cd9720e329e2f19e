// The engine's kind of a failure survives SQLite: whether a method of the virtual tables
// failed while a statement ran or while SQLite prepared it (when it keeps only the message),
// engineFailure() gives the engine's Errc and Cause; SQLite's own errors have none.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "jetsql.h"
#include "sqltestdb.h"

namespace {

struct Outcome {
    bool failed = false;
    std::optional<jetsql::EngineFailure> engine;
};

// Prepares and runs one statement on its own (no cached statement, no helper around it).
Outcome runOnce(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) return {};
    return {true, jetsql::engineFailure(db)};
}

TEST(FailureKinds, TheEnginesKindSurvivesSqlite) {
    const std::string path = sqltest::freshPath();
    sqltest::makeDatabase(path).reset();
    jet::OpenOptions options;
    options.lockTimeout = std::chrono::milliseconds(100);
    auto engine = jet::Database::open(path, options);
    sqltest::Sql sql(*engine);
    sql.run("insert into OptionTable (olnyId, boolValue) values (1, 0)");  // makes the lock file
    struct Case {
        const char* what;
        std::string sql;
        bool held;  // another program holds the file meanwhile
        std::optional<jetsql::EngineFailure> expected;
    };
    const Case cases[] = {
        {"text too long", "insert into Areatb (Area) values ('" + std::string(51, 'x') + "')", false,
         jetsql::EngineFailure{jet::Errc::Constraint, jet::Cause::TooLong}},
        {"key taken", "insert into OptionTable (olnyId, boolValue) values (1, 0)", false,
         jetsql::EngineFailure{jet::Errc::Constraint, jet::Cause::Duplicate}},
        {"write kept out", "insert into Areatb (Area) values ('a')", true,
         jetsql::EngineFailure{jet::Errc::Io, jet::Cause::Locked}},
        {"read kept out", "select * from Teltb where mTel = '1'", true,
         jetsql::EngineFailure{jet::Errc::Io, jet::Cause::Locked}},
        {"SQLite's own", "select no_such_column from Teltb", false, std::nullopt},
    };
    const int other = ::open((path + "-lock").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.held) ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        const Outcome out = runOnce(sql.handle(), c.sql);
        ::flock(other, LOCK_UN);
        ASSERT_TRUE(out.failed);
        ASSERT_EQ(out.engine.has_value(), c.expected.has_value()) << sqlite3_errmsg(sql.handle());
        if (!c.expected) continue;
        EXPECT_EQ(out.engine->code, c.expected->code) << sqlite3_errmsg(sql.handle());
        EXPECT_EQ(out.engine->cause, c.expected->cause) << sqlite3_errmsg(sql.handle());
    }
    ::close(other);
}

}  // namespace
