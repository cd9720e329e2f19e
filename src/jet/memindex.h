// In-memory equality index for columns that have no index in the file.
//
// Equality lookups (a member by number, a user by name) must not scan the table once per
// lookup. Where Access keeps no index on the column, the engine keeps this one: value → row
// ids per column, built by one scan on the first lookup of a column, kept current by the
// engine's own writes, and rebuilt when the rows changed behind its back.
//
// How a table implementation uses it (one MemIndex per open table):
//   lookup(column, v):  no real index on the column → return mem.lookup(*this, column, v, stamp);
//   after a successful insert or update of row id:   mem.rowWritten(id, values);
//   after a successful remove of row id:             mem.rowRemoved(id);
//   whenever the TDEF is reloaded:                   mem.invalidate();
// The engine reloads TDEFs after a rollback or a failed commit, and when the pager finds that
// another process (or another Database object) changed the file, so those all rebuild.
// `stamp` is for a caller with a change signal of its own (the engine passes 0). Besides, the
// maps are rebuilt when the table's row count differs from the count they were kept at.
#pragma once

#include "jet.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet {

// Equality key of a value, as Access compares: text by its sort key (textSortKey: equal where
// an index calls it equal; letter case of ASCII, Latin-1, Greek, Cyrillic and full-width Latin
// folded; trailing spaces ignored), numbers by value whatever their type
// (5, 5.0 and Currency 5 share a key; Yes/No as 0 and 1, date-times as their day number),
// binary and GUID byte for byte. Empty for NULL, which equals nothing. Meant for the values of
// one column, of one kind: across kinds it only approximates (Double 1e16 vs Long).
std::string equalityKey(const Value& v);

class MemIndex {
public:
    // Row ids of the live rows whose column `column` (position in def().columns) equals `v`
    // (converted to the column's type first; none when it is no value of that type), in
    // storage order.
    std::vector<RowId> lookup(Table& table, int column, const Value& v, uint64_t stamp);

    // Keeps the built maps current after a write through the engine (insert or update).
    void rowWritten(RowId id, const std::vector<Value>& row);
    void rowRemoved(RowId id);
    // Forgets everything; the next lookup scans again.
    void invalidate();

    // How many table scans built maps so far (tests and benchmarks check lookups stay cheap).
    uint64_t builds() const { return builds_; }

private:
    struct ColumnMap {
        std::unordered_map<std::string, std::vector<RowId>> rowsByKey;
        std::unordered_map<RowId, std::string> keyOfRow;  // every live row, "" when NULL
    };
    void build(Table& table, int column);
    bool current(Table& table, uint64_t stamp) const;
    static void add(ColumnMap& map, RowId id, std::string key);
    static void drop(ColumnMap& map, RowId id);

    std::map<int, ColumnMap> columns_;
    uint64_t stamp_ = 0;
    uint64_t rows_ = 0;  // the table's row count the maps are kept at
    uint64_t builds_ = 0;
};

}  // namespace jet
