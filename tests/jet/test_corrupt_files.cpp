// Damaged files give an error, never a crash or a hang: truncation, page numbers out of
// range, loops in page chains, and random flipped bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "jet.h"
#include "testutil.h"

namespace {

using Bytes = std::string;

// Binary mode keeps each byte as stored, so an index into the result is also a file offset.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeAll(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
}

// Little-endian: bytes 04 03 02 01 give 0x01020304. The casts to uint8_t come first because a
// signed char of 0x80 or more would spread its sign over the higher bytes. The caller keeps at + 3
// inside the buffer.
uint32_t u32(const Bytes& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t u16(const Bytes& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i));
}

constexpr size_t kPage = 4096;

// A Jet 4 file with a chained memo and a moved (overflow) row.
std::string makeSample(const std::string& dir) {
    std::string file = dir + "/sample.mdb";
    jet::TableSpec t;
    t.name = "T";
    t.columns = {{"Id", jet::Type::Long}, {"Name", jet::Type::Text, 100}, {"Note", jet::Type::Memo}};
    t.indexes = {{"PrimaryKey", {"Id"}, true, true}};
    jet::Database::create(file, "", {t});
    auto db = jet::Database::open(file);
    jet::Table& tab = db->table("T");
    std::vector<jet::RowId> ids;
    // Note grows by 500 letters a row, from empty in row 0 to 14500 in row 29, more than a
    // 4096-byte page can hold, so the longest must be chained.
    for (int i = 0; i < 30; ++i)
        ids.push_back(tab.insert({jet::Value::integer(i), jet::Value::text("n"), jet::Value::text(std::string(size_t(i) * 500, 'a' + char(i % 26)))}));
    // Row 0 went in small and is lengthened only after the other inserts, so that it has to move
    // and leave a pointer behind.
    tab.update(ids[0], {jet::Value::integer(0), jet::Value::text(std::string(100, 'g')), jet::Value::null()});
    return file;
}

// The `jet` command on a damaged file: an exit code of 0 or 1, never a signal or timeout.
int probe(const std::string& file, bool exportToo = true) {
    auto r = jettest::run({jettest::jetTool(), "check", file}, 30);
    // run() gives -1 for a signal and -2 for a timeout, so any code from 0 up means the command
    // ended by itself.
    EXPECT_GE(r.exitCode, 0) << "crash (signal " << r.signal << ") or hang on " << file << "\n" << r.err;
    int worst = r.exitCode;
    if (exportToo && r.exitCode >= 0) {
        auto e = jettest::run({jettest::jetTool(), "export", file, "T"}, 30);
        EXPECT_GE(e.exitCode, 0) << "crash (signal " << e.signal << ") or hang exporting " << file << "\n" << e.err;
        // A failed export replaces the result of check, so damage that only one of the two
        // commands notices still gives a nonzero return. The refusal must also say something on
        // stderr.
        if (e.exitCode != 0) {
            worst = e.exitCode;
            EXPECT_FALSE(e.err.empty());
        }
    }
    return worst;
}

// Row offsets of a data page.
std::vector<uint16_t> rowOffsets(const Bytes& b, size_t pg) {
    std::vector<uint16_t> out;
    size_t base = pg * kPage;
    uint16_t n = u16(b, base + 12);
    // The count comes from the page and may be too large; the second condition stops at the page
    // end, after at most 2041 entries.
    for (size_t i = 0; i < n && 14 + 2 * i < kPage; ++i) out.push_back(u16(b, base + 14 + 2 * i));
    return out;
}

// Each test gets a new sample that must pass both commands first, so a later error comes from the
// damage and not from the sample.
class CorruptFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = jettest::scratchDir();
        sample = makeSample(dir);
        bytes = readAll(sample);
        ASSERT_EQ(probe(sample), 0);
    }
    std::string damaged(const Bytes& b, const std::string& name) {
        std::string f = dir + "/" + name + ".mdb";
        writeAll(f, b);
        return f;
    }
    std::string dir, sample;
    Bytes bytes;
};

TEST_F(CorruptFiles, StructuralDamageIsReported) {
    struct Case {
        std::string name;
        Bytes data;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated-to-two-pages", bytes.substr(0, 2 * kPage)});
    // Half of a whole number of pages is a multiple of 2048, so 100 bytes more never falls on a
    // page boundary.
    cases.push_back({"truncated-mid-page", bytes.substr(0, bytes.size() / 2 + 100)});
    {
        Bytes b = bytes;  // the catalog's definition continues on itself
        put32(b, 2 * kPage + 4, 2);
        cases.push_back({"tdef-loop", b});
    }
    {
        Bytes b = bytes;  // the catalog's page map points beyond the file
        // A row pointer holds the page in its upper 24 bits and the row in the low 8: this one
        // means page 0xFFFFFF, row 0.
        put32(b, 2 * kPage + 0x37, 0xFFFFFF00u);
        cases.push_back({"map-out-of-range", b});
    }
    {
        Bytes lvLoop = bytes, rowLoop = bytes, badOffset = bytes;
        bool chain = false, overflow = false;
        for (size_t pg = 3; pg < bytes.size() / kPage; ++pg) {
            size_t base = pg * kPage;
            if (bytes[base] != 1) continue;
            auto offs = rowOffsets(bytes, pg);
            bool lval = bytes.compare(base + 4, 4, "LVAL") == 0;
            for (size_t r = 0; r < offs.size(); ++r) {
                // The low 13 bits are the offset and the top bits are flags: 0x4FA0 is a moved row
                // at offset 4000.
                size_t at = base + (offs[r] & 0x1FFF);
                // Zero ends a chain. The page test passes over rows that start with text: "aaaa"
                // would read as page 0x616161.
                if (lval && !chain && (offs[r] & 0xC000) == 0 && u32(bytes, at) != 0 &&
                    (u32(bytes, at) >> 8) < bytes.size() / kPage) {
                    put32(lvLoop, at, uint32_t(pg << 8 | r));  // a memo chain pointing at itself
                    chain = true;
                }
                if (!lval && !overflow && (offs[r] & 0xC000) == 0x4000) {
                    put32(rowLoop, at, uint32_t(pg << 8 | r));  // a moved row pointing at itself
                    overflow = true;
                }
            }
            // For ordinary data pages this field is the owning table's definition page; above 2
            // leaves the catalog's own rows intact.
            if (!lval && u32(bytes, base + 4) > 2 && !offs.empty()) {
                badOffset[base + 14] = char(0xFF);  // first row starts beyond the page
                badOffset[base + 15] = char(0x1F);
            }
        }
        // Without both finds, a copy would be undamaged and its case would test nothing.
        ASSERT_TRUE(chain && overflow);
        cases.push_back({"memo-chain-loop", lvLoop});
        cases.push_back({"overflow-loop", rowLoop});
        cases.push_back({"row-offset-out-of-page", badOffset});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(probe(damaged(c.data, c.name)), 0);
    }
}

TEST_F(CorruptFiles, NotAccessFilesAndEncryption) {
    std::string text = dir + "/notes.mdb";
    writeAll(text, "just some text, not a database\n");
    std::string empty = dir + "/empty.mdb";
    writeAll(empty, "");
    Bytes encrypted = bytes;  // page-encryption key inside the masked header region
    encrypted[0x3E] ^= 0x5A;
    Bytes msisam = bytes;
    // Both names are 15 bytes long, so nothing after them shifts.
    msisam.replace(4, 15, "MSISAM Database");
    struct Case {
        std::string file;
        jet::Errc code;
    } cases[] = {{text, jet::Errc::NotAccess},
                 {empty, jet::Errc::NotAccess},
                 {dir + "/missing.mdb", jet::Errc::NotFound},
                 {damaged(encrypted, "encrypted"), jet::Errc::Encrypted},
                 {damaged(msisam, "msisam"), jet::Errc::Encrypted}};
    for (const auto& c : cases) {
        try {
            jet::Database::open(c.file, {"", true});
            ADD_FAILURE() << c.file << " opened";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), c.code) << c.file << ": " << e.what();
            if (c.code == jet::Errc::NotFound) {
                EXPECT_EQ(std::string(e.what()), "Could not find file '" + c.file + "'.");
            }
            if (c.code == jet::Errc::NotAccess) {
                EXPECT_EQ(std::string(e.what()), "Unrecognized database format '" + c.file + "'.");
            }
        }
    }
    auto r = jettest::run({jettest::jetTool(), "tables", dir + "/missing.mdb"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Could not find file"), std::string::npos);
}

TEST_F(CorruptFiles, RandomFlippedBytesNeverCrash) {
    // The fixed seed makes each round's damage repeatable, but a round depends on all draws before
    // it.
    std::mt19937 rng(20261220);
    const int kRounds = std::getenv("JET_FLIP_ROUNDS") ? std::atoi(std::getenv("JET_FLIP_ROUNDS")) : 200;
    const size_t pages = bytes.size() / kPage;
    for (int round = 0; round < kRounds; ++round) {
        Bytes b = bytes;
        int flips = 1 + int(rng() % 12);
        for (int k = 0; k < flips; ++k) {
            // Page 0 is never touched; the range is 1 to pages - 1.
            size_t pg = 1 + rng() % (pages - 1);
            size_t at = pg * kPage + rng() % kPage;
            // The mask is 1 to 255, never 0, so each flip changes its byte.
            b[at] = char(uint8_t(b[at]) ^ uint8_t(1 + rng() % 255));
        }
        // The return value is ignored because a flip may land in unused space; probe() itself
        // fails the test on a crash or hang.
        probe(damaged(b, "flip" + std::to_string(round)));
    }
}

}  // namespace
