// Every index of every Access-written fixture: the tree passes the checker, and the keys
// this engine computes for the table's rows are exactly the entries Access stored.
#include "btree.h"
#include "engine.h"
#include "indexkey.h"
#include "valuetext.h"
#include "testutil.h"
#include "usagemap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace jet;

namespace {

// The test looks at the whole path, so the directory in front of the file name does not matter.
std::string passwordFor(const std::string& file) {
    return file.find("password-is-password") != std::string::npos ? "password" : "";
}

// Sums over all files, checked after the last one. textEntries counts all entries of an index with
// at least one Text or Memo column, and jet3TextEntries is the part of those from Jet 3 files.
struct Totals {
    size_t indexes = 0, entries = 0, textEntries = 0, jet3TextEntries = 0, unencodable = 0;
};

// Compares Access's entries of one index with the keys computed from the rows.
void compareIndex(TableImpl& table, const RealIndex& ri, size_t number, Format format, IndexTree& tree,
                  Totals& totals) {
    // Builds two lists of entry bytes, want from the table's rows and got from the tree, and
    // requires them to be equal after sorting. A failed ASSERT returns from this function alone,
    // so the caller goes on to the next index.
    const TableDef& def = table.def();
    bool hasText = false;
    for (const IndexColumn& ic : ri.columns)
        for (const Column& c : def.columns)
            if (c.number == ic.columnNumber && (c.type == Type::Text || c.type == Type::Memo)) hasText = true;

    std::vector<std::string> want;
    std::set<RowId> skipped;
    auto cursor = table.scan();
    while (cursor->next()) {
        const std::vector<Value>& row = cursor->values();
        // An index that ignores nulls holds no entry for a row whose key columns are all null.
        // Expecting one would make want longer than got.
        if (ri.ignoreNulls() && indexKeyAllNull(def, ri, row)) continue;
        try {
            // The row id is part of the compared bytes, so rows with equal keys stay distinct and
            // a right key pointing to the wrong row is caught.
            want.push_back(indexEntry(encodeIndexKey(def, ri, row, format), cursor->rowId()));
        } catch (const Error& e) {
            ASSERT_EQ(e.code(), Errc::Unencodable) << e.what();
            // The row's stored entry must be left out of got as well. With 10 rows and one
            // unencodable key, both lists then hold 9 entries.
            skipped.insert(cursor->rowId());
        }
    }
    std::vector<std::string> got;
    tree.forEach([&](const std::string& key, RowId row) {
        if (!skipped.count(row)) got.push_back(indexEntry(key, row));
    });
    // A scan yields rows in table order, not key order, so both sides are sorted. Entry order
    // inside the tree is therefore not tested here but left to tree.check().
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    std::string where = def.name + " index " + std::to_string(number);
    // Must be fatal: the loop below indexes want up to got.size().
    ASSERT_EQ(got.size(), want.size()) << where << ": entry count";
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(hexLower(got[i]), hexLower(want[i])) << where << ": entry " << i;
    ++totals.indexes;
    totals.entries += got.size();
    if (hasText) totals.textEntries += got.size();
    if (hasText && format == Format::Jet3) totals.jet3TextEntries += got.size();
    totals.unencodable += skipped.size();
}

}  // namespace

TEST(IndexFixtures, EveryIndexChecksCleanAndMatchesTheRows) {
    std::vector<std::string> files = jettest::fixtureFiles();
    if (files.empty()) GTEST_SKIP() << "no fixtures";
    Totals totals;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        OpenOptions o;
        o.readOnly = true;
        o.password = passwordFor(file);
        std::unique_ptr<DatabaseImpl> db = DatabaseImpl::openFile(file, o);
        Pager& pager = db->pager();
        for (const CatalogEntry& e : db->catalog()) {
            TableImpl* t = db->tableAtPage(e.tdefPage);
            // Catalog entries without a table behind them give null and are skipped.
            if (!t) continue;
            const TableDef& def = t->def();
            for (size_t k = 0; k < def.realIndexes.size(); ++k) {
                const RealIndex& ri = def.realIndexes[k];
                IndexPages io(*db, ri.usageMap);
                IndexTree tree(io, db->format(), def.tdefPage, ri.rootPage);
                std::vector<uint32_t> map = readUsageMap(pager, ri.usageMap, pager.pageCount());
                std::set<uint32_t> mapSet(map.begin(), map.end());
                // Passing the usage map lets the checker compare the pages the tree reaches with
                // the pages recorded for this index.
                std::vector<std::string> problems = tree.check(&mapSet);
                // The message is evaluated just on failure, so front() is not called on an empty
                // vector.
                EXPECT_TRUE(problems.empty()) << def.name << " index " << k << ": " << problems.front();
                compareIndex(*t, ri, k, db->format(), tree, totals);
            }
        }
    }
    // The fixtures hold a few hundred catalog and user entries, many of them text.
    EXPECT_GT(totals.entries, 1000u);
    // Skipped rows do not count as entries. If all text keys were refused as unencodable, the
    // comparisons would still pass, but this total would be 0.
    EXPECT_GT(totals.textEntries, 200u);
    EXPECT_GT(totals.jet3TextEntries, 20u) << "General 97 keys of the Jet 3 sample";
    std::printf("indexes %zu, entries %zu (text %zu), rows with unencodable keys %zu\n", totals.indexes,
                totals.entries, totals.textEntries, totals.unencodable);
}

// Growing and shrinking an Access-written tree (a descending Long index whose leaf Access
// filled with a shared prefix) keeps it sound, in the file and after reopening it.
TEST(IndexFixtures, AccessWrittenTreeGrowsAndShrinks) {
    std::string src = jettest::fixturePath("jet4-compound-index.mdb");
    if (src.empty()) GTEST_SKIP() << "no fixtures";
    std::string file = jettest::copyFile(src, jettest::scratchDir());
    Column id;
    id.type = Type::Long;
    auto keyOf = [&](int64_t n) { return encodeColumnSegment(id, Value::integer(n), false, Format::Jet4); };
    // Opens the file anew on each call, so a phase sees what the phase before it left on disk and
    // not state kept in memory.
    auto withTree = [&](const std::function<void(DatabaseImpl&, IndexTree&, std::set<uint32_t>&)>& fn) {
        std::unique_ptr<DatabaseImpl> db = DatabaseImpl::openFile(file, {});
        TableImpl* t = db->findAnyTable("Table1");
        ASSERT_NE(t, nullptr);
        const RealIndex& ri = t->def().realIndexes.at(0);
        IndexPages io(*db, ri.usageMap);
        IndexTree tree(io, Format::Jet4, t->def().tdefPage, ri.rootPage);
        StatementScope st(*db);
        std::set<uint32_t> map;
        // The map is read before fn runs and is not refreshed, so a phase has to call check(&map)
        // before it changes the tree.
        for (uint32_t pg : readUsageMap(db->pager(), ri.usageMap, db->pager().pageCount())) map.insert(pg);
        fn(*db, tree, map);
        st.commit();
    };
    // Lives outside the phases: the first one fills it, the second removes these entries and the
    // third looks one of them up.
    std::vector<std::pair<std::string, RowId>> original;
    withTree([&](DatabaseImpl&, IndexTree& tree, std::set<uint32_t>& map) {
        ASSERT_TRUE(tree.check(&map).empty());
        tree.forEach([&](const std::string& k, RowId r) { original.push_back({k, r}); });
        ASSERT_EQ(original.size(), 512u);
        // 7 and 3000 share no factor, so i * 7 % 3000 takes each value from 0 to 2999 once, in
        // scattered order: i = 1 gives key 100007, i = 429 gives 100003. The row id is also
        // unique: i = 51 gives page 201, row 1.
        for (int i = 0; i < 3000; ++i) tree.insert(keyOf(100000 + i * 7 % 3000), RowId((200 + i % 50) << 8 | i / 50));
    });
    withTree([&](DatabaseImpl& db, IndexTree& tree, std::set<uint32_t>& map) {
        std::vector<std::string> problems = tree.check(&map);
        ASSERT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(tree.find(keyOf(100007)).size(), 1u);
        for (const auto& [k, r] : original) tree.remove(k, r);
        // A removal needs the exact key and row id, so both formulas must stay the same as in the
        // insert phase. Even i gives even keys, which leaves the odd ones.
        for (int i = 0; i < 3000; i += 2) tree.remove(keyOf(100000 + i * 7 % 3000), RowId((200 + i % 50) << 8 | i / 50));
        (void)db;
    });
    withTree([&](DatabaseImpl&, IndexTree& tree, std::set<uint32_t>& map) {
        std::vector<std::string> problems = tree.check(&map);
        ASSERT_TRUE(problems.empty()) << problems.front();
        size_t n = 0;
        tree.forEach([&](const std::string&, RowId) { ++n; });
        // 512 original entries plus 3000 inserted, less the 512 originals and 1500 of the new
        // ones.
        EXPECT_EQ(n, 1500u);
        EXPECT_TRUE(tree.find(original.front().first).empty());
    });
}
