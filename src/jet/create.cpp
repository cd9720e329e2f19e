#include "create.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "btree.h"
#include "datapage.h"
#include "engine.h"
#include "filelock.h"
#include "header.h"
#include "indexkey.h"
#include "journal.h"
#include "row.h"
#include "tdefbuild.h"
#include "valuetext.h"

namespace jet {

// From a file the Jet engine wrote; the SID mask cannot be derived, so the three values
// travel together.
const HeaderSet kJetHeaderSet = {{0x67, 0x8A}, 0x261C, 42329.94480300926};

namespace {

constexpr uint32_t kPageSize = 4096;
// 1 + 4 + 64 = 69 bytes; the 64 bitmap bytes cover 8 * 64 = 512 pages.
constexpr uint32_t kMapRowLength = 69;  // inline map: type, start page, 64-byte bitmap
// Holds the usage-map rows of all four system tables. The pages before it are taken too: 0 is the
// header, 1 the global map, 2 to 5 the table definitions.
constexpr uint32_t kHolderPage = 6;
constexpr uint32_t kFirstIndexPage = 7;

// Ids of catalog objects that have no definition page. A table uses its definition page number as
// its id instead, so these values lie far above the page numbers of a new file.
constexpr int32_t kRootId = 0x0F000000;
constexpr int32_t kTablesId = 0x0F000001;
constexpr int32_t kDatabasesId = 0x0F000002;
constexpr int32_t kRelationshipsId = 0x0F000003;
constexpr int32_t kMSysDbId = 0x10000000;
// Goes into the Flags column of the built-in objects; tables added later get 0. The cast is needed
// because 0x80000000 does not fit a signed 32-bit literal.
constexpr int32_t kSystemObject = int32_t(0x80000000u);
constexpr int32_t kFullRights = 0x000FFFFF;

// Packs a row's address as the page number above an 8-bit row number: page 6, row 3 gives 0x603.
// The row must stay below 256 or it would spill into the page part; holderPages undoes the packing
// with >> 8.
uint32_t rowPointer(uint32_t page, uint32_t row) { return (page << 8) | row; }

// XORs the two bytes of a security id with the header set's mask. Rows written with this result
// match only a header that carries the same set, which is why headerPage takes its fields from
// kJetHeaderSet as well.
std::string maskedSid(const uint8_t (&s)[2]) {
    return {char(s[0] ^ kJetHeaderSet.sidMask[0]), char(s[1] ^ kJetHeaderSet.sidMask[1])};
}

// ---------------------------------------------------------------- system tables

// Jet's own text and memo columns are not compressed.
ColumnSpec col(const char* name, Type t, uint16_t length = 0) {
    ColumnSpec c = columnSpec(name, t, length);
    c.compress = false;
    return c;
}

// Describes one built-in table: the page its definition must occupy and the flags that defFromSpec
// is not given. The page number is also the table's Id in objectRows, so the two have to change
// together.
struct SystemTable {
    uint32_t page;
    TableSpec spec;
    std::vector<uint8_t> indexFlags;  // per real index
};

// The order of the tables, and of the columns in the first two, is relied on elsewhere:
// buildEmptyDatabase puts the catalog rows in entry 0 and the access entries in entry 1, while
// objectRow and aceRow fill values by position. The entries of indexFlags follow the order of the
// real indexes.
std::vector<SystemTable> systemTables() {
    const Type L = Type::Long, T = Type::Text, B = Type::Binary, M = Type::Memo, O = Type::OLE;
    std::vector<SystemTable> t(4);
    t[0].page = 2;
    t[0].spec = {"MSysObjects",
                 {col("Id", L), col("ParentId", L), col("Name", T), col("Type", Type::Int),
                  col("DateCreate", Type::DateTime), col("DateUpdate", Type::DateTime),
                  col("Owner", B, 510), col("Flags", L), col("Database", M), col("Connect", M),
                  col("ForeignName", T), col("RmtInfoShort", B, 510), col("RmtInfoLong", O),
                  col("Lv", O), col("LvProp", O), col("LvModule", O), col("LvExtra", O)},
                 {{"ParentIdName", {"ParentId", "Name"}, false, true}, {"Id", {"Id"}, true, true}}};
    t[0].indexFlags = {0x81, 0x81};
    t[1].page = 3;
    t[1].spec = {"MSysACEs",
                 {col("ObjectId", L), col("SID", B, 510), col("ACM", L), col("FInheritable", Type::Bool)},
                 {{"ObjectId", {"ObjectId"}, false, false}}};
    t[1].indexFlags = {0x88};
    t[2].page = 4;
    t[2].spec = {"MSysQueries",
                 {col("ObjectId", L), col("Attribute", Type::Byte), col("Order", B, 510), col("Name1", T),
                  col("Name2", T), col("Expression", M), col("Flag", Type::Int), col("LvExtra", L)},
                 {{"ObjectIdAttribute", {"ObjectId", "Attribute", "Order"}, true, true}}};
    t[2].indexFlags = {0x81};
    t[3].page = 5;
    t[3].spec = {"MSysRelationships",
                 {col("szRelationship", T), col("grbit", L), col("ccolumn", L), col("icolumn", L),
                  col("szObject", T), col("szColumn", T), col("szReferencedObject", T),
                  col("szReferencedColumn", T)},
                 {{"szRelationship", {"szRelationship"}, false, false},
                  {"szObject", {"szObject"}, false, false},
                  {"szReferencedObject", {"szReferencedObject"}, false, false}}};
    t[3].indexFlags = {0x82, 0x82, 0x82};
    return t;
}

// Jet's system columns: 0x10 on all, 0x20 on the two security-id columns.
TableDef systemDef(const SystemTable& st) {
    TableDef def = defFromSpec(st.spec);
    def.tdefPage = st.page;
    def.tableType = 0x53;
    for (Column& c : def.columns) {
        // Fixed-length columns differ from the variable ones by the 0x01 bit. The next line then
        // replaces the whole value for the two security-id columns, which are variable-length
        // Binary.
        c.flags = uint8_t(c.isFixed() ? 0x13 : 0x12);
        if (c.name == "Owner" || c.name == "SID") c.flags = 0x32;
    }
    for (size_t k = 0; k < def.realIndexes.size(); ++k) def.realIndexes[k].flags = st.indexFlags[k];
    return def;
}

// ---------------------------------------------------------------- catalog rows

Value lng(int32_t v) { return Value::integer(v); }

// Fills the first eight MSysObjects columns by position, Id to Flags, so it depends on the column
// order in systemTables. The remaining columns keep a default-constructed Value. One date serves
// as both creation and update time.
std::vector<Value> objectRow(const TableDef& def, int32_t id, int32_t parent, const char* name,
                             int type, const std::string& owner, int32_t flags, double date) {
    std::vector<Value> v(def.columns.size());
    v[0] = lng(id);
    v[1] = lng(parent);
    v[2] = Value::text(name);
    v[3] = Value::integer(type);
    v[4] = Value::dateTime(date);
    v[5] = Value::dateTime(date);
    v[6] = Value::binary(owner);
    v[7] = lng(flags);
    return v;
}

// Containers come first, then the objects that name them as parent. Ids 2 to 5 are the definition
// pages of the system tables. The Owner stored for MSysDb is read back later by databaseOwner and
// becomes the owner of each table that addTable creates.
std::vector<std::vector<Value>> objectRows(const TableDef& def, double date) {
    const std::string admin = maskedSid(sid::kAdmin), engine = maskedSid(sid::kEngine);
    const int32_t sys = kSystemObject;
    return {objectRow(def, kTablesId, kRootId, "Tables", 3, engine, sys, date),
            objectRow(def, kDatabasesId, kRootId, "Databases", 3, engine, sys, date),
            objectRow(def, kRelationshipsId, kRootId, "Relationships", 3, engine, sys, date),
            objectRow(def, kMSysDbId, kDatabasesId, "MSysDb", 2, admin, sys, date),
            objectRow(def, 2, kTablesId, "MSysObjects", 1, engine, sys, date),
            objectRow(def, 3, kTablesId, "MSysACEs", 1, engine, sys, date),
            objectRow(def, 4, kTablesId, "MSysQueries", 1, engine, sys, date),
            objectRow(def, 5, kTablesId, "MSysRelationships", 1, engine, sys, date)};
}

// Values are in the column order ObjectId, SID, ACM, FInheritable. insertCatalogRows uses this for
// an opened database too, so that order is assumed there as well.
std::vector<Value> aceRow(int32_t object, const std::string& sidBytes, int32_t acm, bool inheritable) {
    return {lng(object), Value::binary(sidBytes), lng(acm), Value::boolean(inheritable)};
}

// The access control entries of a new Jet 4 file (Jet's defaults).
std::vector<std::vector<Value>> aceRows() {
    // The three ids appear together on the Tables container below, and tablesContainerSids
    // collects them from there, so a table added to a new file gets three access entries.
    const std::string a = maskedSid(sid::kAdmin), g = maskedSid(sid::kAdmins), u = maskedSid(sid::kUsers);
    return {aceRow(2, a, 0x60000, false),           aceRow(3, a, 0x60000, false),
            aceRow(4, a, 0x60000, false),           aceRow(5, a, 0xE0000, false),
            aceRow(kTablesId, u, 0xF00FE, true),    aceRow(kTablesId, a, 0x60001, false),
            aceRow(kRelationshipsId, u, 0xF00FE, true), aceRow(kRelationshipsId, a, 0x60001, false),
            aceRow(kDatabasesId, a, 0x60000, false), aceRow(kMSysDbId, a, 0x6000E, false),
            aceRow(kMSysDbId, g, 0x0000E, false),   aceRow(4, g, 0x14, false),
            aceRow(5, g, 0x14, false),              aceRow(2, g, 0x14, false),
            aceRow(kTablesId, g, 0xFFEFF, true),    aceRow(kRelationshipsId, g, 0xFFFFF, true)};
}

// ---------------------------------------------------------------- pages in memory

// The pages of the database being built; index trees write their leaves here.
class MemoryPages : public PageIO {
public:
    // Keeps a reference to the caller's vector, so the vector must outlive this object and must
    // already have its final size: at() refuses a page number beyond the end instead of growing
    // it.
    explicit MemoryPages(std::vector<PageBuf>& pages) : pages_(pages) {}
    uint32_t pageSize() const override { return kPageSize; }
    void read(uint32_t pgno, std::vector<uint8_t>& out) override { out = at(pgno); }
    void write(uint32_t pgno, const std::vector<uint8_t>& data) override { at(pgno) = data; }
    // Page numbers are handed out before any index is filled, so a tree cannot be given another
    // page here. An index whose keys no longer fit its root leaf ends the build with this error.
    uint32_t allocate() override {
        throw Error(Errc::Unsupported, "the system index of a new database outgrew its page");
    }
    void release(uint32_t) override {
        throw Error(Errc::Unsupported, "the system index of a new database gave a page back");
    }

private:
    PageBuf& at(uint32_t pgno) {
        if (pgno >= pages_.size()) throw Error(Errc::Corrupt, "page outside the new database");
        return pages_[pgno];
    }
    std::vector<PageBuf>& pages_;
};

// Sets one bit per page and leaves the type and start page bytes at zero, so bit n stands for page
// n. Page 14 sets bit 6 of byte 5 + 1, that is row[6] = 0x40. Pages 0 to 511 fit; 512 and above
// throw. An empty set gives a row of 69 zero bytes, which is what emptyMapRow returns.
std::vector<uint8_t> inlineMapRow(const std::set<uint32_t>& pages) {
    std::vector<uint8_t> row(kMapRowLength, 0);
    for (uint32_t p : pages) {
        if (p >= 8 * (kMapRowLength - 5)) throw Error(Errc::Unsupported, "usage map outside its window");
        row[5 + p / 8] = uint8_t(row[5 + p / 8] | (1u << (p % 8)));
    }
    return row;
}

// Builds one table of the empty file: its rows on a data page, its index leaves, its maps.
struct TableBuild {
    // Changes as the build goes on: row count, index roots, key counts and map pointers are filled
    // in step by step, so it may be encoded only after the last of them.
    TableDef def;
    std::vector<std::vector<Value>> rows;
    uint32_t dataPage = 0;                 // 0: the table is empty
    // Runs parallel to def.realIndexes: entry k is the root page of real index k.
    std::vector<uint32_t> indexRoots;
};

// Encodes the rows onto a single page and appends a pointer to ids for each, so ids[r] belongs to
// rows[r]; fillIndexes relies on that pairing. An empty table returns at once, leaving ids empty
// and no data page behind. All rows must fit one page, otherwise the build throws.
void fillDataPage(const DataPageLayout& L, std::vector<PageBuf>& pages, TableBuild& t,
                  std::vector<RowId>& ids) {
    if (t.rows.empty()) return;
    PageBuf page = newDataPage(L, t.def.tdefPage);
    // One empty entry per column, since none of the catalog rows built here carries a long value.
    std::vector<std::string> noLong(t.def.columns.size());
    for (const auto& values : t.rows) {
        std::vector<uint8_t> bytes = encodeRow(t.def, values, noLong);
        int row = appendRow(L, page, bytes.data(), uint32_t(bytes.size()));
        if (row < 0) throw Error(Errc::Unsupported, "catalog rows of a new database outgrew their page");
        ids.push_back(rowPointer(t.dataPage, uint32_t(row)));
    }
    pages[t.dataPage] = std::move(page);
    t.def.rowCount = uint32_t(t.rows.size());
}

// Starts an empty leaf at each root page and inserts one key per row, pointing at the matching
// entry of ids. It must run after fillDataPage, which supplies the pointers. A table without rows
// still gets its empty leaf.
void fillIndexes(std::vector<PageBuf>& pages, TableBuild& t, const std::vector<RowId>& ids) {
    MemoryPages io(pages);
    for (size_t k = 0; k < t.def.realIndexes.size(); ++k) {
        RealIndex& ri = t.def.realIndexes[k];
        ri.rootPage = t.indexRoots[k];
        pages[ri.rootPage] = IndexTree::emptyLeaf(Format::Jet4, kPageSize, t.def.tdefPage);
        IndexTree tree(io, Format::Jet4, t.def.tdefPage, ri.rootPage);
        // Counts equal keys once. The 16 MSysACEs rows name 8 different objects, so the ObjectId
        // index gets distinctKeys = 8 although the tree holds 16 entries.
        std::set<std::string> distinct;
        for (size_t r = 0; r < t.rows.size(); ++r) {
            std::string key = encodeIndexKey(t.def, ri, t.rows[r], Format::Jet4);
            tree.insert(key, ids[r]);
            distinct.insert(key);
        }
        ri.distinctKeys = uint32_t(distinct.size());
    }
}

// Usage-map rows on the holder page, in Jet's order: owned, free space, long-value column
// pairs, one per index.
void addMapRows(const DataPageLayout& L, PageBuf& holder, TableBuild& t) {
    // Appends one map row to the holder page and returns its pointer. The row numbers follow the
    // order of the calls, so reordering the calls below reorders the rows in the file.
    auto add = [&](const std::set<uint32_t>& set) {
        std::vector<uint8_t> row = inlineMapRow(set);
        int n = appendRow(L, holder, row.data(), uint32_t(row.size()));
        if (n < 0) throw Error(Errc::Unsupported, "usage maps of a new database outgrew their page");
        return rowPointer(kHolderPage, uint32_t(n));
    };
    // The same set serves both maps: a table's only data page is owned by it and also listed as
    // having free space. An empty table gets two empty maps, because dataPage 0 means there is
    // none.
    std::set<uint32_t> data;
    if (t.dataPage) data.insert(t.dataPage);
    t.def.ownedMap = add(data);
    t.def.freeMap = add(data);
    for (LongValueMaps& m : t.def.lvMaps) {
        m.owned = add({});
        m.free = add({});
    }
    for (size_t k = 0; k < t.def.realIndexes.size(); ++k) t.def.realIndexes[k].usageMap = add({t.indexRoots[k]});
}

// Writes the header fields in plain form, then encodes the password, and toggles the mask as the
// very last step; a field written after that would be stored unmasked among masked ones.
PageBuf headerPage(const std::string& password) {
    PageBuf p(kPageSize, 0);
    const uint8_t start[] = {0x00, 0x01, 0x00, 0x00};
    std::memcpy(&p[0], start, 4);
    // Copies 16 bytes so that the terminating zero of the 15-character name is included.
    std::memcpy(&p[4], "Standard Jet DB", 16);
    p[0x14] = 0x01;
    const uint8_t constant[24] = {0, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};
    std::memcpy(&p[0x18], constant, sizeof constant);
    put16(&p[0x3C], 1252);
    put32(&p[0x6A], kJetHeaderSet.field6A);
    put16(&p[0x6E], kGeneralLegacyLcid);
    std::memcpy(&p[0x72], &kJetHeaderSet.creationDate, 8);
    const uint8_t version[8] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0};
    std::memcpy(&p[0x98], version, 8);
    // Fills the last 512 bytes with two-byte entries: the first is 01 01, the other 255 are 00 01.
    for (uint32_t at = kPageSize - 512; at < kPageSize; at += 2) {
        p[at] = at == kPageSize - 512 ? 0x01 : 0x00;
        p[at + 1] = 0x01;
    }
    // The creation date is set here because encodePassword receives it through the header
    // structure; it has to equal the date just copied into the page.
    Header h;
    h.creationDate = kJetHeaderSet.creationDate;
    encodePassword(p, h, password);
    toggleHeaderMask(p);
    return p;
}

// Writes two map rows: row 0 marks the pages from pagesUsed to 511 as free, row 1 is empty. With
// 16 pages in use, the first two bitmap bytes stay 0 and the rest become 0xFF.
PageBuf globalMapPage(const DataPageLayout& L, uint32_t pagesUsed) {
    PageBuf page = newDataPage(L, 1);
    std::set<uint32_t> freePages;
    for (uint32_t p = pagesUsed; p < 8 * (kMapRowLength - 5); ++p) freePages.insert(p);
    for (const std::set<uint32_t>& s : {freePages, std::set<uint32_t>{}}) {
        std::vector<uint8_t> row = inlineMapRow(s);
        appendRow(L, page, row.data(), uint32_t(row.size()));
    }
    return page;
}

// ---------------------------------------------------------------- user tables

// Access stores local wall-clock time.
double localNow() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // std::tm counts years from 1900 and months from 0, hence the two corrections.
    return daysFromCivil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec});
}

std::vector<uint8_t> emptyMapRow() { return inlineMapRow({}); }

// Pages already holding usage-map rows (owner 0), from the maps the catalog's tables use.
std::set<uint32_t> holderPages(DatabaseImpl& db) {
    std::set<uint32_t> out;
    for (const CatalogEntry& e : db.catalog()) {
        TableImpl* t = db.tableAtPage(e.tdefPage);
        if (!t) continue;
        const TableDef& d = t->def();
        out.insert(d.ownedMap >> 8);
        out.insert(d.freeMap >> 8);
        for (const RealIndex& ri : d.realIndexes) out.insert(ri.usageMap >> 8);
        for (const LongValueMaps& m : d.lvMaps) {
            out.insert(m.owned >> 8);
            out.insert(m.free >> 8);
        }
    }
    // A pointer of 0 yields page 0, which is the file header and can never hold map rows.
    out.erase(0);
    return out;
}

// Places one empty inline map row on a holder page with room (a new one when none has).
class MapRowPlacer {
public:
    // The candidates are read from the catalog once, here; pages added later by place() are
    // entered by hand. L_ and candidates_ are built from the same db.
    explicit MapRowPlacer(DatabaseImpl& db) : db_(db), L_(db.layout()), candidates_(holderPages(db)) {}

    // Tries the candidates in ascending page order and takes the first with room. Each call uses
    // up one row, so the caller must store the returned pointer in exactly one map field.
    uint32_t place() {
        std::vector<uint8_t> row = emptyMapRow();
        for (uint32_t pg : candidates_) {
            // Works on a copy, so a page that turns out to be full is left as it was. The test
            // after it skips pages that are not data pages or that belong to a table, since a map
            // row there would be mixed in with the table's own rows.
            PageBuf page = *db_.pager().page(pg);
            if (page[0] != 0x01 || ownerOf(page) != 0) continue;
            int n = appendRow(L_, page, row.data(), uint32_t(row.size()));
            if (n < 0) continue;
            db_.pager().write(pg, page);
            return rowPointer(pg, uint32_t(n));
        }
        uint32_t pg = db_.allocatePage(0);
        PageBuf page = newDataPage(L_, 0);
        int n = appendRow(L_, page, row.data(), uint32_t(row.size()));
        db_.pager().write(pg, page);
        // Lets the next call use the rest of the new page instead of allocating another one.
        candidates_.insert(pg);
        return rowPointer(pg, uint32_t(n));
    }

private:
    DatabaseImpl& db_;
    DataPageLayout L_;
    std::set<uint32_t> candidates_;
};

// Turns a missing system table into an error, so callers can use the reference without a null
// test.
TableImpl& systemTable(DatabaseImpl& db, const char* name) {
    TableImpl* t = db.findAnyTable(name);
    if (!t) throw Error(Errc::Corrupt, std::string("the database has no ") + name + " table");
    return *t;
}

// The Owner of MSysDb (the Admin user's security id as this file stores it).
std::string databaseOwner(DatabaseImpl& db) {
    TableImpl& objects = systemTable(db, "MSysObjects");
    const TableDef& d = objects.def();
    int id = d.columnIndex("Id"), owner = d.columnIndex("Owner");
    std::unique_ptr<Cursor> c = objects.scan();
    while (c->next())
        if (c->values()[size_t(id)].i == kMSysDbId) return c->values()[size_t(owner)].s;
    throw Error(Errc::Corrupt, "the catalog has no MSysDb entry");
}

// The security ids on the Tables container's access control entries.
std::vector<std::string> tablesContainerSids(DatabaseImpl& db) {
    TableImpl& aces = systemTable(db, "MSysACEs");
    const TableDef& d = aces.def();
    int object = d.columnIndex("ObjectId"), sidCol = d.columnIndex("SID");
    std::vector<std::string> out;
    std::unique_ptr<Cursor> c = aces.scan();
    while (c->next()) {
        const std::vector<Value>& v = c->values();
        if (v[size_t(object)].i != kTablesId) continue;
        const std::string& s = v[size_t(sidCol)].s;
        // A security id may stand on several entries of the container; keeping it once prevents
        // duplicate access entries for the new table.
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    if (out.empty()) throw Error(Errc::Corrupt, "the Tables container has no access control entries");
    return out;
}

// The definition starts on the page already reserved in def.tdefPage; the loop begins at 1 and
// allocates only the further pages a long definition needs. The map pointers and index roots must
// be in def before this call, since they are encoded here.
void writeTdef(DatabaseImpl& db, TableDef& def) {
    std::vector<uint8_t> stream = encodeTdef(def);
    std::vector<uint32_t> pages{def.tdefPage};
    for (uint32_t k = 1; k < tdefPageCount(stream.size(), kPageSize); ++k) pages.push_back(db.allocatePage(0));
    std::vector<std::vector<uint8_t>> bytes = tdefPages(stream, pages, kPageSize);
    for (size_t k = 0; k < pages.size(); ++k) db.pager().write(pages[k], bytes[k]);
}

// Makes the table known to the catalog: one MSysObjects row whose Id is the definition page, and
// one MSysACEs row per security id of the Tables container. Columns are found by name, so their
// order in the opened file does not matter for the first row; those not set keep a default Value.
void insertCatalogRows(DatabaseImpl& db, const TableDef& def) {
    TableImpl& objects = systemTable(db, "MSysObjects");
    const TableDef& od = objects.def();
    std::vector<Value> row(od.columns.size());
    auto set = [&](const char* name, Value v) {
        int k = od.columnIndex(name);
        if (k < 0) throw Error(Errc::Corrupt, std::string("MSysObjects has no column ") + name);
        row[size_t(k)] = std::move(v);
    };
    double now = localNow();
    set("Id", lng(int32_t(def.tdefPage)));
    set("ParentId", lng(kTablesId));
    set("Name", Value::text(def.name));
    set("Type", Value::integer(1));
    set("DateCreate", Value::dateTime(now));
    set("DateUpdate", Value::dateTime(now));
    set("Owner", Value::binary(databaseOwner(db)));
    set("Flags", lng(0));
    // Read before the first insert, so a container without entries is reported before either
    // catalog table has been touched.
    std::vector<std::string> sids = tablesContainerSids(db);
    objects.insert(row);

    TableImpl& aces = systemTable(db, "MSysACEs");
    for (const std::string& s : sids) aces.insert(aceRow(int32_t(def.tdefPage), s, kFullRights, false));
}

// The TDEF, maps, index roots and catalog rows of one new table, as one statement.
void writeNewTable(DatabaseImpl& db, TableDef& def);

}  // namespace

// Produces the complete image of an empty database, with the page number as position in the
// result. Only the first two tables get rows; MSysQueries and MSysRelationships have a definition,
// maps and empty index leaves but no data page.
std::vector<std::vector<uint8_t>> buildEmptyDatabase(const std::string& password) {
    const DataPageLayout L = dataPageLayout(Format::Jet4, kPageSize);
    std::vector<SystemTable> specs = systemTables();
    std::vector<TableBuild> tables;
    for (const SystemTable& st : specs) tables.push_back({systemDef(st), {}, 0, {}});
    tables[0].rows = objectRows(tables[0].def, kJetHeaderSet.creationDate);
    tables[1].rows = aceRows();

    // Numbers all pages before any is filled, because the vector below must not grow once
    // MemoryPages refers to it. The seven indexes take pages 7 to 13, the two tables with rows
    // take 14 and 15, and next ends at 16, the page count of the file.
    uint32_t next = kFirstIndexPage;
    for (TableBuild& t : tables)
        for (size_t k = 0; k < t.def.realIndexes.size(); ++k) t.indexRoots.push_back(next++);
    for (TableBuild& t : tables)
        if (!t.rows.empty()) t.dataPage = next++;

    std::vector<PageBuf> pages(next, PageBuf(kPageSize, 0));
    pages[0] = headerPage(password);
    pages[1] = globalMapPage(L, next);
    // Collects map rows from all four tables, so it is kept apart and moved into place only after
    // the loop.
    PageBuf holder = newDataPage(L, 0);
    TdefExtras jetStyle;
    jetStyle.displayPositions = false;
    jetStyle.nonFkCascadeBytes = 0x04;
    jetStyle.alphabetical = true;
    for (TableBuild& t : tables) {
        std::vector<RowId> ids;
        fillDataPage(L, pages, t, ids);
        fillIndexes(pages, t, ids);
        addMapRows(L, holder, t);
        // Encoding comes last, once the row count, roots, key counts and map pointers are set. The
        // list holds a single page number, so each system definition is laid out for one page.
        std::vector<uint8_t> stream = encodeTdef(t.def, jetStyle);
        pages[t.def.tdefPage] = tdefPages(stream, {t.def.tdefPage}, kPageSize)[0];
    }
    pages[kHolderPage] = std::move(holder);
    return pages;
}

// Adds one table to an open engine database and returns its definition page, which is also its
// catalog Id. Read-only databases and names already in use are refused before anything is written,
// and an error later on is rethrown after the two catalog tables have reloaded their definitions.
uint32_t addTable(Database& database, const TableSpec& spec) {
    auto* dbp = dynamic_cast<DatabaseImpl*>(&database);
    if (!dbp) throw Error(Errc::Unsupported, "tables can only be added to an engine database");
    DatabaseImpl& db = *dbp;
    db.requireWritable();
    if (db.findAnyTable(spec.name))
        throw Error(Errc::Constraint, "a table named \"" + spec.name + "\" already exists");
    TableDef def = defFromSpec(spec);
    try {
        writeNewTable(db, def);
    } catch (...) {
        // The statement was rolled back: the catalog tables forget the counts they raised.
        systemTable(db, "MSysObjects").reloadDef();
        systemTable(db, "MSysACEs").reloadDef();
        throw;
    }
    // Reached only when the statement was committed, so the catalog is reread with the new row in
    // it.
    db.reloadCatalog();
    return def.tdefPage;
}

namespace {

// The definition page is reserved first because the index leaves are stamped with it and the
// catalog row uses it as Id. The definition is written after the maps and roots, whose locations
// it records. An exception on the way leaves the scope without commit().
void writeNewTable(DatabaseImpl& db, TableDef& def) {
    StatementScope statement(db);
    def.tdefPage = db.allocatePage(0);
    MapRowPlacer maps(db);
    def.ownedMap = maps.place();
    def.freeMap = maps.place();
    for (LongValueMaps& m : def.lvMaps) {
        m.owned = maps.place();
        m.free = maps.place();
    }
    for (RealIndex& ri : def.realIndexes) {
        // The map row has to exist first: its pointer is passed to allocatePage when the root page
        // is requested.
        ri.usageMap = maps.place();
        ri.rootPage = db.allocatePage(ri.usageMap);
        db.pager().write(ri.rootPage, IndexTree::emptyLeaf(Format::Jet4, kPageSize, def.tdefPage));
    }
    writeTdef(db, def);
    insertCatalogRows(db, def);
    statement.commit();
}

}  // namespace

void createDatabase(const std::string& path, const std::string& password,
                    const std::vector<TableSpec>& tables) {
    std::vector<std::vector<uint8_t>> pages = buildEmptyDatabase(password);
    for (const TableSpec& t : tables) defFromSpec(t);  // refuse a bad spec before any file exists

    // The x mode makes fopen fail if the file exists. This happens outside the try block, so the
    // cleanup below can never delete a file that was there before.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f)
        throw Error(Errc::Io, "cannot create '" + path + "': " +
                                  (errno == EEXIST ? std::string("the file already exists") : std::strerror(errno)));
    bool ok = true;
    for (const auto& p : pages) ok = ok && std::fwrite(p.data(), 1, p.size(), f) == p.size();
    // fclose stands on the left so that it runs even after a failed write. It also counts as a
    // failure itself, since buffered data may reach the disk only at this point.
    ok = (std::fclose(f) == 0) && ok;
    try {
        if (!ok) throw Error(Errc::Io, "cannot write '" + path + "': " + std::strerror(errno));
        if (tables.empty()) return;
        OpenOptions o;
        o.password = password;
        // Declared inside the try block, so the database is closed before the handler deletes the
        // file and its sidecars. Each table is a statement of its own, but a failure in any of
        // them discards the whole new file.
        std::unique_ptr<DatabaseImpl> db = DatabaseImpl::openFile(path, o);
        for (const TableSpec& t : tables) addTable(*db, t);
    } catch (...) {
        std::remove(path.c_str());
        removeSidecars(path);
        throw;
    }
}

void removeSidecars(const std::string& path) {
    std::remove(Journal::pathFor(path).c_str());
    std::remove(FileLock::pathFor(path).c_str());
    std::remove(FileLock::pendingPathFor(path).c_str());
}

void Database::create(const std::string& path, const std::string& password,
                      const std::vector<TableSpec>& tables) {
    createDatabase(path, password, tables);
}

}  // namespace jet
