// Column-by-column scans (Table::scanFields) read exactly what whole-row scans read: every
// table of every file Access wrote (Jet 3 and Jet 4, compressed and plain text, memos, long
// and overflow rows, NULLs, every column type), asked in an order SQL might use.
#include <gtest/gtest.h>

#include <cstring>

#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

bool same(const Value& a, const Value& b) {
    return a.kind == b.kind && a.i == b.i && std::memcmp(&a.d, &b.d, sizeof a.d) == 0 && a.s == b.s;
}

// Compares the two scans of one table; returns the number of rows.
size_t compareScans(jet::Table& t) {
    const auto& columns = t.def().columns;
    auto whole = t.scan();
    auto fields = t.scanFields();
    size_t rows = 0;
    while (whole->next()) {
        EXPECT_TRUE(fields->next());
        EXPECT_EQ(fields->rowId(), whole->rowId());
        const auto& v = whole->values();
        for (size_t k = columns.size(); k-- > 0;) {  // last column first, each twice
            SCOPED_TRACE(columns[k].name);
            EXPECT_TRUE(same(fields->value(k), v[k]));
            if (columns[k].type != jet::Type::Text && columns[k].type != jet::Type::Memo) continue;
            jet::TextRef z = fields->text(k);
            EXPECT_EQ(z.data == nullptr, v[k].isNull());
            if (!z.data || v[k].isNull()) continue;
            EXPECT_EQ(std::string(z.data, z.size), v[k].s);
            EXPECT_EQ(z.data[z.size], '\0');
            EXPECT_EQ(z.holdsNul, v[k].s.find('\0') != std::string::npos);
            EXPECT_TRUE(same(fields->value(k), v[k]));
        }
        ++rows;
    }
    EXPECT_FALSE(fields->next());
    EXPECT_FALSE(fields->next());  // stays at the end
    return rows;
}

TEST(FieldScan, ReadsWhatWholeRowScansRead) {
    auto files = jettest::fixtureFiles();
    if (files.empty()) GTEST_SKIP() << "no fixtures (JET_FIXTURES)";
    size_t rows = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        std::unique_ptr<jet::Database> db;
        for (const char* password : {"", "password"}) {
            try {
                db = jet::Database::open(f, {password, true});
                break;
            } catch (const jet::Error& e) {
                if (e.code() != jet::Errc::WrongPassword) throw;
            }
        }
        ASSERT_TRUE(db);
        for (const auto& name : db->tableNames(true)) {
            SCOPED_TRACE(name);
            rows += compareScans(db->table(name));
        }
    }
    EXPECT_GT(rows, 100u);
}

// A text holding a NUL character keeps its length; an empty text is not NULL.
TEST(FieldScan, TextWithNulAndEmptyText) {
    std::string file = jettest::scratchDir() + "/nul.mdb";
    jet::ColumnSpec plain{"Plain", jet::Type::Text, 20}, packed{"Packed", jet::Type::Text, 20}, notes{"Notes", jet::Type::Memo};
    plain.compress = false;
    jet::Database::create(file, "", {{"T", {plain, packed, notes}, {}}});
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("T");
    const std::string nul("a\0b", 3);
    t.insert({Value::text(nul), Value::text(""), Value::text(nul)});
    t.insert({Value(), Value::text("abc"), Value()});
    EXPECT_EQ(compareScans(t), 2u);
    auto c = t.scanFields();
    ASSERT_TRUE(c->next());
    jet::TextRef z = c->text(0);
    EXPECT_EQ(z.size, 3u);
    EXPECT_TRUE(z.holdsNul);
    z = c->text(1);
    ASSERT_NE(z.data, nullptr);
    EXPECT_EQ(z.size, 0u);
    EXPECT_FALSE(z.holdsNul);
}

}  // namespace
