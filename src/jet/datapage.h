// Data page layout (rows packed from the end of the page, offset table after the header).
#pragma once

#include <cstdint>
#include <vector>

#include "jet.h"
#include "pager.h"

namespace jet {

constexpr uint16_t kRowDeleted = 0x8000;
constexpr uint16_t kRowOverflow = 0x4000;
constexpr uint16_t kRowOffsetMask = 0x1FFF;

struct DataPageLayout {
    uint32_t pageSize;
    uint32_t rowCountOffset;  // 8 (Jet 3) or 12 (Jet 4)
    uint32_t headerSize() const { return rowCountOffset + 2; }
};
DataPageLayout dataPageLayout(Format f, uint32_t pageSize);

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get24(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// One slot of a data page; data = page + start, length end - start.
struct RowSlot {
    uint16_t flags = 0;  // kRowDeleted / kRowOverflow bits
    uint32_t start = 0, end = 0;
    bool deleted() const { return flags & kRowDeleted; }
    bool overflow() const { return flags & kRowOverflow; }
};

uint16_t rowCountOf(const DataPageLayout& L, const PageBuf& page);
// Slot `row` of the page; throws Error(Corrupt) when out of range or inconsistent.
RowSlot rowSlot(const DataPageLayout& L, const PageBuf& page, uint32_t row);
uint32_t ownerOf(const PageBuf& page);
uint16_t freeSpaceOf(const PageBuf& page);

// A new empty data page of `owner` (a TDEF page number, or 'LVAL' as u32).
PageBuf newDataPage(const DataPageLayout& L, uint32_t owner);
constexpr uint32_t kLvalOwner = 0x4C41564C;  // "LVAL"
// Free-space map pages looked at for a new row: an object with thousands of part-filled
// pages must not make every write read them all.
constexpr size_t kRoomSearch = 1024;
// Appends a row; returns its row number, or -1 when it does not fit.
int appendRow(const DataPageLayout& L, PageBuf& page, const uint8_t* data, uint32_t len);
// Replaces a row's bytes of exactly the slot's length, and its flags.
void rewriteRow(const DataPageLayout& L, PageBuf& page, uint32_t row, const uint8_t* data,
                uint32_t len, uint16_t flags);
void setRowFlags(const DataPageLayout& L, PageBuf& page, uint32_t row, uint16_t flags);
// Bytes held by deleted rows (both flags set; on long-value pages also empty rows), which
// compactPage() gives back. Rows with only the deleted flag are moved rows' data and stay.
uint32_t deadBytes(const DataPageLayout& L, const PageBuf& page);
bool hasDeadSlot(const DataPageLayout& L, const PageBuf& page);
// Every row of the page is deleted (both flags): nothing on it is reachable any more, and
// the page can go back to the file's free pages.
bool allRowsDead(const DataPageLayout& L, const PageBuf& page);
// Re-packs the live rows toward the end of the page; deleted rows keep their slot with no
// bytes, so every row number (and RowId) stays valid.
void compactPage(const DataPageLayout& L, PageBuf& page);
// Marks a row deleted. A long-value page is re-packed at once, its deleted rows left as
// empty rows without flags, so that every reader finds the rows after them whole (see
// datapage.cpp).
void giveBackRow(const DataPageLayout& L, PageBuf& page, uint32_t row);
// Puts a row into the slot of a deleted row (re-packing the page); returns the slot, or -1
// when there is no deleted slot or no room. For pages whose rows nothing outside refers to
// once deleted (long-value pages).
int placeInDeadSlot(const DataPageLayout& L, PageBuf& page, const uint8_t* data, uint32_t len);
// Bytes a new row of `len` needs (row + offset entry).
inline uint32_t rowCost(uint32_t len) { return len + 2; }

}  // namespace jet
