#include "lval.h"

#include <set>

#include "datapage.h"
#include "engine.h"
#include "usagemap.h"

namespace jet {

namespace {

constexpr uint32_t kInline = 0x80, kSingle = 0x40;
constexpr size_t kInlineMax = 64;

[[noreturn]] void badLv(const std::string& what) {
    throw Error(Errc::Corrupt, "A memo or OLE value is damaged (" + what + ").");
}

// Chunk payload of a chained row (4 bytes of next pointer in front).
uint32_t chainChunk(uint32_t pageSize, const DataPageLayout& L) {
    return pageSize - L.headerSize() - 2 - 4 - 4;  // 4072 in Jet 4, 2028 in Jet 3
}

}  // namespace

std::string LongValueStore::readLongValue(const uint8_t* field, size_t len) {
    if (len == 0) return {};
    if (len < 12) badLv("header too short");
    uint32_t word = get32(field);
    uint32_t length = word & 0x3FFFFFFF;
    uint32_t kind = field[3] & 0xC0;
    if (kind == kInline) {
        if (12 + size_t(length) > len) badLv("inline data longer than its field");
        return std::string(reinterpret_cast<const char*>(field + 12), length);
    }
    Pager& pager = db_.pager();
    DataPageLayout L = db_.layout();
    if (length > 0x3FFFFFFF || uint64_t(length) > uint64_t(pager.pageCount()) * pager.pageSize())
        badLv("length beyond the file");
    uint32_t ptr = get32(field + 4);
    std::string out;
    out.reserve(length);
    std::set<uint32_t> seen;
    bool first = true;
    while (out.size() < length) {
        if (ptr == 0) badLv("chain ends early");
        if (!seen.insert(ptr).second) badLv("chain loops");
        uint32_t pg = ptr >> 8, row = ptr & 0xFF;
        PageRef p = pager.page(pg);
        if ((*p)[0] != 0x01) badLv("pointer to a page that holds no data");
        RowSlot s = rowSlot(L, *p, row);
        const uint8_t* d = p->data() + s.start;
        size_t n = s.end - s.start;
        if (kind == kSingle) {
            if (n < length) badLv("row shorter than its value");
            out.assign(reinterpret_cast<const char*>(d), length);
            break;
        }
        if (n < 4) badLv("chain row too short");
        ptr = get32(d);
        size_t take = std::min<size_t>(n - 4, length - out.size());
        out.append(reinterpret_cast<const char*>(d + 4), take);
        if (take == 0 && !first) badLv("empty chain row");
        first = false;
    }
    return out;
}

std::vector<uint32_t> LongValueStore::pagesOf(const uint8_t* field, size_t len) {
    std::vector<uint32_t> pages;
    if (len < 12 || (field[3] & 0xC0) == kInline) return pages;
    Pager& pager = db_.pager();
    DataPageLayout L = db_.layout();
    uint32_t ptr = get32(field + 4);
    std::set<uint32_t> seen;
    while (ptr && seen.insert(ptr).second) {
        pages.push_back(ptr >> 8);
        if ((field[3] & 0xC0) == kSingle) break;
        PageRef p = pager.page(ptr >> 8);
        RowSlot s = rowSlot(L, *p, ptr & 0xFF);
        if (s.end - s.start < 4) break;
        ptr = get32(p->data() + s.start);
    }
    return pages;
}

namespace {

// The page of the column's free-space map with the least room that still takes `need`
// bytes (counting deleted rows it can give back), or 0. Best fit keeps whole pages for
// chained values.
uint32_t findRoom(DatabaseImpl& db, const LongValueMaps* maps, uint32_t need) {
    if (!maps || !maps->free) return 0;
    Pager& pager = db.pager();
    uint32_t best = 0, bestRoom = UINT32_MAX;
    std::vector<uint32_t> pages = readUsageMap(pager, maps->free, pager.pageCount());
    // The newest pages first, and only so many.
    size_t looked = 0;
    for (auto it = pages.rbegin(); it != pages.rend() && looked < kRoomSearch; ++it, ++looked) {
        uint32_t pg = *it;
        PageRef p = pager.page(pg);
        if ((*p)[0] != 0x01 || ownerOf(*p) != kLvalOwner || rowCountOf(db.layout(), *p) >= 255) continue;
        uint32_t room = uint32_t(freeSpaceOf(*p)) + deadBytes(db.layout(), *p);
        bool deadSlot = hasDeadSlot(db.layout(), *p);
        if ((room >= rowCost(need) || (deadSlot && room >= need)) && room < bestRoom) {
            best = pg;
            bestRoom = room;
        }
    }
    return best;
}

uint32_t newLvalPage(DatabaseImpl& db, const LongValueMaps* maps) {
    uint32_t pg = db.allocatePage(maps ? maps->owned : 0);
    db.pager().write(pg, newDataPage(db.layout(), kLvalOwner));
    if (maps && maps->free) db.setUsageBit(maps->free, pg, true);
    return pg;
}

// Puts one LVAL row on a page with room (or a new page); returns its RP-LE pointer.
uint32_t placeLvalRow(DatabaseImpl& db, const LongValueMaps* maps, const std::string& bytes) {
    uint32_t len = uint32_t(bytes.size());
    uint32_t pg = findRoom(db, maps, len);
    if (!pg) pg = newLvalPage(db, maps);
    PageBuf page = *db.pager().page(pg);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // A released row's slot is taken again, so pages do not fill up with dead slots.
    int row = placeInDeadSlot(db.layout(), page, data, len);
    if (row < 0) {
        if (freeSpaceOf(page) < rowCost(len)) compactPage(db.layout(), page);
        row = appendRow(db.layout(), page, data, len);
    }
    if (row < 0) throw Error(Errc::Corrupt, "A long-value page has less room than it claims.");
    db.pager().write(pg, page);
    // Pages too full for a useful row leave the free-space map.
    if (maps && maps->free && freeSpaceOf(page) < 64) db.setUsageBit(maps->free, pg, false);
    return (pg << 8) | uint32_t(row);
}

// A long-value page none of whose rows is in use any more: out of the column's maps, into
// the file's free pages, where any object can take it. Only pages the column's own map
// holds (older files keep long values without column maps: there who else lists the page
// is not known, and it stays).
bool releaseLvalPage(DatabaseImpl& db, const LongValueMaps* maps, uint32_t pg) {
    if (!maps || !maps->owned || !usageMapContains(db.pager(), maps->owned, pg)) return false;
    if (maps->free) db.setUsageBit(maps->free, pg, false);
    db.releasePage(pg, maps->owned);
    return true;
}

}  // namespace

std::string LongValueStore::write(const LongValueMaps* maps, const std::string& data, size_t inlineRoom) {
    std::string field(12, '\0');
    uint32_t len = uint32_t(data.size());
    if (data.size() > 0x3FFFFFFF) throw Error(Errc::Constraint, Cause::TooLong, "The memo or OLE value is too long.");
    DataPageLayout L = db_.layout();
    const uint32_t pageSize = db_.pager().pageSize();
    const uint32_t singleMax = pageSize - L.headerSize() - 2 - 16;
    auto header = [&](uint32_t kind, uint32_t ptr) {
        put32(reinterpret_cast<uint8_t*>(&field[0]), len | (kind << 24));
        put32(reinterpret_cast<uint8_t*>(&field[4]), ptr);
    };
    if (data.size() <= kInlineMax && data.size() <= inlineRoom) {
        header(kInline, 0);
        field += data;
        return field;
    }
    if (data.size() <= singleMax) {
        header(kSingle, placeLvalRow(db_, maps, data));
        return field;
    }
    // Chain: write from the last chunk back so every row knows its successor.
    const uint32_t chunk = chainChunk(pageSize, L);
    std::vector<size_t> starts;
    for (size_t at = 0; at < data.size(); at += chunk) starts.push_back(at);
    uint32_t next = 0;
    for (size_t k = starts.size(); k-- > 0;) {
        std::string row(4, '\0');
        put32(reinterpret_cast<uint8_t*>(&row[0]), next);
        row.append(data, starts[k], std::min<size_t>(chunk, data.size() - starts[k]));
        next = placeLvalRow(db_, maps, row);
    }
    header(0, next);
    return field;
}

void LongValueStore::release(const LongValueMaps* maps, const std::string& field) {
    const auto* f = reinterpret_cast<const uint8_t*>(field.data());
    if (field.size() < 12 || (f[3] & 0xC0) == kInline) return;
    Pager& pager = db_.pager();
    DataPageLayout L = db_.layout();
    uint32_t ptr = get32(f + 4);
    std::set<uint32_t> seen;
    while (ptr && seen.insert(ptr).second) {
        uint32_t pg = ptr >> 8, row = ptr & 0xFF;
        PageBuf page = *pager.page(pg);
        RowSlot s = rowSlot(L, page, row);
        uint32_t next = (f[3] & 0xC0) == kSingle || s.end - s.start < 4 ? 0 : get32(&page[s.start]);
        giveBackRow(L, page, row);
        pager.write(pg, page);
        bool released = allRowsDead(L, page) && releaseLvalPage(db_, maps, pg);
        if (!released && maps && maps->free && maps->owned && usageMapContains(pager, maps->owned, pg) &&
            !usageMapContains(pager, maps->free, pg))
            db_.setUsageBit(maps->free, pg, true);
        ptr = next;
    }
}

}  // namespace jet
