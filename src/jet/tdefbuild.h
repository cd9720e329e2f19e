// Building Jet 4 table definitions (TDEF pages) for new tables.
//
// Two steps: `defFromSpec` lays out a TableSpec (column numbers, variable slots, fixed
// offsets, flags, real and logical indexes); the caller then fills in the usage-map row
// pointers (ownedMap, freeMap, RealIndex::usageMap, lvMaps) and the index root pages, and
// `encodeTdef` / `tdefPages` produce the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet.h"

namespace jet {

// Sort order written into Text/Memo descriptors: General Legacy (LCID 0x0409, version 0).
constexpr uint16_t kGeneralLegacyLcid = 0x0409;

// Extra per-table fields the TableDef does not carry. Defaults are those of a user table.
struct TdefExtras {
    bool displayPositions = true;  // column descriptor "display position" = column number
                                   // (false: 0, as in the Jet system tables)
    uint8_t nonFkCascadeBytes = 0; // bytes 21/22 of non-foreign-key logical index blocks
                                   // (Jet and Access write 0x04)
    bool alphabetical = false;     // descriptors, logical index blocks and column maps in
                                   // name order, as Jet and Access write them
};

// Shorthands for code that declares tables.
ColumnSpec columnSpec(const std::string& name, Type type, uint16_t length = 0);
ColumnSpec autoNumberSpec(const std::string& name);  // Long AutoNumber
IndexSpec primaryKeySpec(const std::string& column);  // named "PrimaryKey"

// Lays out a new user table. Throws Error(Constraint) for a spec the format cannot hold
// (no columns, more than 255 columns, duplicate or over-long names, Text longer than 255
// characters, Binary longer than 510 bytes, AutoNumber on a non-Long column, an index
// naming an unknown column, more than 10 index columns, two primary keys). Columns are numbered in spec order, fixed
// offsets and variable slots follow that order. Each IndexSpec gets
// its own real index (flags 0x89 primary key, 0x81 unique, 0x80 plain; an unnamed primary
// key is called "PrimaryKey"); usage maps and roots are left zero for the caller.
// Fixed columns carry, as Jet writes it, the number of variable columns before them in
// their variable-slot field.
TableDef defFromSpec(const TableSpec& spec);

// The logical TDEF stream (header with the constant fields, statistics, descriptors,
// names, real and logical index blocks, long-value column maps, FF FF). Page-local
// fields (free space, next page) are left zero; `tdefPages` sets them.
std::vector<uint8_t> encodeTdef(const TableDef& def, const TdefExtras& extras = {});

// How many pages a stream of `streamLength` bytes needs.
uint32_t tdefPageCount(size_t streamLength, uint32_t pageSize);

// Splits the stream over the given pages (first page = def.tdefPage, continuation pages
// after it); pages.size() must equal tdefPageCount. Each result page is pageSize bytes with
// its type, next pointer and free-space field set.
std::vector<std::vector<uint8_t>> tdefPages(const std::vector<uint8_t>& stream,
                                            const std::vector<uint32_t>& pages,
                                            uint32_t pageSize);

}  // namespace jet
