// Every table of every Access-written fixture reads the same through the engine (via the
// `jet` command) as through mdb-export, and every fixture passes `jet check`.
#include <gtest/gtest.h>

#include <filesystem>

#include "jet.h"
#include "testutil.h"

namespace {

// The password comes from the file path alone: a path containing "password-is-password" gets
// "password", anything else gets the empty string that unprotected fixtures open with.
std::string passwordFor(const std::string& file) {
    return file.find("password-is-password") != std::string::npos ? "password" : "";
}

TEST(FixtureRead, EveryTableMatchesMdbExport) {
    auto files = jettest::fixtureFiles();
    if (files.empty()) GTEST_SKIP() << "no fixtures";
    if (!jettest::haveCommand("mdb-export")) GTEST_SKIP() << "mdb-export not installed";
    int tables = 0;
    for (const auto& f : files) {
        std::string pw = passwordFor(f);
        auto db = jet::Database::open(f, {pw, true});
        for (const auto& name : db->tableNames()) {
            SCOPED_TRACE(f + " " + name);
            auto r = jettest::run({jettest::jetTool(), "--password", pw, "export", f, name});
            // A failed export is fatal to the whole test, because the CSV checks below would
            // otherwise run on output that was never finished.
            ASSERT_EQ(r.exitCode, 0) << r.err;
            auto ours = jettest::parseCsv(r.out);
            auto theirs = jettest::mdbExport(f, name);
            EXPECT_EQ(jettest::compareCsv(theirs, ours), "");
            // The first parsed line is the header, so it is taken off before comparing with the
            // row count stored in the table definition. Empty output would wrap size() - 1 to a
            // huge number and still fail.
            EXPECT_EQ(ours.size() - 1, db->table(name).def().rowCount);
            ++tables;
        }
    }
    // Without a lower bound the test would also pass when the files open but list no tables.
    EXPECT_GT(tables, 10);
}

TEST(FixtureRead, TableListMatchesMdbTables) {
    auto files = jettest::fixtureFiles();
    if (files.empty() || !jettest::haveCommand("mdb-tables")) GTEST_SKIP();
    for (const auto& f : files) {
        auto r = jettest::run({jettest::jetTool(), "--password", passwordFor(f), "tables", f});
        ASSERT_EQ(r.exitCode, 0) << f << r.err;
        auto m = jettest::run({"mdb-tables", "-1", f});
        // The raw output is compared, so the order of the names and the line breaks must agree,
        // not just the set of names.
        EXPECT_EQ(r.out, m.out) << f;
    }
}

TEST(FixtureRead, EveryFixtureIsSound) {
    auto files = jettest::fixtureFiles();
    if (files.empty()) GTEST_SKIP();
    for (const auto& f : files) {
        auto r = jettest::run({jettest::jetTool(), "--password", passwordFor(f), "check", f});
        EXPECT_EQ(r.exitCode, 0) << f << "\n" << r.out << r.err;
    }
}

TEST(FixtureRead, WitnessSeesTheSameRowCounts) {
    auto files = jettest::fixtureFiles();
    if (files.empty() || jettest::witnessDir().empty() || !jettest::haveCommand("node")) GTEST_SKIP();
    for (const auto& f : files) {
        std::string pw = passwordFor(f);
        auto db = jet::Database::open(f, {pw, true});
        for (const auto& name : db->tableNames()) {
            size_t ours = 0;
            // Rows are counted by walking the cursor instead of reading the stored rowCount, so
            // the scan itself is what the witness confirms.
            for (auto c = db->table(name).scan(); c->next();) ++ours;
            EXPECT_EQ(jettest::witnessDump(f, name, pw).size(), ours) << f << " " << name;
        }
    }
}

// Values the fixtures are known to hold, checked through the public API.
TEST(FixtureRead, TypedValues) {
    std::string f = jettest::fixturePath("jet4-unicode-compression.mdb");
    if (f.empty()) GTEST_SKIP();
    auto db = jet::Database::open(f, {"", true});
    jet::Table& t = db->table("table");  // names are case-insensitive
    bool sawCyrillic = false, sawCompressed = false;
    for (auto c = t.scan(); c->next();)
        for (const auto& v : c->values()) {
            // Decimal and Guid values keep their data in s as well, so the kind has to be tested
            // before s is read as text.
            if (v.kind != jet::Value::Kind::Text) continue;
            // The Cyrillic word may sit anywhere inside a value, while the ASCII string must be
            // the whole value. The flags add up over all rows and columns.
            sawCyrillic |= v.s.find("Мир") != std::string::npos;
            sawCompressed |= v.s == "only ascii chars";
        }
    EXPECT_TRUE(sawCyrillic);
    EXPECT_TRUE(sawCompressed);
}

// One row of the password table. The code is compared just when open throws, so in rows with ok
// set its Errc::Io is a filler.
struct OpenCase {
    const char* file;
    const char* password;
    bool ok;
    jet::Errc code;
};

TEST(FixtureRead, PasswordRule) {
    if (jettest::fixturesDir().empty()) GTEST_SKIP();
    // The wrong passwords are near misses: empty, different case, one letter short, one trailing
    // space. A comparison that folds case, trims or stops early would accept one of them.
    const OpenCase cases[] = {
        {"jet4-password-is-password.mdb", "password", true, jet::Errc::Io},
        {"jet4-password-is-password.mdb", "", false, jet::Errc::WrongPassword},
        {"jet4-password-is-password.mdb", "Password", false, jet::Errc::WrongPassword},
        {"jet4-password-is-password.mdb", "passwor", false, jet::Errc::WrongPassword},
        {"jet4-password-is-password.mdb", "password ", false, jet::Errc::WrongPassword},
        {"jet4-empty-template.mdb", "", true, jet::Errc::Io},
        {"jet4-sample.mdb", "", true, jet::Errc::Io},
        {"jet3-sample.mdb", "", true, jet::Errc::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / '" + c.password + "'");
        try {
            jet::Database::open(jettest::fixturePath(c.file), {c.password, true});
            // Reached when open did not throw, so a row that expects a refusal fails here.
            EXPECT_TRUE(c.ok);
        } catch (const jet::Error& e) {
            EXPECT_FALSE(c.ok);
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), "Not a valid password.");
        }
    }
}

TEST(FixtureRead, Jet3IsReadOnly) {
    std::string f = jettest::fixturePath("jet3-sample.mdb");
    if (f.empty()) GTEST_SKIP();
    // The insert below runs on a copy, so the fixture stays unchanged even if the write were
    // accepted.
    std::string copy = jettest::copyFile(f, jettest::scratchDir());
    auto db = jet::Database::open(copy);
    EXPECT_EQ(db->format(), jet::Format::Jet3);
    jet::Table& t = db->table(db->tableNames().at(0));
    // One default Value for each column gives the row the right width, so a wrong column count
    // cannot be the reason for the refusal.
    std::vector<jet::Value> row(t.def().columns.size());
    try {
        t.insert(row);
        FAIL() << "Jet 3 write accepted";
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::Errc::ReadOnly);
    }
}

}  // namespace
