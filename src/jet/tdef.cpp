/*
 * Reads a table definition that may span several chained pages, and patches its counters in place.
 * Reading joins the chain into one logical stream, then a bounds-checked cursor walks blocks in a
 * fixed order: statistics, column descriptors, column names, physical indexes, logical indexes,
 * index names, long-value maps. Block sizes depend on the format, and one wrong size shifts
 * everything after it. Writing goes the other way, from logical offsets to page positions, and
 * relies on realIndexes still being in stored order.
 */
#include "tdef.h"

#include <algorithm>
#include <set>

#include "datapage.h"
#include "text.h"

namespace jet {

namespace {

[[noreturn]] void corrupt(uint32_t tdefPage, const std::string& what) {
    throw Error(Errc::Corrupt, "The table definition on page " + std::to_string(tdefPage) + " is damaged (" + what + ").");
}

// Bounds-checked reader over the logical TDEF stream.
struct Reader {
    const std::vector<uint8_t>& b;
    uint32_t page;
    size_t pos;
    void need(size_t n) const {
        if (pos + n > b.size()) corrupt(page, "ends early");
    }
    uint8_t u8() { need(1); return b[pos++]; }
    uint16_t u16() { need(2); uint16_t v = get16(&b[pos]); pos += 2; return v; }
    uint32_t u32() { need(4); uint32_t v = get32(&b[pos]); pos += 4; return v; }
    const uint8_t* at(size_t off, size_t n) const {
        if (pos + off + n > b.size()) corrupt(page, "ends early");
        return &b[pos + off];
    }
    void skip(size_t n) { need(n); pos += n; }
};

// Logical stream offset -> (page index, byte offset on that page).
std::pair<size_t, size_t> locate(size_t logical, uint32_t pageSize) {
    if (logical < pageSize) return {0, logical};
    // Continuation pages carry stream bytes only from offset 8. With 4096-byte pages, logical 4099
    // leaves rest 3 and lands on page index 1, offset 11.
    size_t rest = logical - pageSize, per = pageSize - 8;
    return {1 + rest / per, 8 + rest % per};
}

}  // namespace

// firstVariable is where the fixed header ends and the statistics blocks begin. The last 23 header
// bytes start at 0x14 or 0x28, which gives 0x2B and 0x3F.
TdefOffsets tdefOffsets(Format f) {
    if (f == Format::Jet3) return {0x0C, 0x10, 0x2B, 8};
    return {0x10, 0x14, 0x3F, 12};
}

// A next-page number of 0 ends the chain. Whole pages are joined, so the stream can run past the
// end of the definition itself.
TdefStream readTdefStream(Pager& pager, uint32_t tdefPage) {
    TdefStream s;
    std::set<uint32_t> seen;
    uint32_t pg = tdefPage;
    while (pg != 0) {
        // Without this check a page that links back to an earlier one would keep the loop growing
        // the stream forever.
        if (!seen.insert(pg).second) corrupt(tdefPage, "its page chain loops");
        PageRef p = pager.page(pg);
        if ((*p)[0] != 0x02 || (*p)[1] != 0x01) corrupt(tdefPage, "page " + std::to_string(pg) + " is not a table definition page");
        // The first page is kept whole, header included, so header offsets are also stream
        // offsets.
        if (s.pages.empty())
            s.bytes.assign(p->begin(), p->end());
        else
            s.bytes.insert(s.bytes.end(), p->begin() + 8, p->end());
        s.pages.push_back(pg);
        pg = get32(&(*p)[4]);
    }
    return s;
}

TableDef parseTableDef(Pager& pager, uint32_t tdefPage, Format format, uint16_t codePage) {
    return parseTableDef(readTdefStream(pager, tdefPage), tdefPage, format, codePage);
}

TableDef parseTableDef(const TdefStream& s, uint32_t tdefPage, Format format, uint16_t codePage) {
    const bool j4 = format == Format::Jet4;
    const auto& b = s.bytes;
    TableDef d;
    d.tdefPage = tdefPage;
    Reader r{b, tdefPage, 0};
    TdefOffsets o = tdefOffsets(format);
    // This one check covers the unchecked header reads below, whose last field ends exactly at
    // firstVariable.
    if (b.size() < o.firstVariable) corrupt(tdefPage, "too short");
    d.rowCount = get32(&b[o.rowCount]);
    d.lastAutoNumber = get32(&b[o.autoNumber]);
    size_t base = j4 ? 0x28 : 0x14;
    d.tableType = b[base];
    d.maxColumns = get16(&b[base + 1]);
    d.varColumns = get16(&b[base + 3]);
    uint16_t ncols = get16(&b[base + 5]);
    uint32_t nlogical = get32(&b[base + 7]);
    uint32_t nreal = get32(&b[base + 11]);
    d.ownedMap = get32(&b[base + 15]);
    d.freeMap = get32(&b[base + 19]);
    // Checked before the counts size any vector. The column count needs no such limit because it
    // comes from a 16-bit field.
    if (nlogical > 1000 || nreal > 1000) corrupt(tdefPage, "impossible index counts");
    r.pos = o.firstVariable;

    d.realIndexes.resize(nreal);
    for (auto& ri : d.realIndexes) {
        const uint8_t* st = r.at(0, o.statBlockSize);
        ri.distinctKeys = get32(st + 4);
        r.skip(o.statBlockSize);
    }
    const size_t colSize = j4 ? 25 : 18;
    d.columns.resize(ncols);
    for (auto& c : d.columns) {
        const uint8_t* p = r.at(0, colSize);
        c.type = Type(p[0]);
        // In Jet 4 the sort order shares bytes 11 and 12 with precision and scale. Both readings
        // are stored, and the column type tells which one has meaning.
        if (j4) {
            c.number = get16(p + 5);
            c.varIndex = get16(p + 7);
            c.sortLcid = get16(p + 11);
            c.sortVersion = p[14];
            c.precision = p[11];
            c.scale = p[12];
            c.flags = p[15];
            c.extFlags = p[16];
            c.fixedOffset = get16(p + 21);
            c.length = get16(p + 23);
        } else {
            c.number = get16(p + 1);
            c.varIndex = get16(p + 3);
            c.sortLcid = get16(p + 9);
            c.precision = p[11];
            c.scale = p[12];
            c.flags = p[13];
            c.fixedOffset = get16(p + 14);
            c.length = get16(p + 16);
        }
        r.skip(colSize);
    }
    // The length prefix counts bytes, not characters, and is two bytes wide in Jet 4 but one in
    // Jet 3.
    auto readName = [&]() {
        size_t n = j4 ? r.u16() : r.u8();
        const uint8_t* p = r.at(0, n);
        std::string name;
        if (j4)
            appendUtf16leAsUtf8(name, p, n);
        else
            name = decodeCodePageText(p, n, codePage);
        r.skip(n);
        return name;
    };
    // Names follow all the descriptors in the same stored order, so they must be attached before
    // the sort by number below.
    for (auto& c : d.columns) c.name = readName();

    const size_t realSize = j4 ? 52 : 39;
    for (auto& ri : d.realIndexes) {
        const uint8_t* p = r.at(0, realSize);
        const uint8_t* slots = p + (j4 ? 4 : 0);
        // There are always ten three-byte slots: a column number, then a byte whose low bit means
        // ascending. 0xFFFF marks an unused slot.
        for (int k = 0; k < 10; ++k) {
            uint16_t col = get16(slots + 3 * k);
            if (col == 0xFFFF) continue;
            ri.columns.push_back({col, (slots[3 * k + 2] & 0x01) != 0});
        }
        ri.usageMap = get32(slots + 30);
        ri.rootPage = get32(slots + 34);
        ri.flags = j4 ? p[46] : p[38];
        r.skip(realSize);
    }
    const size_t logicalSize = j4 ? 28 : 20;
    d.indexes.resize(nlogical);
    for (auto& li : d.indexes) {
        const uint8_t* p = r.at(0, logicalSize);
        const uint8_t* q = p + (j4 ? 4 : 0);
        li.number = get32(q);
        li.realIndex = get32(q + 4);
        li.type = q[19];
        // Keeps realIndex usable as a subscript into realIndexes. Two logical indexes may share
        // one physical index.
        if (li.realIndex >= nreal) corrupt(tdefPage, "an index names a missing physical index");
        r.skip(logicalSize);
    }
    for (auto& li : d.indexes) li.name = readName();

    // Long-value column maps, up to FF FF (older files may end without them).
    while (r.pos + 2 <= b.size()) {
        uint16_t col = get16(&b[r.pos]);
        if (col == 0xFFFF) break;
        if (r.pos + 10 > b.size()) break;
        LongValueMaps m;
        m.columnNumber = col;
        m.owned = get32(&b[r.pos + 2]);
        m.free = get32(&b[r.pos + 6]);
        d.lvMaps.push_back(m);
        r.pos += 10;
    }

    // Stored order need not be number order, since encodeTdef can write columns by name. Numbers
    // may also have gaps, so they are checked against maxColumns rather than the number of
    // columns.
    std::sort(d.columns.begin(), d.columns.end(),
              [](const Column& a, const Column& c) { return a.number < c.number; });
    for (const auto& c : d.columns) {
        if (c.number >= d.maxColumns) corrupt(tdefPage, "a column number beyond the column count");
        if (!c.isFixed() && c.type != Type::Bool && c.varIndex >= d.varColumns)
            corrupt(tdefPage, "a variable column beyond the variable-slot count");
    }
    return d;
}

void writeTdefCounters(Pager& pager, const TableDef& def, Format format) {
    TdefOffsets o = tdefOffsets(format);
    std::vector<std::pair<size_t, uint32_t>> fields = {{o.rowCount, def.rowCount}, {o.autoNumber, def.lastAutoNumber}};
    // The distinct-key count sits four bytes into each statistics block, where parseTableDef reads
    // it.
    for (size_t i = 0; i < def.realIndexes.size(); ++i)
        fields.emplace_back(o.firstVariable + i * o.statBlockSize + 4, def.realIndexes[i].distinctKeys);
    const uint32_t ps = pager.pageSize();
    // Usually every counter lies on the first page: one copy, written back as a whole.
    if (std::all_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first + 4 <= ps; })) {
        PageBuf page = pager.copyOf(def.tdefPage);
        for (auto [at, v] : fields) put32(&page[at], v);
        pager.write(def.tdefPage, std::move(page));
        return;
    }
    std::vector<uint32_t> pages;
    pages.push_back(def.tdefPage);
    std::map<size_t, PageBuf> edited;
    // Follows the chain only as far as needed and keeps one edited copy per page, so counters on
    // the same page end up in one write. Map elements do not move, so returned references stay
    // valid.
    auto pageAt = [&](size_t idx) -> PageBuf& {
        while (pages.size() <= idx) {
            PageRef p = pager.page(pages.back());
            uint32_t next = get32(&(*p)[4]);
            if (next == 0) corrupt(def.tdefPage, "continuation page missing");
            pages.push_back(next);
        }
        auto it = edited.find(idx);
        if (it == edited.end()) it = edited.emplace(idx, *pager.page(pages[idx])).first;
        return it->second;
    };
    // Goes byte by byte because a counter can straddle two pages. With 2048-byte pages and Jet 3
    // offsets, count 250 starts at 43 + 250 * 8 + 4 = 2047: one byte ends the first page, three go
    // to offsets 8 to 10 of the next.
    for (auto [logical, v] : fields)
        for (int k = 0; k < 4; ++k) {
            auto [pi, off] = locate(logical + k, ps);
            pageAt(pi)[off] = uint8_t(v >> (8 * k));
        }
    // Writes start only after every edit is made, so a missing continuation page throws before
    // anything is changed.
    for (auto& [idx, buf] : edited) pager.write(pages[idx], std::move(buf));
}

// Returns a position in columns, not a column number; the two differ when numbers have gaps. Gives
// -1 when no name matches.
int TableDef::columnIndex(const std::string& name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (equalsIgnoreCase(columns[i].name, name)) return int(i);
    return -1;
}

}  // namespace jet
