/*
 * Turns a table specification into a definition and that definition into page images. defFromSpec
 * validates names, types and limits, numbers the columns and lays them out; encodeTdef then
 * serializes the result as one logical stream in the Jet 4 layout that parseTableDef reads.
 * tdefPageCount tells how many pages the stream needs, and tdefPages cuts it up once the page
 * numbers are known. Page numbers held in the definition are written as they stand, so they must
 * be filled in before encoding.
 */
#include "tdefbuild.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "datapage.h"
#include "text.h"

namespace jet {

namespace {

constexpr uint32_t kTdefMagic = 0x659;
constexpr uint32_t kRealIndexMagic = 0x783;
constexpr uint16_t kMaxNameLength = 64;
constexpr size_t kMaxIndexColumns = 10;
constexpr size_t kHeaderSize = 0x3F;

// Bytes a fixed column takes in the row; 0 for variable columns.
uint16_t fixedSize(Type t) {
    switch (t) {
    case Type::Bool:
    case Type::Byte: return 1;
    case Type::Int: return 2;
    case Type::Long:
    case Type::Float: return 4;
    case Type::Money:
    case Type::Double:
    case Type::DateTime: return 8;
    case Type::Guid: return 16;
    case Type::Numeric: return 17;
    default: return 0;
    }
}

bool knownType(Type t) {
    return fixedSize(t) != 0 || t == Type::Text || t == Type::Binary || t == Type::Memo ||
           t == Type::OLE;
}

[[noreturn]] void refuse(const std::string& table, const std::string& what) {
    throw Error(Errc::Constraint, "table \"" + table + "\": " + what);
}

// Access's rule for object names: no control characters, none of . ! ` [ ], no leading
// space.
void checkName(const std::string& table, const std::string& name, const char* kind) {
    // Must come first, because name[0] is read below.
    if (name.empty()) refuse(table, std::string(kind) + " without a name");
    if (utf16Length(name) > kMaxNameLength)
        refuse(table, std::string(kind) + " name \"" + name + "\" is longer than 64 characters");
    bool bad = name[0] == ' ';
    // Bytes are taken as unsigned so that the parts of multi-byte UTF-8 characters do not count as
    // control characters. A zero byte is caught by the first test, before strchr could match it
    // against its own terminator.
    for (unsigned char c : name) bad = bad || c < 0x20 || c == 0x7F || std::strchr(".!`[]", c);
    if (bad) refuse(table, std::string(kind) + " name \"" + name + "\" has characters Access does not allow in names");
}

// Changes only A to Z, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters
// alone.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool nameLess(const std::string& a, const std::string& b) { return lowerAscii(a) < lowerAscii(b); }

// A fixed-length Text column: in the fixed area, plain UTF-16 (nothing to compress there).
void fixedTextColumn(const std::string& table, const ColumnSpec& cs, Column& c) {
    if (cs.type != Type::Text) refuse(table, "column \"" + cs.name + "\": only Text columns have a fixed length");
    c.flags = 0x03;
    c.extFlags = 0;
}

// Builds one column from its specification; varIndex and fixedOffset are left for layoutColumns.
// Memo and OLE columns keep length 0.
Column columnFromSpec(const std::string& table, const ColumnSpec& cs, uint16_t number) {
    checkName(table, cs.name, "column");
    if (!knownType(cs.type)) refuse(table, "column \"" + cs.name + "\" has a type the engine cannot write");
    Column c;
    c.name = cs.name;
    c.type = cs.type;
    c.number = number;
    c.length = fixedSize(cs.type);
    // Only fixed-size types have a nonzero length at this point. Text and Binary get theirs below,
    // so they start out with 0x02 like the other variable types.
    c.flags = c.length ? 0x03 : 0x02;
    if (cs.type == Type::Text) {
        // The specification counts characters, the definition bytes: 50 becomes 100, and 0 means
        // the maximum of 255, stored as 510. The limit is tested before doubling.
        uint16_t chars = cs.length ? cs.length : 255;
        if (chars > 255) refuse(table, "Text column \"" + cs.name + "\" longer than 255 characters");
        c.length = uint16_t(chars * 2);
    } else if (cs.type == Type::Binary) {
        // Binary lengths are already in bytes, so the limit is 510 while the default stays at 255.
        c.length = cs.length ? cs.length : 255;
        if (c.length > 510) refuse(table, "Binary column \"" + cs.name + "\" longer than 510 bytes");
    } else if (cs.type == Type::Numeric) {
        if (cs.precision < 1 || cs.precision > 28 || cs.scale > cs.precision)
            refuse(table, "Decimal column \"" + cs.name + "\" has an invalid precision or scale");
        c.precision = cs.precision;
        c.scale = cs.scale;
    }
    if ((cs.type == Type::Text || cs.type == Type::Memo) && cs.compress) c.extFlags = 0x01;
    if (cs.fixedLength) fixedTextColumn(table, cs, c);
    if (cs.autoNumber) {
        if (cs.type != Type::Long) refuse(table, "AutoNumber column \"" + cs.name + "\" must be Long");
        c.flags |= 0x04;
    }
    c.sortLcid = kGeneralLegacyLcid;
    return c;
}

// Fixed offsets and variable slots in column order, as Jet lays out its own tables
// (booleans live in the null mask). A fixed column's slot field holds the number of
// variable columns before it.
void layoutColumns(TableDef& def) {
    uint16_t offset = 0, slot = 0;
    for (Column& c : def.columns) {
        if (!c.isFixed()) {
            c.varIndex = slot++;
            continue;
        }
        c.varIndex = slot;
        c.fixedOffset = c.type == Type::Bool ? 0 : offset;
        if (c.type != Type::Bool) offset = uint16_t(offset + c.length);
    }
    def.varColumns = slot;
}

// Adds one physical and one logical index per specification, always together, so number and
// realIndex both equal the position. Columns must already be numbered, because index entries store
// column numbers.
void addIndexes(const TableSpec& spec, TableDef& def) {
    bool havePrimary = false;
    for (const IndexSpec& is : spec.indexes) {
        // Only a primary key may come without a name; any other empty name is refused by
        // checkName. The default name takes part in the duplicate check too.
        std::string name = is.name.empty() && is.primaryKey ? "PrimaryKey" : is.name;
        checkName(spec.name, name, "index");
        for (const LogicalIndex& li : def.indexes)
            if (equalsIgnoreCase(li.name, name)) refuse(spec.name, "two indexes named \"" + name + "\"");
        if (is.columns.empty() || is.columns.size() > kMaxIndexColumns)
            refuse(spec.name, "index \"" + name + "\" needs 1 to 10 columns");
        if (is.primaryKey && havePrimary) refuse(spec.name, "more than one primary key");
        havePrimary = havePrimary || is.primaryKey;

        RealIndex ri;
        for (const std::string& col : is.columns) {
            int k = def.columnIndex(col);
            if (k < 0) refuse(spec.name, "index \"" + name + "\" names the unknown column \"" + col + "\"");
            ri.columns.push_back({def.columns[size_t(k)].number, true});
        }
        // A primary key gets 0x89 even if its specification does not say unique.
        ri.flags = is.primaryKey ? 0x89 : is.unique ? 0x81 : 0x80;
        LogicalIndex li;
        li.name = name;
        li.number = uint32_t(def.indexes.size());
        li.realIndex = uint32_t(def.realIndexes.size());
        li.type = is.primaryKey ? 1 : 0;
        def.realIndexes.push_back(ri);
        def.indexes.push_back(li);
    }
}

// Appends little-endian values to a growing buffer. Nothing is padded or aligned, so record sizes
// are just the sum of the calls made.
class Writer {
public:
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void name(const std::string& utf8) {
        std::string w = utf8ToUtf16le(utf8);
        // The prefix is the length in bytes: "Id" is written as 4 followed by four bytes. readName
        // in the parser expects the same.
        u16(uint16_t(w.size()));
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
};

// Has to produce exactly 63 bytes, the 0x3F at which the Jet 4 statistics blocks begin. Adding or
// dropping a byte would misplace every later field.
void writeHeader(Writer& w, const TableDef& def) {
    w.u8(0x02);
    w.u8(0x01);
    w.u16(0);  // free space: per page, set by tdefPages
    w.u32(0);  // next page: set by tdefPages
    w.u32(0);  // length: patched at the end
    w.u32(kTdefMagic);
    w.u32(def.rowCount);
    w.u32(def.lastAutoNumber);
    w.u8(0x01);  // needed for AutoNumber to work
    // Fills bytes 25 to 39 so that the table type lands at 0x28, where parseTableDef looks for it.
    w.zeros(3 + 4 + 8);
    w.u8(def.tableType);
    w.u16(def.maxColumns);
    w.u16(def.varColumns);
    w.u16(uint16_t(def.columns.size()));
    w.u32(uint32_t(def.indexes.size()));
    w.u32(uint32_t(def.realIndexes.size()));
    w.u32(def.ownedMap);
    w.u32(def.freeMap);
}

// Writes 25 bytes, the Jet 4 descriptor size used by the parser.
void writeDescriptor(Writer& w, const Column& c, bool displayPositions) {
    w.u8(uint8_t(c.type));
    w.u32(kTdefMagic);
    w.u16(c.number);
    w.u16(c.varIndex);
    w.u16(displayPositions ? c.number : 0);
    // Both branches write four bytes, at offsets 11 to 14, which keeps the flags at offset 15 for
    // every type.
    if (c.type == Type::Numeric) {
        w.u8(c.precision);
        w.u8(c.scale);
        w.u16(0);
    } else {
        w.u16(c.sortLcid);
        w.u8(0);
        w.u8(c.sortVersion);
    }
    w.u8(c.flags);
    w.u8(c.extFlags);
    w.u32(0);
    w.u16(c.isFixed() ? c.fixedOffset : 0);
    w.u16(c.length);
}

// Writes 52 bytes however many columns the index has: unused slots are filled with 0xFFFF, which
// the parser skips.
void writeRealIndex(Writer& w, const RealIndex& ri) {
    w.u32(kRealIndexMagic);
    for (size_t k = 0; k < kMaxIndexColumns; ++k) {
        if (k < ri.columns.size()) {
            w.u16(ri.columns[k].columnNumber);
            w.u8(ri.columns[k].ascending ? 0x01 : 0x00);
        } else {
            w.u16(0xFFFF);
            w.u8(0);
        }
    }
    w.u32(ri.usageMap);
    w.u32(ri.rootPage);
    w.u32(0);
    w.u8(ri.flags);
    w.zeros(5);
}

// Writes 28 bytes. The type must stay at offset 23, after the two cascade bytes, because the
// parser reads it there.
void writeLogicalIndex(Writer& w, const LogicalIndex& li, uint8_t cascadeBytes) {
    w.u32(kTdefMagic);
    w.u32(li.number);
    w.u32(li.realIndex);
    w.u8(0);
    w.u32(0xFFFFFFFF);
    w.u32(0);
    w.u8(cascadeBytes);
    w.u8(cascadeBytes);
    w.u8(li.type);
    w.u32(0);
}

// Positions 0..n-1, in name order when asked.
template <class T, class NameOf>
std::vector<size_t> order(const std::vector<T>& items, bool alphabetical, NameOf nameOf) {
    std::vector<size_t> idx(items.size());
    std::iota(idx.begin(), idx.end(), size_t(0));
    if (alphabetical)
        std::stable_sort(idx.begin(), idx.end(),
                         [&](size_t a, size_t b) { return nameLess(nameOf(items[a]), nameOf(items[b])); });
    return idx;
}

}  // namespace

ColumnSpec columnSpec(const std::string& name, Type type, uint16_t length) {
    ColumnSpec c;
    c.name = name;
    c.type = type;
    c.length = length;
    return c;
}

ColumnSpec autoNumberSpec(const std::string& name) {
    ColumnSpec c = columnSpec(name, Type::Long);
    c.autoNumber = true;
    return c;
}

IndexSpec primaryKeySpec(const std::string& column) { return {"PrimaryKey", {column}, true, true}; }

// Columns are numbered by position, and the duplicate check searches only those already added.
// Long-value columns get a map entry with both page numbers 0, to be filled in before encoding.
TableDef defFromSpec(const TableSpec& spec) {
    checkName(spec.name, spec.name, "table");
    if (spec.columns.empty()) refuse(spec.name, "a table needs at least one column");
    if (spec.columns.size() > 255) refuse(spec.name, "more than 255 columns");
    TableDef def;
    def.name = spec.name;
    for (const ColumnSpec& cs : spec.columns) {
        if (def.columnIndex(cs.name) >= 0) refuse(spec.name, "two columns named \"" + cs.name + "\"");
        def.columns.push_back(columnFromSpec(spec.name, cs, uint16_t(def.columns.size())));
    }
    def.maxColumns = uint16_t(def.columns.size());
    layoutColumns(def);
    addIndexes(spec, def);
    for (const Column& c : def.columns)
        if (c.isLongValue()) def.lvMaps.push_back({c.number, 0, 0});
    return def;
}

std::vector<uint8_t> encodeTdef(const TableDef& def, const TdefExtras& extras) {
    Writer w;
    writeHeader(w, def);
    // Twelve bytes per physical index with the count in the middle, the place writeTdefCounters
    // later patches.
    for (const RealIndex& ri : def.realIndexes) {
        w.u32(0);
        w.u32(ri.distinctKeys);
        w.u32(0);
    }
    auto colName = [](const Column& c) -> const std::string& { return c.name; };
    // Descriptors and names must use the same order, since the parser pairs them by position
    // alone. The same holds for logical indexes and their names below.
    std::vector<size_t> cols = order(def.columns, extras.alphabetical, colName);
    for (size_t k : cols) writeDescriptor(w, def.columns[k], extras.displayPositions);
    for (size_t k : cols) w.name(def.columns[k].name);
    // Physical indexes are never reordered: realIndex in a logical index is a position in this
    // list, and the statistics blocks above follow the same order.
    for (const RealIndex& ri : def.realIndexes) writeRealIndex(w, ri);
    auto idxName = [](const LogicalIndex& li) -> const std::string& { return li.name; };
    std::vector<size_t> logical = order(def.indexes, extras.alphabetical, idxName);
    for (size_t k : logical) writeLogicalIndex(w, def.indexes[k], extras.nonFkCascadeBytes);
    for (size_t k : logical) w.name(def.indexes[k].name);
    auto lvName = [&](const LongValueMaps& m) -> const std::string& {
        for (const Column& c : def.columns)
            if (c.number == m.columnNumber) return c.name;
        refuse(def.name, "long-value map for a column that does not exist");
    };
    for (size_t k : order(def.lvMaps, extras.alphabetical, lvName)) {
        w.u16(def.lvMaps[k].columnNumber);
        w.u32(def.lvMaps[k].owned);
        w.u32(def.lvMaps[k].free);
    }
    // Ends the long-value maps; the parser stops here instead of reading the padding after it as
    // more entries.
    w.u16(0xFFFF);
    // The length covers the whole stream, header and end marker included, so it is known only now.
    put32(&w.bytes[8], uint32_t(w.bytes.size()));
    // The move is needed because bytes is a member, which a plain return would copy.
    return std::move(w.bytes);
}

// The first page holds pageSize bytes and each later one 8 fewer, rounded up. With 4096-byte
// pages, 4096 bytes need one page, 4097 to 8184 need two, and 8185 need three.
uint32_t tdefPageCount(size_t streamLength, uint32_t pageSize) {
    if (streamLength <= pageSize) return 1;
    size_t rest = streamLength - pageSize, per = pageSize - 8;
    return uint32_t(1 + (rest + per - 1) / per);
}

std::vector<std::vector<uint8_t>> tdefPages(const std::vector<uint8_t>& stream,
                                            const std::vector<uint32_t>& pages,
                                            uint32_t pageSize) {
    // The exact page count guarantees that the loop below places the whole stream and leaves no
    // page without data.
    if (stream.size() < kHeaderSize || pages.size() != tdefPageCount(stream.size(), pageSize))
        throw Error(Errc::Constraint, "table definition does not match its pages");
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    for (size_t k = 0; k < pages.size(); ++k) {
        std::vector<uint8_t> page(pageSize, 0);
        // The stream already contains the first page's own 8-byte header, so only later pages need
        // room left for one.
        size_t start = k == 0 ? 0 : 8;
        size_t n = std::min(stream.size() - pos, size_t(pageSize) - start);
        std::copy(stream.begin() + long(pos), stream.begin() + long(pos + n), page.begin() + long(start));
        pos += n;
        page[0] = 0x02;
        page[1] = 0x01;
        size_t used = start + n;
        // Stores the free space less 8 bytes: 1000 bytes used of 4096 gives 3088. The comparison
        // keeps a nearly full page from wrapping below zero.
        put16(&page[2], uint16_t(used + 8 >= pageSize ? 0 : pageSize - 8 - used));
        // Links each page to the next; 0 on the last one is what ends the loop in readTdefStream.
        put32(&page[4], k + 1 < pages.size() ? pages[k + 1] : 0);
        out.push_back(std::move(page));
    }
    return out;
}

}  // namespace jet
