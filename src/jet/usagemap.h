// Usage maps: sets of page numbers stored as rows (inline bitmaps or references to bitmap
// pages), and the global free-page map on page 1.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pager.h"

namespace jet {

// Pages of the map named by an RP-LE pointer, ascending. Pages >= limit are dropped.
std::vector<uint32_t> readUsageMap(Pager& pager, uint32_t mapPointer, uint32_t limit);
bool usageMapContains(Pager& pager, uint32_t mapPointer, uint32_t pgno);

// Supplies a new zero page for a reference map's bitmap (already marked used globally).
using BitmapPageAllocator = std::function<uint32_t()>;

// Sets (value = true) or clears the bit of `pgno`. Inline maps are re-based or converted
// to reference maps when the page falls outside them.
void usageMapSet(Pager& pager, uint32_t mapPointer, uint32_t pgno, bool value,
                 const BitmapPageAllocator& alloc);

// Global map (page 1, row 0; a set bit means the page is free). Pages the map does not
// cover count as in use: appending one leaves the map alone, freeing one leaves it allocated.
// A page for a new object: a free page of the file or a new page at the end; its global bit
// cleared and its contents zero (statement buffer).
uint32_t allocateGlobalPage(Pager& pager);
void freeGlobalPage(Pager& pager, uint32_t pgno);
// The global map's free pages below pageCount.
std::vector<uint32_t> globalFreePages(Pager& pager);

}  // namespace jet
