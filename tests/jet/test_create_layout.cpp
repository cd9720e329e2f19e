// New databases at the byte level: table definitions built from specs, and the empty
// engine-flavour file compared with one the Jet engine wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "btree.h"
#include "create.h"
#include "datapage.h"
#include "header.h"
#include "pager.h"
#include "row.h"
#include "tdef.h"
#include "tdefbuild.h"
#include "testutil.h"

using namespace jet;

namespace {

// The length counts characters for Text and bytes for Binary: Text 40 in everyType() becomes 80
// bytes in the definition, Binary 16 stays 16.
ColumnSpec column(const std::string& name, Type t, uint16_t length = 0, bool autoNumber = false) {
    ColumnSpec c = columnSpec(name, t, length);
    c.autoNumber = autoNumber;
    return c;
}

// Column positions matter: LaysOutEveryColumnType expects When as number 9 and the long value
// columns Note and Pic as 4 and 11, so a column inserted earlier shifts those numbers. One Bool
// sits among the fixed columns and one comes last, to show that neither takes room in the fixed
// area.
TableSpec everyType() {
    return {"Every",
            {column("Id", Type::Long, 0, true), column("Name", Type::Text, 40), column("Flag", Type::Bool),
             column("Small", Type::Int), column("Note", Type::Memo), column("Tiny", Type::Byte),
             column("Price", Type::Money), column("Ratio", Type::Float), column("Amount", Type::Double),
             column("When", Type::DateTime), column("Raw", Type::Binary, 16), column("Pic", Type::OLE),
             column("Key", Type::Guid), column("Exact", Type::Numeric), column("Flag2", Type::Bool)},
            {{"PrimaryKey", {"Id"}, true, true}, {"NameWhen", {"Name", "When"}, false, true},
             {"Small", {"Small"}, false, false}}};
}

// Pages go out back to back in vector order, so page n starts at n times the page size as long as
// each vector is one full page. The stream closes on return, so the caller can open the file at
// once.
void writeFile(const std::string& path, const std::vector<std::vector<uint8_t>>& pages) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (const auto& p : pages) f.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
}

// Read-only page access for index trees over a file.
class FilePages : public PageIO {
public:
    // Keeps a reference only, so the Pager has to outlive this object and the tree that uses it.
    explicit FilePages(Pager& p) : p_(p) {}
    uint32_t pageSize() const override { return p_.pageSize(); }
    void read(uint32_t pgno, std::vector<uint8_t>& out) override { p_.read(pgno, out); }
    // Walking or checking a tree must not change it, so each of the three modifying calls fails
    // the test instead of touching the file.
    void write(uint32_t, const std::vector<uint8_t>&) override { ADD_FAILURE() << "write"; }
    uint32_t allocate() override { ADD_FAILURE() << "allocate"; return 0; }
    void release(uint32_t) override { ADD_FAILURE() << "release"; }

private:
    Pager& p_;
};

// Yields an empty string for each long value, so row comparisons built on File::rows() say nothing
// about the contents of long values that decodeRow() fetches through this reader.
struct NoLongValues : LongValueReader {
    std::string readLongValue(const uint8_t*, size_t) override { return {}; }
};

// An open Jet 4 file with its header, for structural comparisons.
struct File {
    // The order matters: the page size is set before page 0 is read, and toggleHeaderMask()
    // changes plain0 in place before decodeHeader() interprets it.
    explicit File(const std::string& path) : pager(path, false) {
        pager.setPageSize(4096);
        plain0 = pager.readPrefix(4096);
        toggleHeaderMask(plain0);
        header = decodeHeader(plain0, path);
    }
    TableDef def(uint32_t page) { return parseTableDef(pager, page, Format::Jet4); }
    // Finds a table's rows by scanning the whole file rather than following its usage maps, so it
    // works whatever the layout. Rows come out by page number, then by slot, and the comparison
    // with the engine's file relies on that order.
    std::vector<std::vector<Value>> rows(const TableDef& d) {
        std::vector<std::vector<Value>> out;
        NoLongValues lv;
        DataPageLayout L = dataPageLayout(Format::Jet4, 4096);
        for (uint32_t pg = 1; pg < pager.pageCount(); ++pg) {
            PageRef p = pager.page(pg);
            // The first byte gives the page type, and 0x01 is a data page. The owner check then
            // drops data pages of other tables, and ownerOf() is asked only about pages that
            // passed the type test.
            if ((*p)[0] != 0x01 || ownerOf(*p) != d.tdefPage) continue;
            for (uint32_t r = 0; r < rowCountOf(L, *p); ++r) {
                RowSlot s = rowSlot(L, *p, r);
                out.emplace_back();
                decodeRow(d, {Format::Jet4, 1252}, p->data() + s.start, s.end - s.start, lv, out.back());
            }
        }
        return out;
    }
    // Keys of one real index in tree order, with the row numbers (pages differ by layout).
    std::vector<std::pair<std::string, int>> keys(const TableDef& d, size_t real) {
        FilePages io(pager);
        // The tree starts at the root page recorded in the definition, so a wrong root pointer
        // shows up here as wrong keys or a failed check.
        IndexTree tree(io, Format::Jet4, d.tdefPage, d.realIndexes[real].rootPage);
        std::vector<std::pair<std::string, int>> out;
        // The low byte of a RowId is the row number, so masking drops the page: 0x1203 becomes 3.
        tree.forEach([&](const std::string& k, RowId id) { out.push_back({k, int(id & 0xFF)}); });
        EXPECT_TRUE(tree.check().empty());
        return out;
    }
    // XOR is its own inverse, so combining the stored owner bytes with the known SID bytes gives
    // the mask: a stored first byte of 0x5A means 0x5A ^ 0x03 = 0x59. In the MSysObjects rows,
    // column 2 is the name and column 6 the owner.
    std::string sidMask() {
        // MSysDb's Owner is the Admin SID 03 01 under the file's mask.
        TableDef objects = def(2);
        for (const auto& r : rows(objects))
            if (r[2].s == "MSysDb") return {char(r[6].s[0] ^ 0x03), char(r[6].s[1] ^ 0x01)};
        ADD_FAILURE() << "no MSysDb";
        return "";
    }
    Pager pager;
    // Page 0 with the header mask taken off, kept so that tests can look at raw offsets as well as
    // the decoded header.
    std::vector<uint8_t> plain0;
    Header header;
};

// The fields of a TDEF that carry meaning (Jet leaves garbage in others).
std::string describe(const TableDef& d, bool withPointers) {
    // Turns a definition into text, so that one EXPECT_EQ compares it as a whole and a mismatch
    // prints both versions. withPointers adds map and page numbers, which agree after an encode
    // and decode round trip but not between files laid out differently.
    std::string s = d.name + " type " + std::to_string(d.tableType) + " rows " + std::to_string(d.rowCount) +
                    " max " + std::to_string(d.maxColumns) + " var " + std::to_string(d.varColumns) + "\n";
    // The fixed offset of a variable column is written as 0 and the sort order only for Text and
    // Memo, so values without meaning for a column cannot cause a difference.
    for (const Column& c : d.columns)
        s += "  col " + c.name + " t" + std::to_string(int(c.type)) + " n" + std::to_string(c.number) + " s" +
             std::to_string(c.varIndex) + " o" + std::to_string(c.isFixed() ? c.fixedOffset : 0) + " l" +
             std::to_string(c.length) + " f" + std::to_string(c.flags) + " x" + std::to_string(c.extFlags) +
             (c.type == Type::Text || c.type == Type::Memo ? " lcid" + std::to_string(c.sortLcid) : "") + "\n";
    for (const RealIndex& ri : d.realIndexes) {
        s += "  real f" + std::to_string(ri.flags) + " distinct " + std::to_string(ri.distinctKeys);
        for (const IndexColumn& ic : ri.columns) s += " " + std::to_string(ic.columnNumber) + (ic.ascending ? "a" : "d");
        // A root page or map position depends on where the builder put things, so it counts only
        // when both definitions describe the same pages.
        if (withPointers) s += " map " + std::to_string(ri.usageMap) + " root " + std::to_string(ri.rootPage);
        s += "\n";
    }
    for (const LogicalIndex& li : d.indexes)
        s += "  index " + li.name + " #" + std::to_string(li.number) + " -> " + std::to_string(li.realIndex) +
             " type " + std::to_string(li.type) + "\n";
    for (const LongValueMaps& m : d.lvMaps) {
        s += "  lv " + std::to_string(m.columnNumber);
        if (withPointers) s += " " + std::to_string(m.owned) + " " + std::to_string(m.free);
        s += "\n";
    }
    if (withPointers) s += "  maps " + std::to_string(d.ownedMap) + " " + std::to_string(d.freeMap) + "\n";
    return s;
}

// The image is built in memory first, so a password that buildEmptyDatabase() refuses throws
// before the file is opened for writing.
std::string emptyDatabase(const std::string& password = "") {
    std::string path = jettest::scratchDir() + "/empty.mdb";
    writeFile(path, buildEmptyDatabase(password));
    return path;
}

}  // namespace

TEST(CreateTdef, LaysOutEveryColumnType) {
    TableDef d = defFromSpec(everyType());
    struct Expect {
        const char* name;
        uint8_t flags, ext;
        // Length is in bytes. The last field is the fixed offset for fixed columns and the
        // variable slot for the others.
        uint16_t length, offsetOrSlot;
    };
    // Fixed columns: offsets in column order, booleans at 0; variable: slots in column order.
    const Expect cases[] = {
        {"Id", 0x07, 0, 4, 0},      {"Name", 0x02, 1, 80, 0},  {"Flag", 0x03, 0, 1, 0},
        {"Small", 0x03, 0, 2, 4},   {"Note", 0x02, 1, 0, 1},   {"Tiny", 0x03, 0, 1, 6},
        {"Price", 0x03, 0, 8, 7},   {"Ratio", 0x03, 0, 4, 15}, {"Amount", 0x03, 0, 8, 19},
        {"When", 0x03, 0, 8, 27},   {"Raw", 0x02, 0, 16, 2},   {"Pic", 0x02, 0, 0, 3},
        {"Key", 0x03, 0, 16, 35},   {"Exact", 0x03, 0, 17, 51}, {"Flag2", 0x03, 0, 1, 0},
    };
    // Fatal on purpose, because the loop below indexes cases with the column number.
    ASSERT_EQ(d.columns.size(), std::size(cases));
    for (size_t k = 0; k < d.columns.size(); ++k) {
        const Column& c = d.columns[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, cases[k].name);
        EXPECT_EQ(c.number, k);
        EXPECT_EQ(c.flags, cases[k].flags);
        EXPECT_EQ(c.extFlags, cases[k].ext);
        EXPECT_EQ(c.length, cases[k].length);
        // Each fixed column starts where the previous one ends: Id takes 0 to 3, Small starts at
        // 4, Tiny at 6, Price at 7 and Ratio at 15. The Bool between Id and Small adds nothing.
        EXPECT_EQ(c.isFixed() ? c.fixedOffset : c.varIndex, cases[k].offsetOrSlot);
    }
    EXPECT_EQ(d.maxColumns, 15);
    // The variable columns are Name, Note, Raw and Pic, in slots 0 to 3.
    EXPECT_EQ(d.varColumns, 4);
    ASSERT_EQ(d.realIndexes.size(), 3u);
    // All three indexes carry 0x80. The primary key adds 0x08 and 0x01, NameWhen adds only 0x01,
    // and the plain index adds neither.
    EXPECT_EQ(d.realIndexes[0].flags, 0x89);
    EXPECT_EQ(d.realIndexes[1].flags, 0x81);
    EXPECT_EQ(d.realIndexes[2].flags, 0x80);
    EXPECT_EQ(d.realIndexes[1].columns.size(), 2u);
    EXPECT_EQ(d.realIndexes[1].columns[1].columnNumber, 9);
    EXPECT_EQ(d.indexes[0].type, 1);
    EXPECT_EQ(d.indexes[2].type, 0);
    // Only the Memo and OLE columns get usage maps for long values. Raw is variable too, but its
    // Binary data has none.
    ASSERT_EQ(d.lvMaps.size(), 2u);
    EXPECT_EQ(d.lvMaps[0].columnNumber, 4);
    EXPECT_EQ(d.lvMaps[1].columnNumber, 11);
}

TEST(CreateTdef, RefusesSpecsTheFormatCannotHold) {
    // Each call starts from a fresh two-column spec and applies one change, so a refusal can be
    // traced to that change and cases cannot affect each other.
    auto with = [](auto change) {
        TableSpec s = {"T", {column("A", Type::Long), column("B", Type::Text)}, {}};
        change(s);
        return s;
    };
    // Limits are tested one step beyond: 256 characters of text, 511 bytes of binary, a name of 65
    // characters. The duplicate cases differ in letter case ("A" and "a", "I" and "i"), so names
    // have to be compared without regard to case.
    const std::vector<std::pair<const char*, TableSpec>> cases = {
        {"no columns", {"T", {}, {}}},
        {"no table name", with([](TableSpec& s) { s.name.clear(); })},
        {"duplicate column", with([](TableSpec& s) { s.columns[1].name = "a"; })},
        {"text too long", with([](TableSpec& s) { s.columns[1].length = 256; })},
        {"binary too long", with([](TableSpec& s) { s.columns[1] = column("B", Type::Binary, 511); })},
        {"AutoNumber on text", with([](TableSpec& s) { s.columns[1].autoNumber = true; })},
        {"name over 64 characters", with([](TableSpec& s) { s.columns[0].name = std::string(65, 'x'); })},
        {"dot in a column name", with([](TableSpec& s) { s.columns[0].name = "a.b"; })},
        {"bracket in a table name", with([](TableSpec& s) { s.name = "T[1]"; })},
        {"leading space", with([](TableSpec& s) { s.columns[1].name = " B"; })},
        {"control character", with([](TableSpec& s) { s.columns[1].name = "B\t"; })},
        {"unknown index column", with([](TableSpec& s) { s.indexes = {{"I", {"C"}, false, false}}; })},
        {"index without columns", with([](TableSpec& s) { s.indexes = {{"I", {}, false, false}}; })},
        {"two primary keys",
         with([](TableSpec& s) { s.indexes = {{"P", {"A"}, true, true}, {"Q", {"B"}, true, true}}; })},
        {"two indexes of one name",
         with([](TableSpec& s) { s.indexes = {{"I", {"A"}, false, false}, {"i", {"B"}, false, false}}; })},
        {"eleven index columns", with([](TableSpec& s) {
             // The base columns are replaced by C0 to C10, which all exist, so the only thing left
             // to refuse is the number of columns in the index.
             s.columns.clear();
             IndexSpec is{"I", {}, false, false};
             for (int k = 0; k < 11; ++k) {
                 s.columns.push_back(column("C" + std::to_string(k), Type::Long));
                 is.columns.push_back("C" + std::to_string(k));
             }
             s.indexes = {is};
         })},
    };
    for (const auto& [what, spec] : cases) {
        SCOPED_TRACE(what);
        try {
            defFromSpec(spec);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // Any other code means the spec was refused for the wrong reason. An exception of
            // another type is not caught here and fails the test.
            EXPECT_EQ(e.code(), Errc::Constraint) << e.what();
        }
    }
}

// What encodeTdef writes, the engine's TDEF reader reads back, also over several pages.
TEST(CreateTdef, EncodedDefinitionReadsBack) {
    // The 200 added names push the definition past one 4096-byte page, which covers the splitting
    // and chaining of pages.
    TableSpec wide = everyType();
    wide.name = "Wide";
    for (int k = 0; k < 200; ++k)
        wide.columns.push_back(column("A rather long column name number " + std::to_string(k), Type::Text, 10));
    for (const TableSpec& spec : {everyType(), wide}) {
        SCOPED_TRACE(spec.name);
        TableDef d = defFromSpec(spec);
        // From here on each pointer and counter gets a value of its own, so that two fields
        // swapped between encoder and parser give a visible difference.
        d.tdefPage = 2;
        d.rowCount = 7;
        d.lastAutoNumber = 9;
        d.ownedMap = 0x0600;
        d.freeMap = 0x0601;
        for (size_t k = 0; k < d.realIndexes.size(); ++k) {
            d.realIndexes[k].usageMap = uint32_t(0x0602 + k);
            d.realIndexes[k].rootPage = uint32_t(10 + k);
            d.realIndexes[k].distinctKeys = uint32_t(k);
        }
        for (size_t k = 0; k < d.lvMaps.size(); ++k) d.lvMaps[k] = {d.lvMaps[k].columnNumber, uint32_t(0x0700 + k), uint32_t(0x0800 + k)};
        std::vector<uint8_t> stream = encodeTdef(d);
        uint32_t n = tdefPageCount(stream.size(), 4096);
        EXPECT_EQ(n > 1, spec.name == "Wide");
        std::vector<uint32_t> pageNumbers{2};
        // Continuation pages are numbered 21, 22 and so on, not next to page 2, so the links must
        // come from this list and not from adding one.
        for (uint32_t k = 1; k < n; ++k) pageNumbers.push_back(20 + k);
        auto pages = tdefPages(stream, pageNumbers, 4096);

        TdefStream s;
        s.pages = pageNumbers;
        size_t used = 0;
        for (size_t k = 0; k < pages.size(); ++k) {
            // Offset 4 holds the number of the next page of the definition, 0 on the last.
            EXPECT_EQ(get32(&pages[k][4]), k + 1 < pages.size() ? pageNumbers[k + 1] : 0u);
            // The first page takes 4096 bytes of the stream, each later one 4088 after its 8-byte
            // header. A stream of 10000 bytes splits into 4096, 4088 and 1816.
            size_t chunk = std::min(stream.size() - used, size_t(4096) - (k ? 8 : 0));
            used += chunk;
            size_t onPage = chunk + (k ? 8 : 0);
            // The free space field leaves out 8 more bytes and stops at 0. With 1816 stream bytes
            // on the last page, onPage is 1824 and the field is 4096 - 8 - 1824 = 2264.
            EXPECT_EQ(get16(&pages[k][2]), onPage + 8 >= 4096 ? 0 : 4096 - 8 - onPage);
            // Whole pages are appended, padding included, so the parser has to find the end of the
            // definition from its contents and not from the size of s.bytes.
            s.bytes.insert(s.bytes.end(), pages[k].begin() + (k ? 8 : 0), pages[k].end());
        }
        TableDef back = parseTableDef(s, 2, Format::Jet4);
        // The definition pages do not carry the table's name, so it is copied over to let the two
        // descriptions match.
        back.name = d.name;
        EXPECT_EQ(describe(back, true), describe(d, true));
        EXPECT_EQ(back.rowCount, 7u);
        // describe() leaves out the last AutoNumber, so it needs its own check.
        EXPECT_EQ(back.lastAutoNumber, 9u);
    }
}

TEST(CreateEmpty, HeaderAndMaps) {
    File f(emptyDatabase());
    EXPECT_EQ(f.pager.pageCount(), 16u);
    EXPECT_EQ(f.header.version, 1);
    EXPECT_EQ(f.header.codePage, 1252);
    EXPECT_EQ(f.header.sortLcid, 0x0409);
    EXPECT_EQ(f.header.encryptionKey, 0u);
    EXPECT_DOUBLE_EQ(f.header.creationDate, kJetHeaderSet.creationDate);
    EXPECT_EQ(get32(&f.plain0[0x6A]), kJetHeaderSet.field6A);
    EXPECT_EQ(decodePassword(f.plain0, f.header), "");
    // Links two places: the mask worked out from the catalog's owner bytes must be the one in the
    // header set.
    EXPECT_EQ(f.sidMask(), std::string({char(kJetHeaderSet.sidMask[0]), char(kJetHeaderSet.sidMask[1])}));
    // Commit area of a fresh Jet file.
    EXPECT_EQ(f.plain0[4096 - 512], 0x01);
    // From offset 3586 to the end of the page there are 255 byte pairs, read high byte first, and
    // each must be 00 01.
    for (size_t at = 4096 - 510; at < 4096; at += 2) ASSERT_EQ(f.plain0[at] * 256 + f.plain0[at + 1], 0x0001) << at;

    // Global map: pages 0..15 in use, everything after them free.
    PageRef p1 = f.pager.page(1);
    DataPageLayout L = dataPageLayout(Format::Jet4, 4096);
    EXPECT_EQ(ownerOf(*p1), 1u);
    EXPECT_EQ(freeSpaceOf(*p1), 3940);
    RowSlot g = rowSlot(L, *p1, 0);
    // Five bytes of map header plus 64 bytes of bits, which covers 512 pages.
    ASSERT_EQ(g.end - g.start, 69u);
    // Bits run from the lowest up, and a set bit means free. Page 16 is bit 0 of byte 5 + 16 / 8 =
    // 7 of the row, the first bit expected to be set.
    for (uint32_t pg = 0; pg < 512; ++pg)
        ASSERT_EQ(bool((*p1)[g.start + 5 + pg / 8] >> (pg % 8) & 1), pg >= 16) << pg;
    EXPECT_EQ(freeSpaceOf(*f.pager.page(6)), 1881);
}

TEST(CreateEmpty, PasswordIsStoredAsAccessDoes) {
    // Covers characters outside ASCII, a single character and the longest length accepted, 20
    // characters.
    for (const std::string& pw : std::vector<std::string>{"Vq3#Lm8-Rt5!Kw2", "密码ä", "x", std::string(20, 'z')}) {
        File f(emptyDatabase(pw));
        EXPECT_EQ(decodePassword(f.plain0, f.header), pw);
        EXPECT_TRUE(passwordMatches(f.plain0, f.header, pw));
        // For the 20-character password this compares 21 characters, so a check that cut its input
        // to the stored length would wrongly match.
        EXPECT_FALSE(passwordMatches(f.plain0, f.header, pw + "x"));
    }
    EXPECT_THROW(buildEmptyDatabase(std::string(21, 'z')), Error);
}

// Same tables, catalog rows and index keys as a file the Jet engine wrote; only the SID
// mask, the dates and the page numbers of its (differently placed) pages may differ.
TEST(CreateEmpty, MatchesTheEngineWrittenFile) {
    std::string ref = jettest::fixturePath("jet4-empty-engine-made.mdb");
    if (ref.empty()) GTEST_SKIP() << "fixtures absent";
    File mine(emptyDatabase()), jet(ref);
    // Each file has its own mask, so both are worked out before any owner bytes are compared.
    std::string maskMine = mine.sidMask(), maskJet = jet.sidMask();
    // Both files keep their system tables on the same pages, 2 to 5, so one page number serves for
    // both.
    for (uint32_t page = 2; page <= 5; ++page) {
        TableDef a = jet.def(page), b = mine.def(page);
        SCOPED_TRACE(b.name);
        // describe() begins with the name, which is not compared here. The trace above takes it
        // before it is blanked.
        a.name = b.name = "";
        EXPECT_EQ(describe(b, false), describe(a, false));
        EXPECT_EQ(readTdefStream(mine.pager, page).bytes.size() <= 4096, true);
        // Compares a field of the raw definition that describe() does not show.
        EXPECT_EQ(get32(&readTdefStream(mine.pager, page).bytes[8]), get32(&readTdefStream(jet.pager, page).bytes[8]));

        auto ra = jet.rows(a), rb = mine.rows(b);
        ASSERT_EQ(ra.size(), rb.size());
        for (size_t r = 0; r < ra.size(); ++r)
            for (size_t c = 0; c < ra[r].size(); ++c) {
                // Copies, because the owner bytes are unmasked in place below.
                Value x = ra[r][c], y = rb[r][c];
                if (x.kind == Value::Kind::DateTime) continue;
                // Two-byte binaries are treated as masked SIDs. Each side is unmasked with its own
                // file's mask: 5A 7C under mask 59 7D gives 03 01, the same SID that another mask
                // would store as other bytes.
                if (x.kind == Value::Kind::Binary && x.s.size() == 2) {
                    x.s = {char(x.s[0] ^ maskJet[0]), char(x.s[1] ^ maskJet[1])};
                    y.s = {char(y.s[0] ^ maskMine[0]), char(y.s[1] ^ maskMine[1])};
                }
                EXPECT_EQ(int(x.kind), int(y.kind)) << r << "," << c;
                EXPECT_EQ(x.i, y.i) << r << "," << c;
                EXPECT_EQ(x.s, y.s) << r << "," << c;
            }
        for (size_t k = 0; k < a.realIndexes.size(); ++k) {
            // The keys carry row numbers but no pages, so the same rows must sit in the same slots
            // and sort the same way in both files.
            auto ka = jet.keys(a, k), kb = mine.keys(b, k);
            EXPECT_EQ(kb, ka) << "real index " << k;
        }
    }
}
