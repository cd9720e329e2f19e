// Index B-tree maintenance over pages held in memory: random inserts and removals checked
// against a model, splits to three levels, root page stability, page release, decoded pages
// kept across trees and changes made behind their back.
#include "btree.h"
#include "indexkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace jet;

namespace {

// Pages as immutable shared buffers, replaced on write, as the pager holds them: a copy of
// a MemPages is a snapshot that can be put back (a rollback).
class MemPages : public PageIO {
public:
    using Buf = std::shared_ptr<const std::vector<uint8_t>>;
    explicit MemPages(uint32_t pageSize) : size_(pageSize) {}
    uint32_t pageSize() const override { return size_; }
    void read(uint32_t pgno, std::vector<uint8_t>& out) override { out = *share(pgno); }
    Buf share(uint32_t pgno) override {
        auto it = pages_.find(pgno);
        if (it == pages_.end()) throw Error(Errc::Corrupt, "page " + std::to_string(pgno) + " outside the file");
        return it->second;
    }
    void write(uint32_t pgno, const std::vector<uint8_t>& data) override {
        ASSERT_EQ(data.size(), size_);
        ASSERT_TRUE(pages_.count(pgno)) << "write to unallocated page " << pgno;
        pages_[pgno] = std::make_shared<const std::vector<uint8_t>>(data);
    }
    uint32_t allocate() override {
        uint32_t pg = next_++;
        pages_[pg] = std::make_shared<const std::vector<uint8_t>>(size_, 0);
        owned.insert(pg);
        return pg;
    }
    void release(uint32_t pgno) override {
        ASSERT_TRUE(owned.count(pgno)) << "release of a page not owned: " << pgno;
        owned.erase(pgno);
        pages_.erase(pgno);
    }
    std::set<uint32_t> owned;

private:
    uint32_t size_;
    uint32_t next_ = 10;
    std::map<uint32_t, Buf> pages_;
};

struct Tree {
    Tree(Format f, uint32_t pageSize) : io(pageSize) {
        root = io.allocate();
        io.write(root, IndexTree::emptyLeaf(f, pageSize, 7));
        tree = std::make_unique<IndexTree>(io, f, 7, root);
    }
    MemPages io;
    uint32_t root = 0;
    std::unique_ptr<IndexTree> tree;
};

using Model = std::multiset<std::pair<std::string, RowId>>;

std::string longKey(uint32_t n) {
    Column c;
    c.type = Type::Long;
    return encodeColumnSegment(c, Value::integer(int64_t(n % 5000) - 2500), true, Format::Jet4);
}

// Variable-length text keys: a shared head makes prefix compression matter.
std::string textKey(uint32_t n) {
    Column c;
    c.type = Type::Text;
    c.name = "name";
    std::string s = "member " + std::to_string(n % 3000) + std::string(n % 17, 'x');
    return encodeColumnSegment(c, Value::text(s), true, Format::Jet4);
}

void expectMatches(IndexTree& t, const Model& model, const std::set<uint32_t>& owned) {
    std::vector<std::string> problems = t.check(&owned);
    ASSERT_TRUE(problems.empty()) << problems.front() << " (" << problems.size() << " problems)";
    std::vector<std::pair<std::string, RowId>> seen;
    t.forEach([&](const std::string& k, RowId r) { seen.push_back({k, r}); });
    ASSERT_EQ(seen.size(), model.size());
    // forEach runs in entry order: key bytes, then the big-endian row pointer.
    auto entryLess = [](const std::pair<std::string, RowId>& a, const std::pair<std::string, RowId>& b) {
        return indexEntry(a.first, a.second) < indexEntry(b.first, b.second);
    };
    std::vector<std::pair<std::string, RowId>> want(model.begin(), model.end());
    std::sort(want.begin(), want.end(), entryLess);
    EXPECT_TRUE(seen == want);
    std::vector<uint32_t> pages = t.pages();
    EXPECT_EQ(std::set<uint32_t>(pages.begin(), pages.end()), owned) << "pages leaked or lost";
}

void expectFind(IndexTree& t, const Model& model, const std::string& key) {
    std::vector<RowId> got = t.find(key);
    std::vector<RowId> want;
    for (auto it = model.lower_bound({key, 0}); it != model.end() && it->first == key; ++it) want.push_back(it->second);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(t.containsKey(key), !want.empty());
}

// Levels of the tree, down its leftmost path (first entry's child page on every level).
int depthOf(MemPages& io, uint32_t root, Format f) {
    size_t bitmap = f == Format::Jet3 ? 22 : 27, first = f == Format::Jet3 ? 0xF8 : 0x1E0;
    int depth = 1;
    std::vector<uint8_t> p;
    io.read(root, p);
    while (p[0] == 0x03) {
        ++depth;
        size_t end = 0;
        while (!(p[bitmap + end / 8] & (1u << (end % 8)))) ++end;
        size_t at = first + end - 4;
        io.read(uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3], p);
    }
    return depth;
}

// Long text keys (about 150 bytes) so that a few thousand entries need three levels.
std::string wideKey(uint32_t n) {
    Column c;
    c.type = Type::Text;
    c.name = "note";
    std::string s = std::to_string(n % 100000) + std::string(140, 'q');
    return encodeColumnSegment(c, Value::text(s), true, Format::Jet4);
}

void randomWorkload(Format f, uint32_t pageSize, std::string (*keyOf)(uint32_t), int count, int minDepth) {
    Tree t(f, pageSize);
    Model model;
    std::mt19937 rng(12345);
    std::vector<std::pair<std::string, RowId>> items;
    for (int i = 0; i < count; ++i) {
        uint32_t n = rng();
        RowId row = RowId((100 + n % 4000) << 8 | (n >> 20) % 200);
        items.push_back({keyOf(n), row});
    }
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::shuffle(items.begin(), items.end(), rng);
    for (size_t i = 0; i < items.size(); ++i) {
        t.tree->insert(items[i].first, items[i].second);
        model.insert(items[i]);
        if (i % 1000 == 999) expectMatches(*t.tree, model, t.io.owned);
    }
    expectMatches(*t.tree, model, t.io.owned);
    EXPECT_GE(depthOf(t.io, t.root, f), minDepth);
    for (int i = 0; i < 200; ++i) expectFind(*t.tree, model, items[size_t(i) * 7 % items.size()].first);
    for (int i = 0; i < 5; ++i) {
        const auto& [key, row] = items[size_t(i) * 13 % items.size()];
        std::vector<std::string> keys = t.tree->keysOfRow(row);
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end());
    }
    expectFind(*t.tree, model, keyOf(999999));

    // Remove in another random order, checking every phase; then empty the tree.
    std::shuffle(items.begin(), items.end(), rng);
    for (size_t i = 0; i < items.size(); ++i) {
        t.tree->remove(items[i].first, items[i].second);
        model.erase(model.find(items[i]));
        if (i % 1000 == 999) {
            expectMatches(*t.tree, model, t.io.owned);
            expectFind(*t.tree, model, items[(i + 1) % items.size()].first);
        }
    }
    expectMatches(*t.tree, model, t.io.owned);
    EXPECT_EQ(t.io.owned, std::set<uint32_t>{t.root}) << "emptied pages must be released";
    std::vector<uint8_t> root;
    t.io.read(t.root, root);
    EXPECT_EQ(root, IndexTree::emptyLeaf(f, pageSize, 7));
}

}  // namespace

TEST(IndexTree, EmptyLeafLayout) {
    std::vector<uint8_t> p = IndexTree::emptyLeaf(Format::Jet4, 4096, 0x1234);
    EXPECT_EQ(p[0], 0x04);
    EXPECT_EQ(p[1], 0x01);
    EXPECT_EQ(p[2] | p[3] << 8, 3616);
    EXPECT_EQ(p[4] | p[5] << 8, 0x1234);
    std::vector<uint8_t> j3 = IndexTree::emptyLeaf(Format::Jet3, 2048, 5);
    EXPECT_EQ(j3[2] | j3[3] << 8, 1800);
}

TEST(IndexTree, RandomInsertRemoveLongKeys) { randomWorkload(Format::Jet4, 4096, longKey, 30000, 2); }

TEST(IndexTree, RandomInsertRemoveThreeLevels) { randomWorkload(Format::Jet4, 4096, wideKey, 6000, 3); }

// Keys of about 850 bytes: four to a page, so a thousand entries make a deep tree whose
// intermediate levels span several parents.
std::string hugeKey(uint32_t n) {
    n %= 100000;
    std::string k = "\x7F";
    for (int i = 3; i >= 0; --i) k += char(n >> (8 * i));
    return k + std::string(850, 'k');
}

TEST(IndexTree, RandomInsertRemoveDeepTree) { randomWorkload(Format::Jet4, 4096, hugeKey, 1500, 5); }

TEST(IndexTree, RandomInsertRemoveTextKeys) { randomWorkload(Format::Jet4, 4096, textKey, 20000, 2); }

TEST(IndexTree, RandomInsertRemoveJet3Pages) { randomWorkload(Format::Jet3, 2048, textKey, 8000, 3); }

TEST(IndexTree, EntryBytesAndRootStaysPut) {
    Tree t(Format::Jet4, 4096);
    Column c;
    c.type = Type::Long;
    std::string key = encodeColumnSegment(c, Value::integer(0), true, Format::Jet4);
    t.tree->insert(key, RowId(0x012345 << 8 | 0x07));
    std::vector<uint8_t> p;
    t.io.read(t.root, p);
    // Key, then the row pointer: big-endian 3-byte page and row byte; bitmap marks the end.
    std::vector<uint8_t> entry(p.begin() + 0x1E0, p.begin() + 0x1E0 + 9);
    EXPECT_EQ(entry, (std::vector<uint8_t>{0x7F, 0x80, 0, 0, 0, 0x01, 0x23, 0x45, 0x07}));
    EXPECT_EQ(p[27 + 1], 0x02);  // bit 9
    EXPECT_EQ(p[2] | p[3] << 8, 3616 - 9);
    for (uint32_t i = 1; i < 3000; ++i) t.tree->insert(key, RowId(i << 8));
    EXPECT_EQ(t.tree->rootPage(), t.root);
    t.io.read(t.root, p);
    EXPECT_EQ(p[0], 0x03) << "root became an intermediate page in place";
    EXPECT_EQ(t.tree->find(key).size(), 3000u);
    EXPECT_TRUE(t.tree->check().empty());
}

TEST(IndexTree, RefusesDuplicatesMissingEntriesAndOversizedKeys) {
    Tree t(Format::Jet4, 4096);
    t.tree->insert(std::string("\x7F\x80\x00\x00\x01", 5), 0x100);
    try {
        t.tree->insert(std::string("\x7F\x80\x00\x00\x01", 5), 0x100);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::Corrupt);
    }
    try {
        t.tree->remove(std::string("\x7F\x80\x00\x00\x02", 5), 0x100);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::Corrupt);
    }
    try {
        t.tree->insert(std::string(2000, 'a'), 0x100);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::Constraint);
    }
    EXPECT_TRUE(t.tree->check().empty());
}

TEST(IndexTree, CheckReportsDamage) {
    Tree t(Format::Jet4, 4096);
    for (uint32_t i = 0; i < 2000; ++i) t.tree->insert(longKey(i * 7919), RowId((i + 1) << 8));
    ASSERT_TRUE(t.tree->check().empty());
    std::vector<uint8_t> root;
    t.io.read(t.root, root);
    // The first leaf: child page of the root's first entry (5-byte key, row pointer, page).
    uint32_t leaf = uint32_t(root[0x1E0 + 9]) << 24 | uint32_t(root[0x1E0 + 10]) << 16 |
                    uint32_t(root[0x1E0 + 11]) << 8 | uint32_t(root[0x1E0 + 12]);

    std::vector<uint8_t> p;
    t.io.read(leaf, p);
    std::vector<uint8_t> saved = p;
    p[2] ^= 1;  // free space field
    t.io.write(leaf, p);
    EXPECT_FALSE(t.tree->check().empty());

    p = saved;
    p[0x1E0 + 1] = 0xFF;  // first entry now sorts after its neighbours
    t.io.write(leaf, p);
    EXPECT_FALSE(t.tree->check().empty());

    p = saved;
    p[12] ^= 0x01;  // previous-page link
    t.io.write(leaf, p);
    EXPECT_FALSE(t.tree->check().empty());

    t.io.write(leaf, saved);
    std::set<uint32_t> partial = t.io.owned;
    partial.erase(leaf);
    EXPECT_FALSE(t.tree->check(&partial).empty());
    EXPECT_TRUE(t.tree->check(&t.io.owned).empty());
}

TEST(IndexTree, ClearFreesEverythingButTheRoot) {
    Tree t(Format::Jet4, 4096);
    for (uint32_t i = 0; i < 5000; ++i) t.tree->insert(textKey(i), RowId((i + 1) << 8));
    ASSERT_GT(t.io.owned.size(), 3u);
    t.tree->clear();
    EXPECT_EQ(t.io.owned, std::set<uint32_t>{t.root});
    EXPECT_TRUE(t.tree->check().empty());
    t.tree->insert(textKey(1), 0x100);
    EXPECT_EQ(t.tree->find(textKey(1)), std::vector<RowId>{0x100});
}

// Damaged pages give Error(Corrupt) or checker problems, never a crash or a hang.
TEST(IndexTree, DamagedPagesNeverCrash) {
    Tree base(Format::Jet4, 4096);
    for (uint32_t i = 0; i < 1500; ++i) base.tree->insert(textKey(i * 31), RowId((i + 1) << 8));
    std::vector<uint32_t> pages(base.io.owned.begin(), base.io.owned.end());
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        MemPages io = base.io;
        IndexTree tree(io, Format::Jet4, 7, base.root);
        for (int hit = 0; hit < 1 + round % 4; ++hit) {
            uint32_t pg = pages[rng() % pages.size()];
            std::vector<uint8_t> p;
            io.read(pg, p);
            size_t at = round % 3 == 0 ? rng() % 0x1E0 : rng() % p.size();  // header/bitmap or anywhere
            p[at] = uint8_t(rng());
            io.write(pg, p);
        }
        tree.check(&io.owned);
        try {
            size_t n = 0;
            tree.forEach([&](const std::string&, RowId) { ++n; });
            tree.find(textKey(62));
            tree.insert(textKey(7), 0x7700);
            tree.remove(textKey(31), 0x200);
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::Corrupt) << e.what();
        }
    }
}

// Ascending keys (AutoNumber order) fill their pages instead of leaving them half empty.
TEST(IndexTree, SequentialInsertsFillPages) {
    Tree t(Format::Jet4, 4096);
    Column c;
    c.type = Type::Long;
    Model model;
    for (int i = 1; i <= 20000; ++i) {
        std::string k = encodeColumnSegment(c, Value::integer(i), true, Format::Jet4);
        t.tree->insert(k, RowId((100 + i / 50) << 8 | i % 50));
        model.insert({k, RowId((100 + i / 50) << 8 | i % 50)});
    }
    expectMatches(*t.tree, model, t.io.owned);
    // 9-byte entries, 401 to a leaf: 50 leaves and one root.
    EXPECT_LE(t.io.owned.size(), 53u);
}

// Trees sharing one cache (a table's indexes over statements) see every change made behind
// the cache's back: pages put back as they were (a rollback) and entries written by a tree
// with its own cache (another process). Ascending keys take the append path, text keys the
// general one.
TEST(IndexTree, SharedCacheFollowsPagesChangedBehindIt) {
    Tree t(Format::Jet4, 4096);
    IndexCache cache;
    Model model;
    std::mt19937 rng(4242);
    uint32_t next = 0;
    auto change = [&](IndexTree& tree, int count) {
        for (int i = 0; i < count; ++i) {
            uint32_t n = rng();
            if (n % 5 == 0 && !model.empty()) {
                auto it = std::next(model.begin(), long(n % model.size()));
                tree.remove(it->first, it->second);
                model.erase(it);
                continue;
            }
            std::string key = n % 2 ? longKey(next) : textKey(n);
            RowId row = RowId((100 + next / 100) << 8 | next % 100);
            ++next;
            tree.insert(key, row);
            model.insert({key, row});
        }
    };
    auto shared = [&] { return std::make_unique<IndexTree>(t.io, Format::Jet4, 7, t.root, &cache); };
    change(*shared(), 3000);
    MemPages saved = t.io;
    Model savedModel = model;
    change(*shared(), 2500);
    EXPECT_GT(cache.size(), 0u);

    t.io = saved;  // the statement is rolled back
    model = savedModel;
    auto a = shared();
    expectMatches(*a, model, t.io.owned);
    change(*a, 1500);
    expectMatches(*shared(), model, t.io.owned);

    IndexTree other(t.io, Format::Jet4, 7, t.root);
    change(other, 1500);
    change(*shared(), 1500);
    expectMatches(*shared(), model, t.io.owned);
    for (int i = 0; i < 50; ++i) {
        const auto& [key, row] = *std::next(model.begin(), long(rng() % model.size()));
        expectFind(*shared(), model, key);
        (void)row;
    }
}

// An append by another tree changes only the last leaf (the root stores no separator for its
// tail child); the cached root must not keep the old last entry as that child's separator,
// which becomes a stored separator once the other children are gone.
TEST(IndexTree, SharedCacheAfterAnotherTreeAppended) {
    Tree t(Format::Jet4, 4096);
    IndexCache cache;
    Model model;
    Column c;
    c.type = Type::Long;
    auto key = [&](int i) { return encodeColumnSegment(c, Value::integer(i), true, Format::Jet4); };
    IndexTree a(t.io, Format::Jet4, 7, t.root, &cache);
    for (int i = 1; i <= 1000; ++i) {
        a.insert(key(i), RowId(0x100 + i));
        model.insert({key(i), RowId(0x100 + i)});
    }
    IndexTree(t.io, Format::Jet4, 7, t.root).insert(key(1001), 0x100 + 1001);
    model.insert({key(1001), 0x100 + 1001});
    for (int i = 1; i <= 900; ++i) {
        a.remove(key(i), RowId(0x100 + i));
        model.erase({key(i), RowId(0x100 + i)});
    }
    expectMatches(a, model, t.io.owned);
}
