#include "engine.h"

#include <algorithm>

#include "tdef.h"
#include "text.h"
#include "usagemap.h"

namespace jet {

namespace {

// Catalog rows carry memo/OLE columns the catalog never needs; skip reading them.
class SkipLongValues : public LongValueReader {
public:
    std::string readLongValue(const uint8_t*, size_t) override { return {}; }
};

constexpr uint32_t kCatalogPage = 2;

}  // namespace

Table& Database::table(const std::string& name) {
    Table* t = findTable(name);
    if (!t) throw Error(Errc::NotFound, "The table '" + name + "' does not exist.");
    return *t;
}

std::unique_ptr<Database> Database::open(const std::string& path, const OpenOptions& options) {
    return DatabaseImpl::openFile(path, options);
}

bool Database::fileBusy(bool write) {
    auto* impl = dynamic_cast<DatabaseImpl*>(this);
    return impl && impl->pager().fileBusy(write);
}

// ---- opening ----

namespace {

// `plain` hands the unmasked header bytes back to the caller, which needs them for the password
// check after the lock is gone.
Header readHeader(Pager& pager, std::vector<uint8_t>& plain) {
    // The page size is known only once the header is decoded, so a fixed prefix is read here
    // instead of a page.
    plain = pager.readPrefix(4096);
    toggleHeaderMask(plain);
    Header h = decodeHeader(plain, pager.path());
    // The catalog definition sits on page 2, so a file must hold pages 0 to 2: with 4096-byte
    // pages, anything under 12288 bytes is rejected.
    if (pager.fileSize() < uint64_t(h.pageSize) * 3)
        throw Error(Errc::NotAccess, "Unrecognized database format '" + pager.path() + "'.");
    return h;
}

}  // namespace

std::unique_ptr<DatabaseImpl> DatabaseImpl::openFile(const std::string& path, const OpenOptions& o) {
    auto pager = std::make_unique<Pager>(path, !o.readOnly, o.lockTimeout);
    std::vector<uint8_t> plain;
    Header h;
    {
        AccessScope access(*pager, false);  // durability: reads under the inter-process lock
        h = readHeader(*pager, plain);
    }
    if (!passwordMatches(plain, h, o.password)) throw Error(Errc::WrongPassword, "Not a valid password.");
    pager->setPageSize(h.pageSize);
    std::unique_ptr<DatabaseImpl> db(new DatabaseImpl(path, std::move(pager), h));
    {
        AccessScope access(db->pager(), false);
        db->loadCatalog();
    }
    return db;
}

DatabaseImpl::DatabaseImpl(std::string path, std::unique_ptr<Pager> pager, Header h)
    : path_(std::move(path)), pager_(std::move(pager)), header_(h), lv_(*this) {
    // Durability: another process changed the file; what we derived from its pages is stale.
    pager_->setStaleHook([this] { reloadCatalog(); });
}

// Statements still open are undone innermost first, so destroying the object in mid-transaction
// drops the uncommitted work.
DatabaseImpl::~DatabaseImpl() {
    if (pager_ && pager_->inStatement()) {
        while (pager_->inStatement()) pager_->rollbackStatement();
    }
}

void DatabaseImpl::loadCatalog() {
    // The version rises on every load, even one that fails below, so a holder of an earlier
    // catalogVersion() sees that its derived data is old.
    ++catalogVersion_;
    catalog_.clear();
    // The list has just been emptied, so on first load this relies on tableAtPage() knowing page 2
    // without a catalog entry.
    TableImpl* sys = tableAtPage(kCatalogPage);
    if (!sys) throw Error(Errc::Corrupt, "The catalog of '" + path_ + "' is missing.");
    const TableDef& d = sys->def();
    int cId = d.columnIndex("Id"), cName = d.columnIndex("Name"), cType = d.columnIndex("Type"),
        cFlags = d.columnIndex("Flags");
    // Flags is left out of this check because the scan below can do without it.
    if (cId < 0 || cName < 0 || cType < 0)
        throw Error(Errc::Corrupt, "The catalog of '" + path_ + "' lacks its columns.");
    SkipLongValues skip;
    std::vector<Value> vals;
    sys->forEachRow([&](RowId, const uint8_t* p, size_t n) {
        decodeRow(d, codec(), p, n, skip, vals);
        if (vals[size_t(cType)].isNull() || vals[size_t(cType)].i != 1) return true;  // local tables only
        CatalogEntry e;
        e.name = vals[size_t(cName)].s;
        // Only the low 24 bits of the id are the page number: 0x01000005 gives page 5.
        e.tdefPage = uint32_t(vals[size_t(cId)].i) & 0x00FFFFFF;
        // A missing column or a null counts as 0, which makes the entry a user table for
        // CatalogEntry::system().
        e.flags = cFlags >= 0 && !vals[size_t(cFlags)].isNull() ? uint32_t(vals[size_t(cFlags)].i) : 0;
        catalog_.push_back(e);
        return true;
    });
}

// The definitions are read again before loadCatalog(), because its scan decodes rows with the
// cached definition of the catalog table itself. The TableImpl objects are kept, so pointers
// handed out earlier stay valid.
void DatabaseImpl::reloadCatalog() {
    rules_.forget();
    for (auto& [pg, t] : tables_) t->reloadDef();
    loadCatalog();
}

std::vector<std::string> DatabaseImpl::tableNames(bool includeSystem) {
    AccessScope access(*pager_, false);  // durability: may reload a catalog another process changed
    std::vector<std::string> out;
    for (const auto& e : catalog_)
        if (includeSystem || !e.system()) out.push_back(e.name);
    return out;
}

// The returned pointer belongs to tables_, whose entries are not erased here or on reload. A page
// that is neither cached nor listed in the catalog gives nullptr, except the catalog's own page,
// which has to work before the list exists.
TableImpl* DatabaseImpl::tableAtPage(uint32_t tdefPage) {
    auto it = tables_.find(tdefPage);
    if (it != tables_.end()) return it->second.get();
    std::string name;
    for (const auto& e : catalog_)
        if (e.tdefPage == tdefPage) name = e.name;
    if (name.empty() && tdefPage == kCatalogPage) name = "MSysObjects";
    if (name.empty()) return nullptr;
    TableDef def = parseTableDef(*pager_, tdefPage, header_.format, header_.codePage);
    def.name = name;
    auto t = std::make_unique<TableImpl>(*this, std::move(def));
    TableImpl* raw = t.get();
    tables_[tdefPage] = std::move(t);
    return raw;
}

TableImpl* DatabaseImpl::findAnyTable(const std::string& name) {
    AccessScope access(*pager_, false);  // durability: may reload a catalog another process changed
    for (const auto& e : catalog_)
        if (equalsIgnoreCase(e.name, name)) return tableAtPage(e.tdefPage);
    return nullptr;
}

Table* DatabaseImpl::findTable(const std::string& name) {
    // System tables are reachable by name too (tools and the catalog writers use them).
    return findAnyTable(name);
}

// ---- statements ----

void DatabaseImpl::requireWritable() const {
    if (header_.format != Format::Jet4 || header_.ace)
        throw Error(Errc::ReadOnly, "The database '" + path_ + "' is in an older or newer format that this program only reads.");
    if (!pager_->writable()) throw Error(Errc::ReadOnly, "The database '" + path_ + "' is opened read-only.");
}

// The checks come before beginStatement(), so a refused call leaves no pager statement behind. The
// count of read holds taken at the end lets endReadHold() recognise those older than the
// transaction.
void DatabaseImpl::begin() {
    if (transaction_) throw Error(Errc::Unsupported, "A transaction is already open.");
    requireWritable();
    pager_->beginStatement();
    transaction_ = true;
    savepoints_ = 0;
    holdsAtBegin_ = readHolds_;
}

// Callers end the pager's outermost statement first; only then may the kept read holds go.
void DatabaseImpl::endTransaction() {
    transaction_ = false;
    savepoints_ = 0;
    holdsAtBegin_ = 0;
    for (; keptHolds_ > 0; --keptHolds_) pager_->release();
}

// Savepoints are closed from the inside out, and the last commitStatement() ends the transaction's
// own statement. If that one throws, the transaction is over all the same, and the table
// definitions are read again because they may reflect changes that were not stored.
void DatabaseImpl::commit() {
    if (!transaction_) throw Error(Errc::Unsupported, "No transaction is open.");
    for (; savepoints_ > 0; --savepoints_) pager_->commitStatement();
    try {
        pager_->commitStatement();
    } catch (...) {
        endTransaction();
        for (auto& [pg, t] : tables_) t->reloadDef();
        throw;
    }
    endTransaction();
}

void DatabaseImpl::rollback() {
    if (!transaction_) return;
    // The loop runs once more than there are savepoints: with 2 open it undoes 2, 1 and 0, the
    // last being the transaction's own statement. endTransaction() then sets the count back from
    // -1 to 0.
    for (; savepoints_ >= 0; --savepoints_) pager_->rollbackStatement();
    endTransaction();
    reloadCatalog();
}

// Defaults for a Database without savepoint support; DatabaseImpl overrides all three.
void Database::savepoint() { throw Error(Errc::Unsupported, "This database cannot undo a statement on its own."); }
void Database::releaseSavepoint() { savepoint(); }
void Database::rollbackToSavepoint() { savepoint(); }

// A savepoint is one more nested pager statement, counted only once it has opened.
void DatabaseImpl::savepoint() {
    if (!transaction_) throw Error(Errc::Unsupported, "No transaction is open.");
    pager_->beginStatement();
    ++savepoints_;
}

void DatabaseImpl::releaseSavepoint() {
    if (savepoints_ <= 0) throw Error(Errc::Unsupported, "No savepoint is open.");
    --savepoints_;
    pager_->commitStatement();  // an inner statement: its pages stay with the transaction
}

// The pages go back to the savepoint; the table definitions (row counts, AutoNumber,
// index statistics), the catalog and the rules are read again from them, as after a
// rollback: any statement of the transaction may have changed them.
void DatabaseImpl::rollbackToSavepoint() {
    if (savepoints_ <= 0) throw Error(Errc::Unsupported, "No savepoint is open.");
    --savepoints_;
    pager_->rollbackStatement();
    reloadCatalog();
}

// The count rises after acquire(), so a lock that could not be had leaves nothing to end.
void DatabaseImpl::openReadHold() {
    pager_->acquire(false);
    ++readHolds_;
}

void DatabaseImpl::endReadHold() {
    --readHolds_;
    // Holds are told apart by count alone. With 2 open at begin and a third opened inside, ending
    // one leaves 2, which is not below 2, so it is released at once. Ending another leaves 1: that
    // hold is kept, and the mark drops to 1 so the next one is kept too.
    if (transaction_ && readHolds_ < holdsAtBegin_) {
        holdsAtBegin_ = readHolds_;
        ++keptHolds_;
        return;
    }
    pager_->release();
}

// ---- pages ----

uint32_t DatabaseImpl::allocatePage(uint32_t usageMap) {
    requireWritable();
    uint32_t pg = allocateGlobalPage(*pager_);
    if (usageMap) setUsageBit(usageMap, pg, true);
    return pg;
}

// The owner's bit is cleared before the page becomes free, the reverse of allocatePage(), so the
// map does not list a page already given back. A zero `usageMap` means no owner map is touched.
void DatabaseImpl::releasePage(uint32_t pgno, uint32_t usageMap) {
    requireWritable();
    if (usageMap) setUsageBit(usageMap, pgno, false);
    freeGlobalPage(*pager_, pgno);
}

void DatabaseImpl::setUsageBit(uint32_t usageMap, uint32_t pgno, bool value) {
    // Pages the map itself needs come straight from the global map, not through allocatePage(), so
    // growing a map does not require setting a bit in one.
    usageMapSet(*pager_, usageMap, pgno, value, [this] { return allocateGlobalPage(*pager_); });
}

// ---- index pages ----

uint32_t IndexPages::pageSize() const { return db_.pager().pageSize(); }
void IndexPages::read(uint32_t pgno, std::vector<uint8_t>& out) { db_.pager().read(pgno, out); }
std::shared_ptr<const std::vector<uint8_t>> IndexPages::share(uint32_t pgno) { return db_.pager().page(pgno); }
std::vector<uint8_t> IndexPages::copy(uint32_t pgno) { return db_.pager().copyOf(pgno); }
void IndexPages::write(uint32_t pgno, const std::vector<uint8_t>& data) { db_.pager().write(pgno, data); }
void IndexPages::write(uint32_t pgno, std::vector<uint8_t>&& data) { db_.pager().write(pgno, std::move(data)); }
// Allocation and release both pass the index's own map, which keeps it in step with the global
// one.
uint32_t IndexPages::allocate() { return db_.allocatePage(map_); }
void IndexPages::release(uint32_t pgno) { db_.releasePage(pgno, map_); }

}  // namespace jet
