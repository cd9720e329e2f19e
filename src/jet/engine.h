// The concrete database and table classes behind jet.h, with the operations the other
// engine parts need: the pager, page allocation for an owner, rows of any table (system
// tables included), index page access, and reloading the catalog.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "btree.h"
#include "datapage.h"
#include "header.h"
#include "jet.h"
#include "lval.h"
#include "memindex.h"
#include "pageio.h"
#include "pager.h"
#include "relations.h"
#include "row.h"

namespace jet {

class DatabaseImpl;

// One catalog entry of a local table (MSysObjects type 1).
struct CatalogEntry {
    std::string name;
    uint32_t tdefPage = 0;
    uint32_t flags = 0;
    bool system() const { return (flags & 0x80000002u) != 0; }
};

// Pages of one real index: allocation goes to the index usage map and the global map.
class IndexPages : public PageIO {
public:
    IndexPages(DatabaseImpl& db, uint32_t usageMap) : db_(db), map_(usageMap) {}
    uint32_t pageSize() const override;
    void read(uint32_t pgno, std::vector<uint8_t>& out) override;
    std::shared_ptr<const std::vector<uint8_t>> share(uint32_t pgno) override;  // the pager's buffer
    std::vector<uint8_t> copy(uint32_t pgno) override;
    void write(uint32_t pgno, const std::vector<uint8_t>& data) override;
    void write(uint32_t pgno, std::vector<uint8_t>&& data) override;
    uint32_t allocate() override;
    void release(uint32_t pgno) override;

private:
    DatabaseImpl& db_;
    uint32_t map_;
};

class TableImpl : public Table {
public:
    TableImpl(DatabaseImpl& db, TableDef def);

    const TableDef& def() const override { return def_; }
    std::unique_ptr<Cursor> scan() override;
    std::unique_ptr<FieldCursor> scanFields() override;  // decodes from the page bytes (rowscan.h)
    bool read(RowId id, std::vector<Value>& out) override;
    // The catalog's rules first (column properties, relationships: relations.cpp), then the write.
    RowId insert(const std::vector<Value>& values) override;
    void update(RowId id, const std::vector<Value>& values) override;
    void remove(RowId id) override;
    std::vector<RowId> lookup(int column, const Value& v) override;
    Value defaultValue(size_t column) override;
    // What the catalog asks of this table's writes (cached until the catalog changes).
    std::shared_ptr<const TableRules> rules();

    DatabaseImpl& database() { return db_; }
    // Re-reads the TDEF (after another part changed it).
    void reloadDef();
    // Data pages of the table: owned-map pages that are data pages of this TDEF.
    std::vector<uint32_t> dataPages();
    std::vector<uint32_t> ownedPages();        // the owned map as it is
    bool holdsRows(const PageBuf& page) const;  // a data page of this table
    // The stored bytes of a live row, following overflow pointers (at most a few hops).
    // False when the id names no live row. `where` receives the slot holding the data.
    bool rowBytes(RowId id, std::vector<uint8_t>& out, RowId* where = nullptr);
    // Calls fn for every live row in storage order; stop by returning false.
    void forEachRow(const std::function<bool(RowId, const uint8_t*, size_t)>& fn);
    void decode(const uint8_t* row, size_t len, std::vector<Value>& out);

    // Row-level writes without index maintenance or statements (catalog tools, tests).
    RowId insertRowBytes(const std::vector<uint8_t>& bytes);

private:
    friend class TableCursor;
    // The writes themselves (table.cpp), without the catalog's rules.
    RowId insertRow(const std::vector<Value>& values);
    void updateRow(RowId id, const std::vector<Value>& values);
    void removeRow(RowId id);
    void systemTableWritten();
    struct PreparedRow;
    PreparedRow prepare(const std::vector<Value>& values, const std::vector<Value>* old);
    void requireValues(const RealIndex& ri, const std::vector<Value>& values) const;
    bool sameKeyColumns(const RealIndex& ri, const std::vector<Value>& a, const std::vector<Value>& b) const;
    std::vector<bool> probeKeys(const PreparedRow& p, const PreparedRow* old);
    PreparedRow loadStored(RowId id);
    void noteAutoNumber(const std::vector<Value>& values);
    std::vector<std::string> indexKeys(const std::vector<Value>& values);
    void checkUnique(const std::vector<std::string>& keys, RowId self);
    void indexInsert(const std::vector<std::string>& keys, RowId id);
    void indexRemove(const std::vector<std::string>& keys, RowId id);
    RowId placeRow(const std::vector<uint8_t>& bytes);
    uint32_t newDataPage();
    void offerForReuse(uint32_t pg, const PageBuf& page);
    void giveBackPage(uint32_t pg);  // out of the table's maps, into the global free pages
    std::vector<std::string> keptLongFields(const std::vector<uint8_t>& oldBytes, const std::vector<Value>& oldValues,
                                            const std::vector<Value>& values);
    void storeUpdatedRow(RowId id, RowId where, const std::vector<Value>& values, const std::vector<std::string>& lv);
    PageBuf setFlagsOn(RowId r, uint16_t flags);  // returns the page as written
    void reindex(const PreparedRow& oldRow, const PreparedRow& p, RowId id, const std::vector<bool>& newKey);
    void releaseLongValues(const std::vector<uint8_t>& rowBytes);
    void saveCounters();

    DatabaseImpl& db_;
    TableDef def_;
    uint32_t lastInsertPage_ = 0;
    MemIndex memIndex_;  // equality lookups on columns without an index
    IndexCache indexCache_;  // decoded pages of the table's indexes, kept across statements
    std::shared_ptr<const TableRules> rules_;
    uint64_t rulesGeneration_ = 0;
};

class DatabaseImpl : public Database {
public:
    static std::unique_ptr<DatabaseImpl> openFile(const std::string& path, const OpenOptions& o);
    ~DatabaseImpl() override;

    Format format() const override { return header_.format; }
    const std::string& path() const override { return path_; }
    std::vector<std::string> tableNames(bool includeSystem = false) override;
    Table* findTable(const std::string& name) override;
    void begin() override;
    void commit() override;
    void rollback() override;
    void savepoint() override;
    void releaseSavepoint() override;
    void rollbackToSavepoint() override;
    uint64_t catalogVersion() const override { return catalogVersion_; }
    // jet::ReadScope's holds of the shared lock. A hold that was already open when the
    // transaction began and ends before it is kept until the transaction ends: its release
    // would otherwise take the lock back to shared under the open transaction.
    void openReadHold();
    void endReadHold();

    Pager& pager() { return *pager_; }
    const Header& header() const { return header_; }
    RowCodec codec() const { return {header_.format, header_.codePage}; }
    DataPageLayout layout() const { return dataPageLayout(header_.format, header_.pageSize); }
    LongValueStore& longValues() { return lv_; }
    // Throws Error(ReadOnly) unless the file may be written (Jet 4, opened read-write).
    void requireWritable() const;
    bool inTransaction() const { return transaction_; }

    // Every local table of the catalog (system tables included).
    const std::vector<CatalogEntry>& catalog() const { return catalog_; }
    TableImpl* tableAtPage(uint32_t tdefPage);  // loaded on first use; nullptr if not a table
    TableImpl* findAnyTable(const std::string& name);  // system tables included
    void reloadCatalog();
    // Column properties and relationships as the catalog states them (relations.h).
    SchemaRules& schemaRules() { return rules_; }

    // A zero page for an object: taken from the global map, added to `usageMap` when it is
    // non-zero (an RP-LE pointer). Statement buffer.
    uint32_t allocatePage(uint32_t usageMap);
    void releasePage(uint32_t pgno, uint32_t usageMap);
    // Sets or clears a page's bit in a usage map (bitmap pages come from allocatePage).
    void setUsageBit(uint32_t usageMap, uint32_t pgno, bool value);

private:
    DatabaseImpl(std::string path, std::unique_ptr<Pager> pager, Header h);
    void loadCatalog();

    std::string path_;
    std::unique_ptr<Pager> pager_;
    Header header_;
    LongValueStore lv_;
    std::vector<CatalogEntry> catalog_;
    std::map<uint32_t, std::unique_ptr<TableImpl>> tables_;
    void endTransaction();  // lets go of the read holds the transaction kept
    bool transaction_ = false;
    int savepoints_ = 0;      // open inside the transaction
    int readHolds_ = 0;       // jet::ReadScopes open
    int holdsAtBegin_ = 0;    // of them, open since before the transaction began
    int keptHolds_ = 0;       // ended while the transaction was open, released with it
    uint64_t catalogVersion_ = 0;
    SchemaRules rules_{*this};
};

// One atomic statement: pages written inside go to the file on commit(), are dropped when
// the scope ends without commit() (an exception unwinding).
class StatementScope {
public:
    explicit StatementScope(DatabaseImpl& db) : pager_(db.pager()) { pager_.beginStatement(); }
    ~StatementScope() {
        if (!done_) pager_.rollbackStatement();
    }
    void commit() {
        done_ = true;
        pager_.commitStatement();
    }

private:
    Pager& pager_;
    bool done_ = false;
};

}  // namespace jet
