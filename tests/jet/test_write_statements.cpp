// The pager's statement buffer: nothing reaches the file before the outermost commit, an
// inner statement rolls back to its savepoint, appended pages vanish with a rollback, and
// the bounded cache still returns the right pages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pager.h"
#include "testutil.h"

namespace {

constexpr uint32_t kSize = 4096;

std::string makeFile(const std::string& dir, int pages) {
    std::string path = dir + "/pages.bin";
    std::ofstream out(path, std::ios::binary);
    for (int p = 0; p < pages; ++p) {
        std::string page(kSize, char(p));
        out.write(page.data(), kSize);
    }
    return path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

jet::PageBuf filled(uint8_t v) { return jet::PageBuf(kSize, v); }

TEST(Statements, NestedStatementsAndRollback) {
    std::string path = makeFile(jettest::scratchDir(), 8);
    std::string before = readAll(path);
    jet::Pager pager(path, true);
    pager.setPageSize(kSize);

    pager.beginStatement();
    pager.write(3, filled(0xAA));
    pager.beginStatement();  // savepoint
    pager.write(4, filled(0xBB));
    uint32_t added = pager.appendPage();
    EXPECT_EQ(added, 8u);
    EXPECT_EQ(pager.pageCount(), 9u);
    EXPECT_EQ((*pager.page(4))[0], 0xBB);
    pager.rollbackStatement();  // drops page 4's change and the appended page
    EXPECT_EQ(pager.pageCount(), 8u);
    EXPECT_EQ((*pager.page(4))[0], 4);
    EXPECT_EQ((*pager.page(3))[0], 0xAA);
    EXPECT_EQ(readAll(path), before);  // nothing written yet
    pager.commitStatement();

    std::string after = readAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(3 * kSize, kSize), std::string(kSize, char(0xAA)));
    EXPECT_EQ(after.substr(0, 3 * kSize), before.substr(0, 3 * kSize));
    EXPECT_EQ(after.substr(4 * kSize), before.substr(4 * kSize));

    // Writes outside a statement or the file are refused.
    EXPECT_THROW(pager.write(1, filled(1)), jet::Error);
    EXPECT_THROW(pager.page(8), jet::Error);
}

// A savepoint that ends in a commit hands what it can undo to the one around it: rolling
// that one back then undoes the inner writes too, and only back to its own start.
TEST(Statements, NestedSavepointsUndoToTheirOwnStart) {
    std::string path = makeFile(jettest::scratchDir(), 8);
    std::string before = readAll(path);
    jet::Pager pager(path, true);
    pager.setPageSize(kSize);

    pager.beginStatement();
    pager.write(3, filled(0xA1));
    pager.beginStatement();       // middle
    pager.write(3, filled(0xB2));  // again, over the outer statement's version
    pager.write(5, filled(0xC3));
    pager.beginStatement();       // inner
    pager.write(5, filled(0xD4));
    pager.write(pager.appendPage(), filled(0xE5));
    pager.commitStatement();  // inner into middle
    EXPECT_EQ((*pager.page(5))[0], 0xD4);
    EXPECT_EQ(pager.pageCount(), 9u);
    pager.rollbackStatement();  // middle: its own and the inner writes go
    EXPECT_EQ((*pager.page(3))[0], 0xA1);
    EXPECT_EQ((*pager.page(5))[0], 5);
    EXPECT_EQ(pager.pageCount(), 8u);
    pager.beginStatement();  // a later savepoint still undoes to the outer state
    pager.write(3, filled(0xF6));
    pager.rollbackStatement();
    EXPECT_EQ((*pager.page(3))[0], 0xA1);
    pager.commitStatement();

    std::string after = readAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(3 * kSize, kSize), std::string(kSize, char(0xA1)));
    EXPECT_EQ(after.substr(4 * kSize), before.substr(4 * kSize));
}

TEST(Statements, AppendedPagesReachTheFileOnCommit) {
    std::string path = makeFile(jettest::scratchDir(), 2);
    {
        jet::Pager pager(path, true);
        pager.setPageSize(kSize);
        pager.beginStatement();
        uint32_t pg = pager.appendPage();
        pager.write(pg, filled(0x5A));
        pager.commitStatement();
    }
    std::string after = readAll(path);
    ASSERT_EQ(after.size(), 3 * kSize);
    EXPECT_EQ(after.substr(2 * kSize), std::string(kSize, char(0x5A)));
}

TEST(Statements, BoundedCacheReturnsTheRightPages) {
    std::string path = makeFile(jettest::scratchDir(), 64);
    jet::Pager pager(path, false);
    pager.setPageSize(kSize);
    pager.setCacheLimit(4);
    for (int round = 0; round < 3; ++round)
        for (uint32_t p = 0; p < 64; p += 1 + uint32_t(round)) EXPECT_EQ((*pager.page(p))[kSize - 1], uint8_t(p)) << p;
    EXPECT_THROW(jet::Pager(path + ".missing", false), jet::Error);
}

}  // namespace
