#include "datapage.h"

#include <cstring>

namespace jet {

// The header ends right after the row count: at byte 10 for Jet 3, at byte 14 otherwise.
DataPageLayout dataPageLayout(Format f, uint32_t pageSize) {
    return {pageSize, f == Format::Jet3 ? 8u : 12u};
}

uint16_t rowCountOf(const DataPageLayout& L, const PageBuf& page) {
    return get16(&page[L.rowCountOffset]);
}

RowSlot rowSlot(const DataPageLayout& L, const PageBuf& page, uint32_t row) {
    uint16_t n = rowCountOf(L, page);
    if (row >= n || L.headerSize() + 2u * n > L.pageSize)
        throw Error(Errc::Corrupt, "Row " + std::to_string(row) + " is not on its page.");
    const uint8_t* table = &page[L.headerSize()];
    uint16_t raw = get16(table + 2 * row);
    RowSlot s;
    s.flags = raw & (kRowDeleted | kRowOverflow);
    s.start = raw & kRowOffsetMask;
    // A row ends where the previous live-or-deleted row starts (rows pack from the end).
    s.end = L.pageSize;
    // Row 0 ends at the page end. With offsets 4000 and 3900 on a 4096-byte page, row 0 holds 96
    // bytes and row 1 holds 100.
    if (row > 0) s.end = get16(table + 2 * (row - 1)) & kRowOffsetMask;
    uint32_t tableEnd = L.headerSize() + 2u * n;
    // A start inside the offset table or past the row's end cannot be real; only a slot marked
    // deleted is let through, as an empty one.
    if (s.start < tableEnd || s.start > s.end || s.end > L.pageSize) {
        if (s.deleted()) {
            s.start = s.end = tableEnd;  // a deleted slot may hold anything; give it no bytes
            return s;
        }
        throw Error(Errc::Corrupt, "Row " + std::to_string(row) + " has impossible bounds.");
    }
    return s;
}

uint32_t ownerOf(const PageBuf& page) { return get32(&page[4]); }
uint16_t freeSpaceOf(const PageBuf& page) { return get16(&page[2]); }

PageBuf newDataPage(const DataPageLayout& L, uint32_t owner) {
    PageBuf p(L.pageSize, 0);
    p[0] = 0x01;
    p[1] = 0x01;
    // An empty Jet 4 page of 4096 bytes starts with 4096 - 14 = 4082 free bytes.
    put16(&p[2], uint16_t(L.pageSize - L.headerSize()));
    put32(&p[4], owner);
    return p;
}

// On an empty 4096-byte Jet 4 page, a 100-byte row starts at 3996 and the free count drops from
// 4082 to 3980. Row numbers stop at 254, and a refused row leaves the page unchanged.
int appendRow(const DataPageLayout& L, PageBuf& page, const uint8_t* data, uint32_t len) {
    uint16_t n = rowCountOf(L, page);
    uint32_t freeSpace = freeSpaceOf(page);
    if (n >= 255 || freeSpace < rowCost(len)) return -1;
    uint8_t* table = &page[L.headerSize()];
    uint32_t top = n == 0 ? L.pageSize : (get16(table + 2 * (n - 1)) & kRowOffsetMask);
    // The gap is also measured from the offsets, so a free count that is too high cannot make the
    // row overwrite the offset table.
    if (top < L.headerSize() + 2u * (n + 1) + len) return -1;
    uint32_t start = top - len;
    std::memcpy(&page[start], data, len);
    put16(table + 2 * n, uint16_t(start));
    put16(&page[L.rowCountOffset], uint16_t(n + 1));
    put16(&page[2], uint16_t(freeSpace - rowCost(len)));
    return n;
}

void rewriteRow(const DataPageLayout& L, PageBuf& page, uint32_t row, const uint8_t* data,
                uint32_t len, uint16_t flags) {
    RowSlot s = rowSlot(L, page, row);
    // The length must match because the next row's end is this row's start; another size would
    // shift its neighbour.
    if (s.end - s.start != len) throw Error(Errc::Corrupt, "Row rewrite with a different length.");
    std::memcpy(&page[s.start], data, len);
    setRowFlags(L, page, row, flags);
}

// Replaces both flag bits, so passing 0 makes the row live again. The row number is not checked
// here and must exist.
void setRowFlags(const DataPageLayout& L, PageBuf& page, uint32_t row, uint16_t flags) {
    uint8_t* e = &page[L.headerSize() + 2 * row];
    put16(e, uint16_t((get16(e) & kRowOffsetMask) | flags));
}

namespace {

bool lvalPage(const PageBuf& page) { return ownerOf(page) == kLvalOwner; }

// A slot nothing refers to any more: a deleted row (both flags), and on a long-value page
// also an empty row (what a given-back long-value row becomes, see repack()).
bool dead(const PageBuf& page, const RowSlot& s) {
    if ((s.flags & (kRowDeleted | kRowOverflow)) == (kRowDeleted | kRowOverflow)) return true;
    return lvalPage(page) && s.start == s.end;
}

}  // namespace

bool hasDeadSlot(const DataPageLayout& L, const PageBuf& page) {
    uint16_t n = rowCountOf(L, page);
    for (uint32_t r = 0; r < n; ++r)
        if (dead(page, rowSlot(L, page, r))) return true;
    return false;
}

bool allRowsDead(const DataPageLayout& L, const PageBuf& page) {
    uint16_t n = rowCountOf(L, page);
    for (uint32_t r = 0; r < n; ++r)
        if (!dead(page, rowSlot(L, page, r))) return false;
    return true;
}

uint32_t deadBytes(const DataPageLayout& L, const PageBuf& page) {
    uint32_t total = 0;
    uint16_t n = rowCountOf(L, page);
    for (uint32_t r = 0; r < n; ++r) {
        RowSlot s = rowSlot(L, page, r);
        if (dead(page, s)) total += s.end - s.start;
    }
    return total;
}

namespace {

// Lays the rows out again from the end of the page in slot order; deleted rows get no bytes.
// Slot `fill` (if any) receives `data` as a live row. On a long-value page a deleted row
// becomes an empty row without flags: some readers (npm's mdb-reader) take a row's end from
// the previous slot's offset word without masking its flags, and would read the row after a
// flagged slot up to the page's end (dropping a chained value's last chunk). Nothing refers
// to a long-value row but its value's pointer, so an empty one is as free as a deleted one.
void repack(const DataPageLayout& L, PageBuf& page, int fill, const uint8_t* data, uint32_t len) {
    uint16_t n = rowCountOf(L, page);
    PageBuf out(page.begin(), page.begin() + L.headerSize() + 2 * n);
    out.resize(L.pageSize, 0);
    uint32_t top = L.pageSize;
    const bool lval = lvalPage(page);
    for (uint32_t r = 0; r < n; ++r) {
        RowSlot s = rowSlot(L, page, r);
        const bool free = dead(page, s);
        uint16_t flags = free && lval ? 0 : s.flags;
        if (int(r) == fill) {
            top -= len;
            std::memcpy(&out[top], data, len);
            flags = 0;
        } else if (!free) {
            uint32_t rowLen = s.end - s.start;
            top -= rowLen;
            std::memcpy(&out[top], &page[s.start], rowLen);
        }
        put16(&out[L.headerSize() + 2 * r], uint16_t(top | flags));
    }
    put16(&out[2], uint16_t(top - (L.headerSize() + 2 * n)));
    page.swap(out);
}

}  // namespace

void compactPage(const DataPageLayout& L, PageBuf& page) { repack(L, page, -1, nullptr, 0); }

void giveBackRow(const DataPageLayout& L, PageBuf& page, uint32_t row) {
    setRowFlags(L, page, row, kRowDeleted | kRowOverflow);
    if (lvalPage(page)) compactPage(L, page);
}

int placeInDeadSlot(const DataPageLayout& L, PageBuf& page, const uint8_t* data, uint32_t len) {
    uint16_t n = rowCountOf(L, page);
    int slot = -1;
    for (uint32_t r = 0; r < n && slot < 0; ++r)
        if (dead(page, rowSlot(L, page, r))) slot = int(r);
    if (slot < 0 || uint32_t(freeSpaceOf(page)) + deadBytes(L, page) < len) return -1;
    repack(L, page, slot, data, len);
    return slot;
}

}  // namespace jet
