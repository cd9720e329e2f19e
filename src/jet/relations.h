// What the catalog asks of a table's writes beyond its definition: the column properties of
// its MSysObjects row (colprops.h) and the enforced relationships of MSysRelationships.
//
// MSysRelationships holds one row per column of each relationship: szObject/szColumn is the
// table and column that refer (the "many" side), szReferencedObject/szReferencedColumn what
// they refer to; grbit carries DAO's relation attributes (below). An enforced relationship
// refuses a referring row whose columns match no referenced row (unless one of them is NULL),
// and a change of a referenced row that would leave referring rows behind: a delete removes
// them when the relationship cascades deletes, a changed key is copied into them when it
// cascades updates, and otherwise the change is refused. All of it happens in one statement:
// a refusal anywhere leaves every table as it was.
//
// Parsed once per open database and kept until the catalog is reloaded (a rollback, or
// another process changed the file) or the engine writes a system table.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "colprops.h"
#include "jet.h"

namespace jet {

class DatabaseImpl;
class TableImpl;

// DAO relation attributes, as MSysRelationships.grbit stores them.
constexpr uint32_t kRelationUnique = 0x1;
constexpr uint32_t kRelationDontEnforce = 0x2;
constexpr uint32_t kRelationInherited = 0x4;  // between linked tables: their own file enforces it
constexpr uint32_t kRelationUpdateCascade = 0x100;
constexpr uint32_t kRelationDeleteCascade = 0x1000;

struct Relationship {
    std::string name;
    uint32_t grbit = 0;
    std::string table, referencedTable;                   // szObject, szReferencedObject
    std::vector<std::string> columns, referencedColumns;  // by icolumn

    bool enforced() const { return !(grbit & (kRelationDontEnforce | kRelationInherited)); }
};

// Every relationship of MSysRelationships (none when the file has no such table).
std::vector<Relationship> readRelationships(DatabaseImpl& db);

// An enforced relationship with its tables open and its columns as positions in def().columns.
struct Link {
    std::string name;
    uint32_t grbit = 0;
    TableImpl* table = nullptr;       // the referring table
    TableImpl* referenced = nullptr;  // the referenced table
    std::vector<size_t> columns, referencedColumns;
};

// What applies to writes of one table.
struct TableRules {
    std::vector<ColumnRule> columns;  // by position in def().columns
    bool anyColumnRule = false;       // some column is Required or refuses ''
    std::vector<Link> refers;         // enforced relationships in which the table refers
    std::vector<Link> referenced;     // ... in which other rows refer to it
    std::string broken;               // a relationship of the table names what does not exist
};

class SchemaRules {
public:
    explicit SchemaRules(DatabaseImpl& db) : db_(db) {}
    std::shared_ptr<const TableRules> forTable(TableImpl& t);
    const std::vector<Relationship>& relationships();
    // Forgets everything parsed; TableImpl notices by the generation.
    void forget();
    uint64_t generation() const { return generation_; }

    // The cascade under way: how deep, and the rows it is removing (relationships may loop).
    int cascadeDepth = 0;
    std::set<std::pair<const TableImpl*, RowId>> beingRemoved;

private:
    std::string columnBlob(TableImpl& t);  // the LvProp of the table's MSysObjects row
    bool resolve(const Relationship& r, Link& link, std::string& why);

    DatabaseImpl& db_;
    bool loaded_ = false;
    std::vector<Relationship> relationships_;
    uint64_t generation_ = 1;
};

// Rows of `t` whose columns `cols` equal `key` (as Access compares: text without regard to
// case); none when a value of the key is NULL.
std::vector<RowId> matchingRows(TableImpl& t, const std::vector<size_t>& cols, const std::vector<Value>& key);

// Problems `jet check` reports: relationships naming what does not exist, and rows that
// refer to no row.
std::vector<std::string> relationshipProblems(DatabaseImpl& db);

}  // namespace jet
