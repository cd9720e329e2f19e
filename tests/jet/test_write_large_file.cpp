// A file that outgrows the global page map on page 1 stays writable: pages past the map's
// window count as in use, rows beyond it insert, update and delete, and every reader and the
// checker agree with the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "engine.h"
#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

constexpr uint32_t kPageSize = 4096;

uint32_t get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<unsigned char> readPage(const std::string& file, uint32_t pg) {
    std::vector<unsigned char> buf(kPageSize);
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(pg) * kPageSize);
    in.read(reinterpret_cast<char*>(buf.data()), kPageSize);
    return buf;
}

void writePage(const std::string& file, uint32_t pg, const std::vector<unsigned char>& buf) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(pg) * kPageSize);
    out.write(reinterpret_cast<const char*>(buf.data()), kPageSize);
}

// Where row 0 of page 1 (the inline global map) lives in the page: [start, end).
std::pair<uint32_t, uint32_t> globalMapRow(const std::vector<unsigned char>& page1) {
    return {uint32_t(page1[14] | page1[15] << 8) & 0x1FFF, kPageSize};
}

// First page past the inline global map's window.
uint32_t windowEnd(const std::string& file) {
    auto p = readPage(file, 1);
    auto [s, e] = globalMapRow(p);
    EXPECT_EQ(p[s], 0) << "inline global map";
    return get32(&p[s + 1]) + (e - s - 5) * 8;
}

uint32_t pageCount(jet::Database& db) { return dynamic_cast<jet::DatabaseImpl&>(db).pager().pageCount(); }

void expectSound(const std::string& file) {
    auto r = jettest::run({jettest::jetTool(), "check", file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

void expectRowCountEverywhere(const std::string& file, const std::string& table, size_t rows) {
    if (jettest::haveCommand("mdb-export")) {
        EXPECT_EQ(jettest::mdbExport(file, table).size(), rows + 1);  // header line
    }
    if (!jettest::witnessDir().empty() && jettest::haveCommand("node")) {
        EXPECT_EQ(jettest::witnessDump(file, table).size(), rows);
    }
}

jet::TableSpec smsSpec() {
    jet::TableSpec t;
    t.name = "SmsTable";
    jet::ColumnSpec id{"Id", jet::Type::Long};
    id.autoNumber = true;
    t.columns = {id, {"Mobile", jet::Type::Text, 20}, {"Content", jet::Type::Memo}};
    t.indexes = {{"PrimaryKey", {"Id"}, true, true}, {"Mobile", {"Mobile"}, false, false}};
    return t;
}

jet::TableSpec fillerSpec() {
    jet::TableSpec t;
    t.name = "Filler";
    t.columns = {{"N", jet::Type::Long}, {"Data", jet::Type::OLE}};
    return t;
}

std::vector<Value> sms(int i, size_t memoChars) {
    std::string memo;
    for (size_t k = 0; k < memoChars; ++k) memo += k % 2 ? "信" : "短";
    return {Value::null(), Value::text("138" + std::to_string(10000000 + i)), Value::text(memo)};
}

TEST(WriteLargeFile, RowsPastTheGlobalMapWindowInsertUpdateDeleteAndCheck) {
    std::string dir = jettest::scratchDir();
    std::string file = dir + "/big.mdb";
    jet::Database::create(file, "", {smsSpec(), fillerSpec()});
    std::vector<jet::RowId> fillers, smsRows;
    uint32_t window = 0, grownTo = 0;
    {
        auto db = jet::Database::open(file);
        jet::GroupedSync grouped(*db);
        jet::Table& filler = db->table("Filler");
        jet::Table& t = db->table("SmsTable");
        const std::string blob(1 << 20, '\x5A');
        // Grow until the inline map stops following the file, then a good way past it.
        for (int i = 0; i < 400; ++i) {
            fillers.push_back(filler.insert({Value::integer(i), Value::binary(blob)}));
            db->flush();
            window = windowEnd(file);
            if (pageCount(*db) > window + 2000) break;
        }
        ASSERT_GT(pageCount(*db), window + 2000) << "the map kept up with the file";
        // Rows, memos and index pages beyond the window.
        for (int i = 0; i < 300; ++i) smsRows.push_back(t.insert(sms(i, i % 3 ? 40 : 3000)));
        for (size_t i = 0; i < smsRows.size(); i += 3) t.update(smsRows[i], sms(int(i) + 5000, 6000));
        for (size_t i = 1; i < smsRows.size(); i += 4) t.remove(smsRows[i]);
        // Freed pages inside the window are reused, those past it stay allocated.
        for (size_t i = 0; i < fillers.size(); i += 2) filler.remove(fillers[i]);
        for (int i = 0; i < 50; ++i) smsRows.push_back(t.insert(sms(1000 + i, 2000)));
        grownTo = pageCount(*db);

        // Past the window, a page is appended and freed without a change to page 1, and the
        // freed page is not handed out again (it stays allocated).
        auto& impl = dynamic_cast<jet::DatabaseImpl&>(*db);
        jet::StatementScope st(impl);
        // Pages freed inside the window are handed out first; given back afterwards.
        std::vector<uint32_t> inside;
        uint32_t leaked = impl.allocatePage(0);
        for (; leaked < window && leaked != grownTo; leaked = impl.allocatePage(0)) inside.push_back(leaked);
        EXPECT_EQ(leaked, grownTo);
        const jet::PageBuf page1 = *impl.pager().page(1);
        impl.releasePage(leaked, 0);
        EXPECT_EQ(impl.allocatePage(0), leaked + 1);
        EXPECT_TRUE(*impl.pager().page(1) == page1);
        for (uint32_t pg : inside) impl.releasePage(pg, 0);
        st.commit();
    }
    EXPECT_EQ(windowEnd(file), window) << "the window stays where it was";
    EXPECT_GT(grownTo, window);
    expectSound(file);
    size_t live = 0;
    {
        auto db = jet::Database::open(file, {"", true});
        live = db->table("SmsTable").def().rowCount;
        EXPECT_EQ(live, 300u - 75u + 50u);
    }
    expectRowCountEverywhere(file, "SmsTable", live);
    if (jettest::haveCommand("mdb-export")) {
        EXPECT_EQ(jettest::mdbExport(file, "Filler").size(), fillers.size() / 2 + 1);
    }
}

// Inside the window the checker still sees a page that the map calls free while it is used.
TEST(WriteLargeFile, CheckerReportsAnOwnedPageMarkedFreeInsideTheWindow) {
    std::string dir = jettest::scratchDir();
    std::string file = dir + "/small.mdb";
    jet::Database::create(file, "", {smsSpec()});
    {
        auto db = jet::Database::open(file);
        db->table("SmsTable").insert(sms(1, 10));
    }
    expectSound(file);
    auto p = readPage(file, 1);
    auto [s, e] = globalMapRow(p);
    p[s + 5] |= 0x04;  // page 2: the first catalog page
    writePage(file, 1, p);
    auto r = jettest::run({jettest::jetTool(), "check", file});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("page 2 "), std::string::npos) << r.out << r.err;
}

// Bits of the page set in a usage bitmap (from byte `from` on), standing for pages 0, 1, ...
size_t countSetBits(const std::vector<unsigned char>& page, uint32_t from, uint32_t pages) {
    size_t n = 0;
    for (uint32_t k = 0; k < pages; ++k) n += (page[from + k / 8] >> (k % 8)) & 1;
    return n;
}

// A global map of the reference type (as other writers leave it): its one bitmap page is read
// and kept up to date, and the pages it calls free are reused.
TEST(WriteLargeFile, ReferenceGlobalMapIsReadAndUpdated) {
    std::string dir = jettest::scratchDir();
    std::string file = dir + "/ref.mdb";
    jet::Database::create(file, "", {smsSpec()});
    uint32_t count = 0;
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("SmsTable");
        std::vector<jet::RowId> ids;
        for (int i = 0; i < 20; ++i) ids.push_back(t.insert(sms(i, 5000)));
        for (size_t i = 0; i < ids.size(); i += 2) t.remove(ids[i]);
        count = pageCount(*db);
    }
    // Three zero pages follow, free, then the bitmap page: the inline bits for the pages of the
    // file, "free" for the three and past the end of the file.
    auto p1 = readPage(file, 1);
    auto [s, e] = globalMapRow(p1);
    ASSERT_EQ(get32(&p1[s + 1]), 0u);
    const uint32_t bitmapPage = count + 3;
    std::vector<unsigned char> bitmap(kPageSize, 0);
    bitmap[0] = 0x05;
    bitmap[1] = 0x01;
    const uint32_t inlineBits = (e - s - 5) * 8;
    for (uint32_t k = 0; k < (kPageSize - 4) * 8; ++k) {
        bool inlineFree = k < inlineBits && ((p1[s + 5 + k / 8] >> (k % 8)) & 1);
        bool isFree = k < count ? inlineFree : k != bitmapPage;
        if (isFree) bitmap[4 + k / 8] |= uint8_t(1u << (k % 8));
    }
    size_t freedInFile = 0;  // pages of the deleted rows' memos
    for (uint32_t k = 0; k < count && k < inlineBits; ++k) freedInFile += (p1[s + 5 + k / 8] >> (k % 8)) & 1;
    ASSERT_EQ(countSetBits(bitmap, 4, bitmapPage + 1), freedInFile + 3);
    for (uint32_t pg = count; pg < bitmapPage; ++pg) writePage(file, pg, std::vector<unsigned char>(kPageSize, 0));
    writePage(file, bitmapPage, bitmap);
    std::fill(p1.begin() + s, p1.begin() + e, 0);
    p1[s] = 0x01;
    p1[s + 1] = uint8_t(bitmapPage);
    p1[s + 2] = uint8_t(bitmapPage >> 8);
    writePage(file, 1, p1);
    expectSound(file);

    uint32_t grown = 0;
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("SmsTable");
        for (int i = 0; i < 40; ++i) t.insert(sms(100 + i, 5000));
        grown = pageCount(*db);
    }
    EXPECT_GT(grown, bitmapPage + 1);
    auto after = readPage(file, bitmapPage);
    EXPECT_EQ(countSetBits(after, 4, grown), 0u) << "free pages reused and appended ones marked used";
    EXPECT_EQ(readPage(file, 1)[s], 0x01) << "the map keeps its type";
    expectSound(file);
    expectRowCountEverywhere(file, "SmsTable", 50);
}

}  // namespace
