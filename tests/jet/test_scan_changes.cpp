// An open scan survives changes made between two steps: inserts, growing updates (the row
// moves to an overflow slot, more than once), shrinking updates, deletes and re-packed
// pages, through the same table object or a second open of the file, with a cache small
// enough that pages are read again. The scan never returns a row twice or a torn row,
// returns every row left alone exactly once, and ends.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "engine.h"
#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

// Name = "<id>:<n>:" followed by n letters, so a row mixed from two versions shows.
std::string nameFor(int64_t id, size_t n) { return std::to_string(id) + ":" + std::to_string(n) + ":" + std::string(n, 'a' + char(id % 26)); }

bool wellFormed(const std::vector<Value>& v) {
    if (v.size() != 2 || v[0].kind != Value::Kind::Int || v[1].kind != Value::Kind::Text) return false;
    const std::string& s = v[1].s;
    size_t a = s.find(':'), b = s.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos || s.substr(0, a) != std::to_string(v[0].i)) return false;
    size_t n = std::stoul(s.substr(a + 1, b - a - 1));
    return s.size() == b + 1 + n && s.substr(b + 1) == std::string(n, 'a' + char(v[0].i % 26));
}

std::string makeFile(const std::string& dir, int rows) {
    std::string file = dir + "/scan.mdb";
    jet::TableSpec t;
    t.name = "T";
    t.columns = {{"Id", jet::Type::Long}, {"Name", jet::Type::Text, 255}};
    t.indexes = {{"PrimaryKey", {"Id"}, true, true}};
    jet::Database::create(file, "", {t});
    auto db = jet::Database::open(file);
    jet::Table& tab = db->table("T");
    for (int i = 0; i < rows; ++i) tab.insert({Value::integer(i), Value::text(nameFor(i, size_t(i % 7)))});
    return file;
}

// Interleaves scan steps with random writes made through `writer`; checks what the scan saw.
void scanWhileWriting(jet::Database& reader, jet::Database& writer, unsigned seed) {
    jet::Table& mine = reader.table("T");
    jet::Table& theirs = writer.table("T");
    std::map<int64_t, jet::RowId> rows;  // live rows by id, as the writer knows them
    for (auto c = theirs.scan(); c->next();) rows[c->values()[0].i] = c->rowId();
    std::set<int64_t> touched;  // rows that changed or appeared after the scan began
    std::mt19937 rnd(seed);
    int64_t nextId = 100000;

    auto cursor = mine.scan();
    std::set<jet::RowId> seenIds;
    std::set<int64_t> seenKeys;
    for (int step = 0; cursor->next(); ++step) {
        ASSERT_LT(step, 20000) << "the scan does not end";
        ASSERT_TRUE(seenIds.insert(cursor->rowId()).second) << "row " << cursor->rowId() << " returned twice";
        ASSERT_TRUE(wellFormed(cursor->values())) << cursor->values()[1].s;
        ASSERT_TRUE(seenKeys.insert(cursor->values()[0].i).second);
        for (int w = int(rnd() % 3); w > 0; --w) {
            auto it = std::next(rows.begin(), long(rnd() % rows.size()));
            int64_t id = it->first;
            switch (rnd() % 4) {
            case 0: {  // a new row
                int64_t nid = nextId++;
                rows[nid] = theirs.insert({Value::integer(nid), Value::text(nameFor(nid, rnd() % 40))});
                touched.insert(nid);
                break;
            }
            case 1:  // grows: moves to an overflow slot (again, when it already moved)
            case 2:  // grows or shrinks
                theirs.update(it->second, {Value::integer(id), Value::text(nameFor(id, rnd() % 230))});
                touched.insert(id);
                break;
            default:
                if (rows.size() < 10) break;
                theirs.remove(it->second);
                rows.erase(it);
                touched.insert(id);
            }
        }
    }
    for (const auto& [id, rid] : rows) {
        if (!touched.count(id)) {
            EXPECT_TRUE(seenKeys.count(id)) << "row " << id << " left alone but not returned";
        }
    }
}

TEST(ScanChanges, WritesThroughTheSameTableBetweenSteps) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::string file = makeFile(jettest::scratchDir(), 600);
        auto db = jet::DatabaseImpl::openFile(file, {"", false});
        db->pager().setCacheLimit(4);  // pages are read again between steps
        scanWhileWriting(*db, *db, seed);
        EXPECT_EQ(jettest::run({jettest::jetTool(), "check", file}).out, "ok\n");
    }
}

TEST(ScanChanges, WritesThroughASecondOpenBetweenSteps) {
    for (unsigned seed : {4u, 5u}) {
        SCOPED_TRACE(seed);
        std::string file = makeFile(jettest::scratchDir(), 600);
        auto reader = jet::DatabaseImpl::openFile(file, {"", false});
        reader->pager().setCacheLimit(4);
        auto writer = jet::Database::open(file);
        scanWhileWriting(*reader, *writer, seed);
        EXPECT_EQ(jettest::run({jettest::jetTool(), "check", file}).out, "ok\n");
    }
}

// Pages a rolled-back transaction appended are gone from the file when the scan reaches them.
TEST(ScanChanges, PagesOfARolledBackTransaction) {
    std::string file = makeFile(jettest::scratchDir(), 20);
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("T");
    db->begin();
    for (int i = 0; i < 400; ++i) t.insert({Value::integer(1000 + i), Value::text(nameFor(1000 + i, 100))});
    auto cursor = t.scan();
    ASSERT_TRUE(cursor->next());
    db->rollback();
    std::set<jet::RowId> seen = {cursor->rowId()};
    try {
        while (cursor->next()) {
            EXPECT_TRUE(seen.insert(cursor->rowId()).second);
            EXPECT_TRUE(wellFormed(cursor->values()));
        }
    } catch (const jet::Error& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_GE(seen.size(), 20u);
}

}  // namespace
