// The checker on rows whose index keys the engine cannot compute (text Access sorted with
// weights the engine does not know): such a row must still have exactly one entry.
#include <gtest/gtest.h>

#include "btree.h"
#include "check.h"
#include "engine.h"
#include "indexkey.h"
#include "testutil.h"

namespace {

using jet::Value;

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
}

TEST(CheckUnknownKeys, MissingAndExtraEntriesAreFound) {
    std::string src = jettest::fixturePath("jet4-unicode-compression.mdb");
    if (src.empty()) GTEST_SKIP();
    struct Case {
        const char* name;
        bool remove;  // else a second entry is added
        const char* finding;
    } cases[] = {{"missing", true, "is missing from index"}, {"extra", false, "has an extra entry for row"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = jettest::copyFile(src, jettest::scratchDir(), std::string(c.name) + ".mdb");
        auto db = jet::DatabaseImpl::openFile(file, {"", false});
        ASSERT_EQ(joined(jet::checkDatabase(*db)), "");
        auto& t = dynamic_cast<jet::TableImpl&>(db->table("Table"));
        int text = t.def().columnIndex("Unicode");
        jet::RowId row = 0;
        for (auto cur = t.scan(); cur->next();)
            if (cur->values()[size_t(text)].s == "漢字仮名交じり文") row = cur->rowId();
        ASSERT_NE(row, 0u);
        // The index on the text column, and the row's entry in it.
        for (const auto& ri : t.def().realIndexes) {
            if (ri.columns.size() != 1 || ri.columns[0].columnNumber != t.def().columns[size_t(text)].number) continue;
            std::vector<Value> values;
            ASSERT_TRUE(t.read(row, values));
            EXPECT_THROW(jet::encodeIndexKey(t.def(), ri, values, db->format()), jet::Error);
            jet::IndexPages io(*db, ri.usageMap);
            jet::IndexTree tree(io, db->format(), t.def().tdefPage, ri.rootPage);
            std::string key;
            tree.forEach([&](const std::string& k, jet::RowId r) {
                if (r == row) key = k;
            });
            ASSERT_FALSE(key.empty());
            jet::StatementScope s(*db);
            if (c.remove)
                tree.remove(key, row);
            else
                tree.insert(key + "x", row);
            s.commit();
        }
        EXPECT_NE(joined(jet::checkDatabase(*db)).find(c.finding), std::string::npos) << joined(jet::checkDatabase(*db));
    }
}

}  // namespace
