#include "usagemap.h"

#include <algorithm>
#include <cstring>

#include "datapage.h"

namespace jet {

namespace {

DataPageLayout layoutFor(Pager& pager) {
    return dataPageLayout(pager.pageSize() == 2048 ? Format::Jet3 : Format::Jet4, pager.pageSize());
}

// The map row named by an RP-LE pointer, copied out with its page.
struct MapRow {
    uint32_t page = 0, row = 0;
    PageBuf buf;
    RowSlot slot;
    uint8_t* data() { return &buf[slot.start]; }
    uint32_t len() const { return slot.end - slot.start; }
};

MapRow loadMapRow(Pager& pager, uint32_t mapPointer) {
    MapRow m;
    m.row = mapPointer & 0xFF;
    m.page = mapPointer >> 8;
    if (m.page == 0) throw Error(Errc::Corrupt, "A usage map pointer is empty.");
    m.buf = *pager.page(m.page);
    if (m.buf[0] != 0x01) throw Error(Errc::Corrupt, "The usage map on page " + std::to_string(m.page) + " is not on a data page.");
    m.slot = rowSlot(layoutFor(pager), m.buf, m.row);
    if (m.len() < 5) throw Error(Errc::Corrupt, "The usage map on page " + std::to_string(m.page) + " is too short.");
    if (m.data()[0] > 1) throw Error(Errc::Corrupt, "The usage map on page " + std::to_string(m.page) + " has an unknown type.");
    return m;
}

uint32_t bitsPerBitmapPage(uint32_t pageSize) { return (pageSize - 4) * 8; }

void forEachSetBit(const uint8_t* bits, size_t n, uint32_t base, uint32_t limit,
                   const std::function<void(uint32_t)>& fn) {
    for (size_t i = 0; i < n; ++i) {
        if (!bits[i]) continue;
        for (int b = 0; b < 8; ++b) {
            if (!(bits[i] & (1u << b))) continue;
            uint64_t pg = uint64_t(base) + i * 8 + uint32_t(b);
            if (pg < limit) fn(uint32_t(pg));
        }
    }
}

void setBit(uint8_t* bits, uint32_t k, bool value) {
    if (value)
        bits[k >> 3] |= uint8_t(1u << (k & 7));
    else
        bits[k >> 3] &= uint8_t(~(1u << (k & 7)));
}

std::vector<uint32_t> readMap(Pager& pager, MapRow& m, uint32_t limit) {
    std::vector<uint32_t> out;
    auto add = [&](uint32_t p) { out.push_back(p); };
    uint8_t* d = m.data();
    if (d[0] == 0) {
        forEachSetBit(d + 5, m.len() - 5, get32(d + 1), limit, add);
    } else {
        uint32_t per = bitsPerBitmapPage(pager.pageSize());
        uint32_t n = (m.len() - 1) / 4;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t bp = get32(d + 1 + 4 * i);
            if (bp == 0) continue;
            PageRef p = pager.page(bp);
            if ((*p)[0] != 0x05) throw Error(Errc::Corrupt, "Usage bitmap page " + std::to_string(bp) + " has the wrong type.");
            forEachSetBit(p->data() + 4, pager.pageSize() - 4, i * per, limit, add);
        }
    }
    return out;
}

void storeRow(Pager& pager, MapRow& m) { pager.write(m.page, m.buf); }

}  // namespace

std::vector<uint32_t> readUsageMap(Pager& pager, uint32_t mapPointer, uint32_t limit) {
    MapRow m = loadMapRow(pager, mapPointer);
    return readMap(pager, m, limit);
}

bool usageMapContains(Pager& pager, uint32_t mapPointer, uint32_t pgno) {
    MapRow m = loadMapRow(pager, mapPointer);
    uint8_t* d = m.data();
    if (d[0] == 0) {
        uint32_t start = get32(d + 1);
        if (pgno < start || pgno - start >= (m.len() - 5) * 8) return false;
        uint32_t k = pgno - start;
        return (d[5 + (k >> 3)] >> (k & 7)) & 1;
    }
    uint32_t per = bitsPerBitmapPage(pager.pageSize());
    uint32_t i = pgno / per;
    if (i >= (m.len() - 1) / 4) return false;
    uint32_t bp = get32(d + 1 + 4 * i);
    if (bp == 0) return false;
    PageRef p = pager.page(bp);
    uint32_t k = pgno % per;
    return ((*p)[4 + (k >> 3)] >> (k & 7)) & 1;
}

void usageMapSet(Pager& pager, uint32_t mapPointer, uint32_t pgno, bool value,
                 const BitmapPageAllocator& alloc) {
    MapRow m = loadMapRow(pager, mapPointer);
    uint8_t* d = m.data();
    const uint32_t per = bitsPerBitmapPage(pager.pageSize());
    if (d[0] == 0) {
        uint32_t start = get32(d + 1);
        uint32_t span = (m.len() - 5) * 8;
        if (pgno >= start && pgno - start < span) {
            setBit(d + 5, pgno - start, value);
            storeRow(pager, m);
            return;
        }
        if (!value) return;  // not in the map anyway
        std::vector<uint32_t> pages = readMap(pager, m, UINT32_MAX);
        pages.push_back(pgno);
        auto [lo, hi] = std::minmax_element(pages.begin(), pages.end());
        uint32_t newStart = *lo / 8 * 8;
        if (*hi - newStart < span) {
            // Re-base the window so every page fits.
            std::memset(d + 5, 0, m.len() - 5);
            put32(d + 1, newStart);
            for (uint32_t p : pages) setBit(d + 5, p - newStart, true);
            storeRow(pager, m);
            return;
        }
        // Convert to a reference map of the same row length.
        uint32_t n = (m.len() - 1) / 4;
        std::memset(d, 0, m.len());
        d[0] = 0x01;
        storeRow(pager, m);
        for (uint32_t p : pages) {
            if (p / per >= n) throw Error(Errc::Corrupt, "A page number is beyond what a usage map can hold.");
        }
        for (uint32_t p : pages) usageMapSet(pager, mapPointer, p, true, alloc);
        return;
    }
    uint32_t i = pgno / per;
    if (i >= (m.len() - 1) / 4) throw Error(Errc::Corrupt, "A page number is beyond what a usage map can hold.");
    uint32_t bp = get32(d + 1 + 4 * i);
    if (bp == 0) {
        if (!value) return;
        bp = alloc();
        PageBuf bitmap(pager.pageSize(), 0);
        bitmap[0] = 0x05;
        bitmap[1] = 0x01;
        pager.write(bp, bitmap);
        m = loadMapRow(pager, mapPointer);  // the allocation may have touched the holder page
        put32(m.data() + 1 + 4 * i, bp);
        storeRow(pager, m);
    }
    PageBuf bitmap = *pager.page(bp);
    setBit(bitmap.data() + 4, pgno % per, value);
    pager.write(bp, bitmap);
}

// ---- global map: page 1, row 0; set bit = free ----
//
// The global map only speaks for the pages it covers: a page outside an inline map's window,
// or in a reference map's window without a bitmap page, counts as in use. Such a page is
// appended without touching the map and, when freed, stays allocated (a small leak that a
// compaction by Access reclaims); that keeps every reader's view of the map the same.

namespace {

constexpr uint32_t kGlobalPointer = (1u << 8) | 0;

// Grows the inline global map so that it covers `pgno`, re-packing page 1 (the rows behind
// row 0 move down). New bits for pages in the file say "in use" (the map did not cover them,
// so that is what they were); those past the end of the file say "free". False, with page 1
// unchanged, when page 1 has no room for the longer row.
bool growGlobalMap(Pager& pager, uint32_t pgno) {
    DataPageLayout L = layoutFor(pager);
    PageBuf old = *pager.page(1);
    uint16_t n = rowCountOf(L, old);
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint16_t> flags;
    for (uint16_t r = 0; r < n; ++r) {
        RowSlot s = rowSlot(L, old, r);
        rows.emplace_back(old.begin() + s.start, old.begin() + s.end);
        flags.push_back(s.flags);
    }
    auto& g = rows.at(0);
    uint32_t start = get32(&g[1]);
    uint32_t needBytes = (pgno - start) / 8 + 1;
    needBytes = (needBytes + 63) / 64 * 64;  // grow in steps of 512 pages
    uint32_t oldBits = uint32_t(g.size() - 5) * 8;
    if (needBytes * 8 <= oldBits) return true;
    g.resize(5 + needBytes, 0xFF);
    for (uint32_t k = oldBits; k < needBytes * 8 && start + k < pager.pageCount(); ++k) setBit(&g[5], k, false);
    PageBuf fresh = newDataPage(L, ownerOf(old));
    for (size_t r = 0; r < rows.size(); ++r) {
        if (appendRow(L, fresh, rows[r].data(), uint32_t(rows[r].size())) < 0) return false;
        setRowFlags(L, fresh, uint32_t(r), flags[r]);
    }
    pager.write(1, fresh);
    return true;
}

// The bitmap page of a reference-type global map that holds `pgno`'s bit; 0 when none does.
uint32_t globalBitmapPage(Pager& pager, MapRow& m, uint32_t pgno) {
    uint32_t i = pgno / bitsPerBitmapPage(pager.pageSize());
    if (i >= (m.len() - 1) / 4) return 0;
    uint32_t bp = get32(m.data() + 1 + 4 * i);
    if (bp && (*pager.page(bp))[0] != 0x05)
        throw Error(Errc::Corrupt, "Usage bitmap page " + std::to_string(bp) + " has the wrong type.");
    return bp;
}

// Sets (free = true) or clears the global bit of `pgno` where the map covers it.
void setGlobalBit(Pager& pager, uint32_t pgno, bool free) {
    MapRow m = loadMapRow(pager, kGlobalPointer);
    uint8_t* d = m.data();
    if (d[0] != 0) {
        uint32_t bp = globalBitmapPage(pager, m, pgno);
        if (!bp) return;
        PageBuf bitmap = *pager.page(bp);
        setBit(bitmap.data() + 4, pgno % bitsPerBitmapPage(pager.pageSize()), free);
        pager.write(bp, bitmap);
        return;
    }
    uint32_t start = get32(d + 1);
    if (pgno < start) return;
    if (pgno - start >= (m.len() - 5) * 8) {
        if (!growGlobalMap(pager, pgno)) return;
        m = loadMapRow(pager, kGlobalPointer);
    }
    setBit(m.data() + 5, pgno - start, free);
    storeRow(pager, m);
}

// The first page >= 2 below the file's page count whose bit in `bits` (standing for pages
// base, base + 1, ...) says free; 0 when none.
uint32_t firstFreeBit(const uint8_t* bits, uint32_t nBytes, uint32_t base, uint32_t count) {
    for (uint32_t i = 0; i < nBytes; ++i) {
        if (!bits[i]) continue;
        for (uint32_t b = 0; b < 8; ++b) {
            uint64_t pg = uint64_t(base) + i * 8 + b;
            if (pg >= count) return 0;
            if (pg >= 2 && (bits[i] & (1u << b))) return uint32_t(pg);
        }
    }
    return 0;
}

// The lowest page of the file the global map marks free; 0 when none.
uint32_t findFreeGlobalPage(Pager& pager) {
    MapRow m = loadMapRow(pager, kGlobalPointer);
    uint8_t* d = m.data();
    uint32_t count = pager.pageCount();
    if (d[0] == 0) return firstFreeBit(d + 5, m.len() - 5, get32(d + 1), count);
    const uint32_t per = bitsPerBitmapPage(pager.pageSize());
    for (uint32_t i = 0; i < (m.len() - 1) / 4 && uint64_t(i) * per < count; ++i) {
        uint32_t bp = globalBitmapPage(pager, m, i * per);
        if (!bp) continue;
        PageRef p = pager.page(bp);
        if (uint32_t pg = firstFreeBit(p->data() + 4, pager.pageSize() - 4, i * per, count)) return pg;
    }
    return 0;
}

}  // namespace

uint32_t allocateGlobalPage(Pager& pager) {
    // Reuse a free page inside the file first.
    if (uint32_t pg = findFreeGlobalPage(pager)) {
        setGlobalBit(pager, pg, false);
        pager.write(pg, PageBuf(pager.pageSize(), 0));
        return pg;
    }
    uint32_t pg = pager.appendPage();
    setGlobalBit(pager, pg, false);
    return pg;
}

void freeGlobalPage(Pager& pager, uint32_t pgno) {
    setGlobalBit(pager, pgno, true);
    pager.write(pgno, PageBuf(pager.pageSize(), 0));
}

std::vector<uint32_t> globalFreePages(Pager& pager) {
    return readUsageMap(pager, kGlobalPointer, pager.pageCount());
}

}  // namespace jet
