// Table definitions: reading a TDEF chain into a TableDef, and patching header fields.
#pragma once

#include <cstdint>
#include <vector>

#include "jet.h"
#include "pager.h"

namespace jet {

// The logical byte stream of a TDEF and the pages it spans.
struct TdefStream {
    std::vector<uint8_t> bytes;   // first page, then each continuation page from offset 8
    std::vector<uint32_t> pages;  // first page first
};

TdefStream readTdefStream(Pager& pager, uint32_t tdefPage);
// Parses a TDEF (Jet 3 or Jet 4). Throws Error(Corrupt) on inconsistencies. `codePage`:
// the database code page, for Jet 3 names.
TableDef parseTableDef(Pager& pager, uint32_t tdefPage, Format format, uint16_t codePage = 1252);
TableDef parseTableDef(const TdefStream& s, uint32_t tdefPage, Format format, uint16_t codePage = 1252);

// Header field offsets on the first TDEF page.
struct TdefOffsets {
    uint32_t rowCount, autoNumber, firstVariable, statBlockSize;
};
TdefOffsets tdefOffsets(Format format);

// Writes the row count and last AutoNumber of a table into its first TDEF page and the
// distinct-key counts of its real indexes (statement buffer).
void writeTdefCounters(Pager& pager, const TableDef& def, Format format);

}  // namespace jet
