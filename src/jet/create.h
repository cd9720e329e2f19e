// Writing a new, empty Jet 4 database (the layout the Jet engine itself produces:
// 16 pages, the four Jet system tables, 8 catalog rows) and adding user tables to it.
// Behind jet::Database::create.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet.h"

namespace jet {

// Header values that must come as one consistent set: the SID mask used in the catalog,
// the unknown u32 at 0x6A and the creation date (whose integer part masks the password).
// Taken from a file written by the Jet engine.
struct HeaderSet {
    uint8_t sidMask[2];
    uint32_t field6A;
    double creationDate;  // days since 1899-12-30
};
extern const HeaderSet kJetHeaderSet;

// The four unmasked security ids of an unsecured Jet 4 file.
namespace sid {
constexpr uint8_t kAdmin[2] = {0x03, 0x01};    // owns MSysDb and user objects
constexpr uint8_t kEngine[2] = {0x02, 0x03};   // owns containers and system tables
constexpr uint8_t kAdmins[2] = {0x02, 0x01};   // appears only in ACEs
constexpr uint8_t kUsers[2] = {0x02, 0x04};    // appears only in ACEs
}  // namespace sid

// The pages of an empty database (engine flavour) with the given password (at most 20
// UTF-16 units, else Error(Constraint)). pages[n] is page n, each pageSize bytes.
std::vector<std::vector<uint8_t>> buildEmptyDatabase(const std::string& password);

// Writes the empty database to `path` (refusing to overwrite an existing file:
// Error(Io)), then adds `tables` through the engine's write path. On failure the partial
// file and its journal and lock files are removed.
void createDatabase(const std::string& path, const std::string& password,
                    const std::vector<TableSpec>& tables);

// Removes the engine's journal and lock files beside a database that nobody has open (after
// a failed creation, or before a finished file is renamed into place).
void removeSidecars(const std::string& path);

// Adds one user table to an open Jet 4 database (TDEF, usage maps, empty index roots,
// MSysObjects row in both catalog indexes, MSysACEs rows copying the SIDs of the Tables
// container). Returns the new table's TDEF page.
uint32_t addTable(Database& db, const TableSpec& spec);

}  // namespace jet
