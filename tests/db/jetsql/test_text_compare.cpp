// Text in SQL compares as the engine's indexes compare it: what a unique index refuses as a
// duplicate is `=`, whichever way the row is found (index, in-memory index, scan), and
// ORDER BY sorts as the index does.
#include "indexkey.h"
#include "sqltestdb.h"

#include <gtest/gtest.h>

using sqltest::Sql;
using Rows = std::vector<std::vector<std::string>>;

namespace {

class TextCompare : public ::testing::Test {
protected:
    void SetUp() override {
        path = sqltest::freshPath();
        jet::TableSpec keyed{"Keyed", {{"Name", jet::Type::Text, 50}}, {{"Name", {"Name"}, false, true}}};
        jet::TableSpec plain{"Plain", {{"Name", jet::Type::Text, 50}, {"Note", jet::Type::Memo}}, {}};
        jet::Database::create(path, "", {keyed, plain});
        db = sqltest::openDatabase(path);
        sql = std::make_unique<Sql>(*db);
    }
    std::string path;
    std::unique_ptr<jet::Database> db;
    std::unique_ptr<Sql> sql;
};

TEST_F(TextCompare, EqualsWhatTheUniqueIndexCallsEqual) {
    sql->run("insert into Keyed (Name) values ('ÄÖ straße')");
    // The index folds case beyond ASCII: a duplicate, refused.
    EXPECT_NE(sql->error("insert into Keyed (Name) values ('äö STRASSE')"), "");
    EXPECT_NE(sql->error("insert into Keyed (Name) values ('äö straße')"), "");
    sql->run("insert into Plain (Name, Note) values ('ÄÖ straße', 'ÄÖ straße  ')");
    for (const char* table : {"Keyed", "Plain"}) {
        std::string t = table;
        // Through the index (or the in-memory index), and through a scan (the LIKE keeps
        // SQLite from using a lookup).
        for (const std::string& where : {std::string("Name = 'äö STRAßE'"), std::string("Name = 'äö straße  '"),
                                         std::string("(Name like '%' and Name = 'äö straße')")}) {
            EXPECT_EQ(sql->one("select count(*) from " + t + " where " + where), "1") << t << " " << where;
        }
        // Accents and other letters still differ.
        for (const char* other : {"ao straße", "ÄÖ strase", "AO straße"})
            EXPECT_EQ(sql->one("select count(*) from " + t + " where Name = '" + other + "'"), "0") << t << " " << other;
    }
    EXPECT_EQ(sql->one("select count(*) from Plain where Note = 'äö STRAßE'"), "1");
    EXPECT_EQ(sql->one("select count(*) from Plain p join Keyed k on k.Name = upper(p.Name)"), "1");
    // Beyond the letters whose sort weights are known, case folds as the in-memory index folds it.
    sql->run("insert into Plain (Name) values ('Ωμέγα'), ('中文')");
    EXPECT_EQ(sql->one("select count(*) from Plain where Name = 'ωμέγα'"), "1");
    EXPECT_EQ(sql->one("select count(*) from Plain where (Name like '%' and Name = 'ωμέγα')"), "1");
    EXPECT_EQ(sql->one("select count(*) from Plain where Name = '中文'"), "1");
}

TEST_F(TextCompare, OrderByFollowsTheIndexOrder) {
    for (const char* name : {"b", "Ä", "a", "B", "co-op", "coop", "Zed", "ä", "中", "Ω"})
        sql->run("insert into Plain (Name) values (:n)", {{":n", name}});
    auto rows = sql->run("select Name from Plain order by Name, rowid");
    std::vector<std::string> got;
    for (const auto& r : rows) got.push_back(r[0]);
    // Case folded (ties keep their insertion order), accents after the plain letter, a hyphen
    // ignored at first, letters without known weights last.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "Ä", "ä", "b", "B", "coop", "co-op", "Zed", "Ω", "中"}));
    EXPECT_EQ(sql->one("select count(distinct Name) from Plain"), "8");
}

// The comparison SQL uses is the order of the index keys: for text the engine can key, its
// sort key is the key body Access writes; the quick comparison gives what comparing whole
// keys gives, for any pair (malformed UTF-8 too).
TEST(TextSortKey, IsTheIndexOrder) {
    const std::vector<std::string> texts = {
        "", " ", "a", "A", "a ", "ab", "aB", "Äb", "äb", "ab-c", "abc", "a'bc", "straße", "STRASSE", "strasse ",
        "Þorn", "thorn", "co-op", "coop", "Zed", "z", "10", "9", "中文", "中", "Ω", "ω", "ā", "ĀB", "\xF0\x9F\x98\x80",
        "a\xC3", "a\xC3(", "\xE4\xB8", "\xFF", std::string("a\0b", 3), "Member 12", "Member 2", "member 12"};
    jet::Column col;
    col.name = "T";
    col.type = jet::Type::Text;
    for (const std::string& x : texts) {
        std::string kx;
        jet::textSortKey(x.data(), x.size(), kx);
        if (jet::textKeyEncodable(x) && x.find('\0') == std::string::npos) {
            std::string seg = jet::encodeColumnSegment(col, jet::Value::text(x), true, jet::Format::Jet4);
            EXPECT_EQ(kx, seg.substr(1, seg.size() - 2)) << x;  // without the flag byte and the terminator
        }
        for (const std::string& y : texts) {
            std::string ky;
            jet::textSortKey(y.data(), y.size(), ky);
            int whole = kx.compare(ky), quick = jet::compareTextSortKeys(x.data(), x.size(), y.data(), y.size());
            EXPECT_EQ(quick, whole < 0 ? -1 : whole > 0 ? 1 : 0) << "'" << x << "' vs '" << y << "'";
        }
    }
}

}  // namespace
