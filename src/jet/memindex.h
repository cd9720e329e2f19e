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
#include <vector>

namespace jet {

// Equality key of a value, as Access compares: text by its sort key (textSortKey: equal where
// an index calls it equal; letter case of ASCII, Latin-1, Greek, Cyrillic and full-width Latin
// folded; trailing spaces ignored), numbers by value whatever their type
// (5, 5.0 and Currency 5 share a key; Yes/No as 0 and 1, date-times as their day number),
// binary and GUID byte for byte. Empty for NULL, which equals nothing. Meant for the values of
// one column, of one kind: across kinds it only approximates (Double 1e16 vs Long).
std::string equalityKey(const Value& v);
// The same key into `out` (replacing what it held), so that a loop reuses one buffer.
void equalityKey(const Value& v, std::string& out);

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
    // Open-addressed tables: a member table's map holds a key per row, and a node-based map
    // spent more on allocating and chasing its nodes than on the lookups themselves.
    static constexpr uint32_t kNone = 0xffffffffu;  // no entry: the row's value is NULL

    // One distinct key of a column and the live rows holding it. An entry whose rows are all
    // gone stays (a later row may take its key again) until the map is compacted.
    struct Entry {
        uint64_t hash = 0;
        uint32_t offset = 0, length = 0;  // the key's bytes in ColumnMap::bytes
        uint32_t count = 0;               // rows holding it: `first`, then `rest`
        RowId first = 0;
        std::vector<RowId> rest;
    };

    // Row id -> entry index, linear probing.
    class RowTable {
    public:
        uint32_t* find(RowId id);
        void set(RowId id, uint32_t entry);
        void erase(RowId id);
        size_t size() const { return used_; }
        template <class F> void forEach(F f) {
            for (Slot& s : slots_)
                if (s.used) f(s.entry);
        }

    private:
        struct Slot {
            RowId id = 0;
            uint32_t entry = 0;
            bool used = false;
        };
        size_t home(RowId id) const;
        void grow();
        std::vector<Slot> slots_;
        size_t used_ = 0;
    };

    struct ColumnMap {
        std::string bytes;             // every entry's key, back to back
        std::vector<Entry> entries;
        std::vector<uint64_t> slots;   // by key hash: hash tag and entry index + 1, 0 empty; a power of two long
        size_t liveEntries = 0;        // entries with rows
        RowTable entryOfRow;           // every live row, kNone when NULL

        uint32_t find(const std::string& key, uint64_t hash) const;
        uint32_t findOrAdd(const std::string& key, uint64_t hash);
        void place(uint32_t entry);
        void compact();
    };
    void build(Table& table, int column);
    bool current(Table& table, uint64_t stamp) const;
    // equalityKey, the last text's key kept: an insert after a lookup of the same value (a
    // member's number checked, then its row added) works the key out once.
    void keyOf(const Value& v, std::string& out);
    static void add(ColumnMap& map, RowId id, const std::string& key);
    static void drop(ColumnMap& map, RowId id);

    std::map<int, ColumnMap> columns_;
    std::string key_;  // the key at hand, reused from probe to probe
    std::string lastText_, lastTextKey_;
    bool lastTextKept_ = false;
    uint64_t stamp_ = 0;
    uint64_t rows_ = 0;  // the table's row count the maps are kept at
    uint64_t builds_ = 0;
};

}  // namespace jet
