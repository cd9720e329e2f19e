// Column-by-column scans (Table::scanFields) read exactly what whole-row scans read: every
// table of every file Access wrote (Jet 3 and Jet 4, compressed and plain text, memos, long
// and overflow rows, NULLs, every column type), asked in an order SQL might use, one column
// at a time or every column read ahead.
#include <gtest/gtest.h>

#include <cstring>

#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

bool same(const Value& a, const Value& b) {
    return a.kind == b.kind && a.i == b.i && std::memcmp(&a.d, &b.d, sizeof a.d) == 0 && a.s == b.s;
}

// A field as readAhead() prepared it against the value a whole-row scan decoded.
void expectField(const jet::Field& f, const Value& v, jet::FieldCursor& c, size_t k) {
    using K = jet::Field::Kind;
    switch (f.kind) {
    case K::Null: EXPECT_TRUE(v.isNull()); break;
    case K::Text:
        ASSERT_NE(f.text.data, nullptr);
        EXPECT_EQ(std::string(f.text.data, f.text.size), v.s);
        EXPECT_EQ(f.text.data[f.text.size], '\0');
        EXPECT_EQ(f.text.holdsNul, v.s.find('\0') != std::string::npos);
        break;
    case K::Integer:
        EXPECT_EQ(v.kind, Value::Kind::Int);
        EXPECT_EQ(f.integer, v.i);
        break;
    case K::Other: EXPECT_TRUE(same(c.value(k), v)); break;
    }
}

// Compares a scan that reads every column ahead, last first, with the whole-row scan.
void compareReadAhead(jet::Table& t) {
    const size_t n = t.def().columns.size();
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = n - 1 - k;
    auto whole = t.scan();
    auto fields = t.scanFields();
    ASSERT_TRUE(fields->readAhead(order));
    while (whole->next()) {
        ASSERT_TRUE(fields->next());
        ASSERT_NE(fields->ahead(), nullptr);
        for (size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(t.def().columns[order[j]].name);
            expectField(fields->ahead()[j], whole->values()[order[j]], *fields, order[j]);
        }
    }
    EXPECT_FALSE(fields->next());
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
            if (columns[k].isInteger()) {
                int64_t n = -1;
                EXPECT_EQ(fields->integer(k, n), !v[k].isNull());
                if (!v[k].isNull()) {
                    EXPECT_EQ(n, v[k].i);
                }
            }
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
    compareReadAhead(t);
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

// Compressed texts of every length around a word of eight, ASCII or not, end to end in a
// row and followed by other columns: read ahead they decode as whole rows do.
TEST(FieldScan, CompressedTextsOfEveryShortLength) {
    std::string file = jettest::scratchDir() + "/short.mdb";
    jet::Database::create(file, "", {{"T", {{"A", jet::Type::Text, 40}, {"B", jet::Type::Text, 40}, {"N", jet::Type::Long}}, {}}});
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("T");
    const std::string tails[] = {"", "\xc3\xa9", " caf\xc3\xa9", "\xc3\xa9\xc3\xa9z"};
    for (size_t len = 0; len <= 17; ++len)
        for (const std::string& tail : tails) {
            std::string a = std::string(len, 'a') + tail, b = tail + std::string(len, 'b');
            t.insert({Value::text(a), Value::text(b), Value::integer(int64_t(len))});
        }
    EXPECT_EQ(compareScans(t), 18u * std::size(tails));

    // Reading ahead from the middle of a page on: the current row stays the current row.
    auto c = t.scanFields();
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(c->next());
    const Value before = c->value(0);
    ASSERT_TRUE(c->readAhead({2}));
    EXPECT_TRUE(same(c->value(0), before));
    ASSERT_NE(c->ahead(), nullptr);
    EXPECT_EQ(c->ahead()[0].integer, 1);  // the fifth row holds length 1
}

}  // namespace
