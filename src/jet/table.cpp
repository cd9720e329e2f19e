#include <algorithm>
#include <set>

#include "btree.h"
#include "engine.h"
#include "indexkey.h"
#include "rowscan.h"
#include "tdef.h"
#include "text.h"
#include "usagemap.h"

namespace jet {

namespace {

constexpr int kMaxHops = 8;
// Below this much room a page leaves the table's free-space map.
constexpr uint16_t kFullBelow = 64;

[[noreturn]] void noRow(RowId id) {
    throw Error(Errc::NotFound, "The row " + std::to_string(id) + " does not exist.");
}

}  // namespace

TableImpl::TableImpl(DatabaseImpl& db, TableDef def) : db_(db), def_(std::move(def)) {}

void TableImpl::reloadDef() {
    std::string name = def_.name;
    def_ = parseTableDef(db_.pager(), def_.tdefPage, db_.format(), db_.header().codePage);
    def_.name = name;
    lastInsertPage_ = 0;
    memIndex_.invalidate();  // rollback, or another process changed the file
}

std::vector<uint32_t> TableImpl::ownedPages() {
    Pager& pager = db_.pager();
    return def_.ownedMap ? readUsageMap(pager, def_.ownedMap, pager.pageCount()) : std::vector<uint32_t>{};
}

bool TableImpl::holdsRows(const PageBuf& page) const { return page[0] == 0x01 && ownerOf(page) == def_.tdefPage; }

std::vector<uint32_t> TableImpl::dataPages() {
    std::vector<uint32_t> out;
    for (uint32_t pg : ownedPages())
        if (holdsRows(*db_.pager().page(pg))) out.push_back(pg);
    return out;
}

bool TableImpl::rowBytes(RowId id, std::vector<uint8_t>& out, RowId* where) {
    Pager& pager = db_.pager();
    DataPageLayout L = db_.layout();
    uint32_t pg = id >> 8, row = id & 0xFF;
    if (pg >= pager.pageCount()) return false;
    for (int hop = 0; hop <= kMaxHops; ++hop) {
        PageRef p = pager.page(pg);
        if ((*p)[0] != 0x01 || ownerOf(*p) != def_.tdefPage || row >= rowCountOf(L, *p)) {
            if (hop == 0) return false;
            throw Error(Errc::Corrupt, "An overflow pointer of table '" + def_.name + "' leads nowhere.");
        }
        RowSlot s = rowSlot(L, *p, row);
        if (hop == 0 && s.deleted()) return false;
        if (hop > 0 && s.deleted() && s.overflow()) return false;  // the moved data was deleted
        if (s.overflow()) {
            if (s.end - s.start < 4) throw Error(Errc::Corrupt, "An overflow row of table '" + def_.name + "' is too short.");
            const uint8_t* d = p->data() + s.start;
            row = d[0];
            pg = get24(d + 1);
            if (pg >= pager.pageCount()) throw Error(Errc::Corrupt, "An overflow pointer of table '" + def_.name + "' is outside the file.");
            continue;
        }
        out.assign(p->begin() + s.start, p->begin() + s.end);
        if (where) *where = (pg << 8) | row;
        return true;
    }
    throw Error(Errc::Corrupt, "The overflow rows of table '" + def_.name + "' form a loop.");
}

void TableImpl::forEachRow(const std::function<bool(RowId, const uint8_t*, size_t)>& fn) {
    PageRows rows(*this);
    while (rows.loadNext())
        for (size_t k = 0; k < rows.size(); ++k)
            if (!fn(rows.id(k), rows.data(k), rows.length(k))) return;
}

void TableImpl::decode(const uint8_t* row, size_t len, std::vector<Value>& out) {
    decodeRow(def_, db_.codec(), row, len, db_.longValues(), out);
}

// ---- cursor ----

// Decodes a page's live rows at a time: one access scope (inter-process lock) per page,
// not per row, keeps scans fast.
class TableCursor : public Cursor {
public:
    // Owned pages are filtered as they are read: a page is fetched once per scan.
    explicit TableCursor(TableImpl& t) : t_(t), pages_(t) {}

    bool next() override {
        while (at_ >= count_)
            if (!loadPage()) return false;
        id_ = pages_.id(at_);
        values_.swap(rows_[at_]);
        ++at_;
        return true;
    }
    RowId rowId() const override { return id_; }
    const std::vector<Value>& values() const override { return values_; }

private:
    bool loadPage() {
        AccessScope access(t_.db_.pager(), false);  // durability: reads under the inter-process lock
        at_ = count_ = 0;
        if (!pages_.loadNext()) return false;
        if (rows_.size() < pages_.size()) rows_.resize(pages_.size());
        for (size_t k = 0; k < pages_.size(); ++k) t_.decode(pages_.data(k), pages_.length(k), rows_[k]);
        count_ = pages_.size();
        return true;
    }

    TableImpl& t_;
    PageRows pages_;
    std::vector<std::vector<Value>> rows_;
    size_t at_ = 0, count_ = 0;
    RowId id_ = 0;
    std::vector<Value> values_;
};

std::unique_ptr<Cursor> TableImpl::scan() {
    AccessScope access(db_.pager(), false);  // durability: reads under the inter-process lock
    return std::make_unique<TableCursor>(*this);
}

bool TableImpl::read(RowId id, std::vector<Value>& out) {
    AccessScope access(db_.pager(), false);  // durability: reads under the inter-process lock
    std::vector<uint8_t> bytes;
    if (!rowBytes(id, bytes)) return false;
    decode(bytes.data(), bytes.size(), out);
    return true;
}

// ---- writing ----

struct TableImpl::PreparedRow {
    std::vector<Value> values;     // coerced, AutoNumber filled in; stored rows: as stored
    std::vector<std::string> keys; // per real index; empty string = no entry
    std::vector<bool> hasEntry;
    std::vector<bool> keyUnknown;  // stored rows only: a key the engine cannot compute
    std::vector<uint8_t> bytes;    // stored rows only: the bytes, and the slot holding them
    RowId where = 0;
};

// Values ready to store and the index keys they produce. `old` is the stored row of an
// update (its AutoNumber is kept); when `in` is the stored row itself, its values are taken
// as they are: what is already in the file is not judged again.
TableImpl::PreparedRow TableImpl::prepare(const std::vector<Value>& in, const std::vector<Value>* old) {
    if (in.size() != def_.columns.size())
        throw Error(Errc::Constraint, "Table '" + def_.name + "' has " + std::to_string(def_.columns.size()) +
                                          " columns, " + std::to_string(in.size()) + " values were given.");
    const bool stored = old == &in;
    PreparedRow p;
    p.values.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const Column& c = def_.columns[i];
        Value v = stored ? in[i] : coerceValue(c, in[i]);
        if (c.type == Type::Bool && v.isNull()) v = Value::boolean(false);
        if (c.isAutoNumber() && c.type == Type::Long) {
            if (v.isNull()) v = old ? (*old)[i] : Value::integer(int64_t(def_.lastAutoNumber) + 1);
        }
        p.values[i] = std::move(v);
    }
    p.keys.resize(def_.realIndexes.size());
    p.hasEntry.resize(def_.realIndexes.size());
    p.keyUnknown.resize(def_.realIndexes.size());
    for (size_t k = 0; k < def_.realIndexes.size(); ++k) {
        const RealIndex& ri = def_.realIndexes[k];
        bool allNull = indexKeyAllNull(def_, ri, p.values);
        if (!stored && ri.required()) requireValues(ri, p.values);
        p.hasEntry[k] = !(ri.ignoreNulls() && allNull);
        if (!p.hasEntry[k]) continue;
        try {
            p.keys[k] = encodeIndexKey(def_, ri, p.values, db_.format());
        } catch (const Error& e) {
            // Stored rows, and updates that leave the key's columns alone, keep the entry
            // already in the index (found by its row in loadStored, copied in update).
            bool unchanged = stored || (old && sameKeyColumns(ri, p.values, *old));
            if (e.code() != Errc::Unencodable || !unchanged) throw;
            p.keyUnknown[k] = true;
        }
    }
    return p;
}

bool TableImpl::sameKeyColumns(const RealIndex& ri, const std::vector<Value>& a, const std::vector<Value>& b) const {
    for (const auto& ic : ri.columns)
        for (size_t i = 0; i < def_.columns.size(); ++i) {
            if (def_.columns[i].number != ic.columnNumber) continue;
            const Value &x = a[i], &y = b[i];
            if (x.kind != y.kind || x.s != y.s || x.i != y.i || !(x.d == y.d)) return false;
        }
    return true;
}

void TableImpl::requireValues(const RealIndex& ri, const std::vector<Value>& values) const {
    for (const auto& ic : ri.columns)
        for (size_t i = 0; i < def_.columns.size(); ++i)
            if (def_.columns[i].number == ic.columnNumber && values[i].isNull())
                throw Error(Errc::Constraint, Cause::Required,
                            "Table '" + def_.name + "': the column '" + def_.columns[i].name + "' requires a value.");
}

namespace {

std::string uniqueRefusal(const TableDef& def, size_t real) {
    std::string name;
    for (const auto& li : def.indexes)
        if (li.realIndex == real) name = li.name;
    return "The changes were not made because they would create duplicate values in the index '" + name +
           "' of table '" + def.name + "'.";
}

// Runs the page changes of one write as a statement: when they fail, the file and the
// table's counters stay as they were.
// A write changes only the table's counters in its definition: those are what is put back.
template <class Write>
void writeStatement(DatabaseImpl& db, TableDef& def, uint32_t& lastInsertPage, const Write& write) {
    const uint32_t rows = def.rowCount, autoNumber = def.lastAutoNumber, last = lastInsertPage;
    std::vector<uint32_t> distinct(def.realIndexes.size());
    for (size_t k = 0; k < distinct.size(); ++k) distinct[k] = def.realIndexes[k].distinctKeys;
    try {
        StatementScope st(db);
        write();
        st.commit();
    } catch (...) {
        def.rowCount = rows;
        def.lastAutoNumber = autoNumber;
        for (size_t k = 0; k < distinct.size() && k < def.realIndexes.size(); ++k) def.realIndexes[k].distinctKeys = distinct[k];
        lastInsertPage = last;
        throw;
    }
}

}  // namespace

uint32_t TableImpl::newDataPage() {
    uint32_t pg = db_.allocatePage(def_.ownedMap);
    db_.pager().write(pg, jet::newDataPage(db_.layout(), def_.tdefPage));
    if (def_.freeMap) db_.setUsageBit(def_.freeMap, pg, true);
    return pg;
}

RowId TableImpl::placeRow(const std::vector<uint8_t>& bytes) {
    Pager& pager = db_.pager();
    DataPageLayout L = db_.layout();
    const uint32_t len = uint32_t(bytes.size());
    if (len > L.pageSize - L.headerSize() - 2 - 16)
        throw Error(Errc::Constraint, "The record of table '" + def_.name + "' is too large.");
    // A page with room, counting the space of deleted rows it can give back.
    auto fits = [&](uint32_t pg) {
        if (pg == 0 || pg >= pager.pageCount()) return false;
        PageRef p = pager.page(pg);
        if (!holdsRows(*p) || rowCountOf(L, *p) >= 255) return false;
        return freeSpaceOf(*p) >= rowCost(len) || freeSpaceOf(*p) + deadBytes(L, *p) >= rowCost(len);
    };
    uint32_t pg = 0;
    if (fits(lastInsertPage_)) {
        pg = lastInsertPage_;
    } else if (def_.freeMap) {
        // Newest pages first, and only so many.
        std::vector<uint32_t> pages = readUsageMap(pager, def_.freeMap, pager.pageCount());
        size_t looked = 0;
        for (auto it = pages.rbegin(); it != pages.rend() && looked < kRoomSearch && !pg; ++it, ++looked)
            if (fits(*it)) pg = *it;
    }
    if (!pg) pg = newDataPage();
    PageBuf page = pager.copyOf(pg);
    if (freeSpaceOf(page) < rowCost(len)) compactPage(L, page);
    int row = appendRow(L, page, bytes.data(), len);
    if (row < 0) throw Error(Errc::Corrupt, "A data page of table '" + def_.name + "' has less room than it claims.");
    bool full = freeSpaceOf(page) < kFullBelow || rowCountOf(L, page) >= 255;
    pager.write(pg, std::move(page));
    if (def_.freeMap && full) db_.setUsageBit(def_.freeMap, pg, false);
    lastInsertPage_ = pg;
    return (pg << 8) | uint32_t(row);
}

// A page whose rows are all deleted goes back to the file's free pages, for any object to
// take (its row numbers with it: a deleted row's id may name a new row later). A page whose
// deleted rows free enough room goes back into the free-space map.
void TableImpl::offerForReuse(uint32_t pg, const PageBuf& page) {
    DataPageLayout L = db_.layout();
    if (allRowsDead(L, page) && def_.ownedMap && usageMapContains(db_.pager(), def_.ownedMap, pg)) {
        giveBackPage(pg);
        return;
    }
    if (!def_.freeMap || rowCountOf(L, page) >= 255) return;
    if (uint32_t(freeSpaceOf(page)) + deadBytes(L, page) < 4u * kFullBelow) return;
    if (!usageMapContains(db_.pager(), def_.freeMap, pg)) db_.setUsageBit(def_.freeMap, pg, true);
}

void TableImpl::giveBackPage(uint32_t pg) {
    if (def_.freeMap) db_.setUsageBit(def_.freeMap, pg, false);
    db_.releasePage(pg, def_.ownedMap);
    if (lastInsertPage_ == pg) lastInsertPage_ = 0;
}

void TableImpl::saveCounters() { writeTdefCounters(db_.pager(), def_, db_.format()); }

namespace {

const LongValueMaps* mapsFor(const TableDef& def, const Column& c) {
    for (const auto& m : def.lvMaps)
        if (m.columnNumber == c.number) return &m;
    return nullptr;
}

}  // namespace

namespace {

// Long-value fields for the row: inline while the row stays small, else on LVAL pages.
// `reuse` holds fields of the old row kept when the value did not change.
std::vector<std::string> writeLongValues(DatabaseImpl& db, const TableDef& def, const std::vector<Value>& values,
                                         const std::vector<std::string>* reuse) {
    std::vector<std::string> fields(def.columns.size());
    size_t estimate = 64;
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        if (values[i].isNull() || c.type == Type::Bool) continue;
        estimate += c.isLongValue() ? 12 : (c.isFixed() ? c.length : values[i].s.size() + 8);
    }
    size_t room = estimate < 3000 ? 3000 - estimate : 0;
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        if (!c.isLongValue() || values[i].isNull()) continue;
        if (reuse && !(*reuse)[i].empty()) {
            fields[i] = (*reuse)[i];
            continue;
        }
        std::string data = c.type == Type::Memo ? encodeValue(c, values[i]) : values[i].s;
        fields[i] = db.longValues().write(mapsFor(def, c), data, room);
        room -= std::min(room, fields[i].size());
    }
    return fields;
}

}  // namespace

// Refuses a duplicate in a unique index and tells which keys are new (for the distinct-key
// counts), before any page changes. For an update (`old`), unchanged keys are skipped.
std::vector<bool> TableImpl::probeKeys(const PreparedRow& p, const PreparedRow* old) {
    std::vector<bool> newKey(def_.realIndexes.size(), false);
    for (size_t k = 0; k < def_.realIndexes.size(); ++k) {
        if (!p.hasEntry[k] || (old && old->hasEntry[k] && old->keys[k] == p.keys[k])) continue;
        const RealIndex& ri = def_.realIndexes[k];
        IndexPages io(db_, ri.usageMap);
        bool present = IndexTree(io, db_.format(), def_.tdefPage, ri.rootPage, &indexCache_).containsKey(p.keys[k]);
        if (present && ri.unique() && !indexKeyAllNull(def_, ri, p.values))
            throw Error(Errc::Constraint, Cause::Duplicate, uniqueRefusal(def_, k));
        newKey[k] = !present;
    }
    return newKey;
}

// The TDEF keeps the last AutoNumber handed out, also for values given explicitly.
void TableImpl::noteAutoNumber(const std::vector<Value>& values) {
    for (size_t i = 0; i < def_.columns.size(); ++i) {
        const Column& c = def_.columns[i];
        if (c.isAutoNumber() && c.type == Type::Long && values[i].i > int64_t(def_.lastAutoNumber))
            def_.lastAutoNumber = uint32_t(values[i].i);
    }
}

RowId TableImpl::insertRow(const std::vector<Value>& values) {
    db_.requireWritable();
    AccessScope access(db_.pager(), true);  // durability: the whole write under the inter-process lock
    PreparedRow p = prepare(values, nullptr);
    std::vector<bool> newKey = probeKeys(p, nullptr);
    RowId id = 0;
    writeStatement(db_, def_, lastInsertPage_, [&] {
        std::vector<std::string> lv = writeLongValues(db_, def_, p.values, nullptr);
        id = placeRow(encodeRow(def_, p.values, lv));
        for (size_t k = 0; k < def_.realIndexes.size(); ++k) {
            if (!p.hasEntry[k]) continue;
            RealIndex& ri = def_.realIndexes[k];
            IndexPages io(db_, ri.usageMap);
            IndexTree(io, db_.format(), def_.tdefPage, ri.rootPage, &indexCache_).insert(p.keys[k], id);
            if (newKey[k]) ++ri.distinctKeys;
        }
        ++def_.rowCount;
        noteAutoNumber(p.values);
        saveCounters();
    });
    memIndex_.rowWritten(id, p.values);
    return id;
}

// The live row `id` as stored: its bytes, the slot holding them, its values and keys.
TableImpl::PreparedRow TableImpl::loadStored(RowId id) {
    std::vector<uint8_t> bytes;
    RowId where = 0;
    std::vector<Value> values;
    if (!rowBytes(id, bytes, &where)) noRow(id);
    decode(bytes.data(), bytes.size(), values);
    PreparedRow p = prepare(values, &values);
    p.bytes = std::move(bytes);
    p.where = where;
    // Keys Access wrote but the engine cannot compute (e.g. text it has no weights for) are
    // read from the index itself, so such rows can still be changed or deleted.
    for (size_t k = 0; k < p.keyUnknown.size(); ++k) {
        if (!p.keyUnknown[k]) continue;
        const RealIndex& ri = def_.realIndexes[k];
        IndexPages io(db_, ri.usageMap);
        bool found = false;
        IndexTree(io, db_.format(), def_.tdefPage, ri.rootPage, &indexCache_).forEach([&](const std::string& key, RowId row) {
            if (row == id && !found) {
                p.keys[k] = key;
                found = true;
            }
        });
        if (!found) p.hasEntry[k] = false;
    }
    return p;
}

// Long-value fields for an update: unchanged values keep their stored fields, changed ones
// give their LVAL rows back (the new values are written by writeLongValues).
std::vector<std::string> TableImpl::keptLongFields(const std::vector<uint8_t>& oldBytes,
                                                   const std::vector<Value>& oldValues,
                                                   const std::vector<Value>& values) {
    std::vector<std::string> oldFields = longValueFields(def_, oldBytes.data(), oldBytes.size());
    std::vector<std::string> keep(def_.columns.size());
    for (size_t i = 0; i < def_.columns.size(); ++i) {
        if (!def_.columns[i].isLongValue() || oldFields[i].empty()) continue;
        bool same = !values[i].isNull() && !oldValues[i].isNull() && values[i].s == oldValues[i].s;
        if (same)
            keep[i] = oldFields[i];
        else
            db_.longValues().release(mapsFor(def_, def_.columns[i]), oldFields[i]);
    }
    return keep;
}

// Stores the new bytes of row `id` whose data is in slot `where`: in place when they fit
// (padded to the slot), else in a new slot that the home slot points at.
void TableImpl::storeUpdatedRow(RowId id, RowId where, const std::vector<Value>& values,
                                const std::vector<std::string>& lv) {
    Pager& pager = db_.pager();
    DataPageLayout L = db_.layout();
    std::vector<uint8_t> bytes = encodeRow(def_, values, lv);
    PageBuf page = *pager.page(where >> 8);
    RowSlot slot = rowSlot(L, page, where & 0xFF);
    uint32_t slotLen = slot.end - slot.start;
    if (bytes.size() <= slotLen) {
        std::vector<uint8_t> padded = encodeRow(def_, values, lv, slotLen);
        padded.resize(slotLen, 0);
        rewriteRow(L, page, where & 0xFF, padded.data(), slotLen, slot.flags);
        pager.write(where >> 8, page);
        return;
    }
    PageBuf hp = *pager.page(id >> 8);
    RowSlot hs = rowSlot(L, hp, id & 0xFF);
    if (hs.end - hs.start < 4) throw Error(Errc::Unsupported, "The row is too short to be moved.");
    RowId target = placeRow(bytes);
    // The moved data carries the deleted flag so scans skip it; they reach it from home.
    setFlagsOn(target, kRowDeleted);
    if (where != id) offerForReuse(where >> 8, setFlagsOn(where, kRowDeleted | kRowOverflow));  // its old data
    hp = *pager.page(id >> 8);  // placeRow may have re-packed the home page
    hs = rowSlot(L, hp, id & 0xFF);
    std::vector<uint8_t> ptr(hs.end - hs.start, 0);
    put32(ptr.data(), target);  // RP-LE: row byte, then the page in three bytes
    rewriteRow(L, hp, id & 0xFF, ptr.data(), uint32_t(ptr.size()), kRowOverflow);
    pager.write(id >> 8, hp);
}

PageBuf TableImpl::setFlagsOn(RowId r, uint16_t flags) {
    PageBuf page = *db_.pager().page(r >> 8);
    setRowFlags(db_.layout(), page, r & 0xFF, flags);
    db_.pager().write(r >> 8, page);
    return page;
}

// Index entries of an updated row: changed keys are removed and inserted again.
void TableImpl::reindex(const PreparedRow& oldRow, const PreparedRow& p, RowId id, const std::vector<bool>& newKey) {
    for (size_t k = 0; k < def_.realIndexes.size(); ++k) {
        bool same = oldRow.hasEntry[k] == p.hasEntry[k] && (!p.hasEntry[k] || oldRow.keys[k] == p.keys[k]);
        if (same) continue;
        RealIndex& ri = def_.realIndexes[k];
        IndexPages io(db_, ri.usageMap);
        IndexTree tree(io, db_.format(), def_.tdefPage, ri.rootPage, &indexCache_);
        if (oldRow.hasEntry[k]) tree.remove(oldRow.keys[k], id);
        if (p.hasEntry[k]) tree.insert(p.keys[k], id);
        if (newKey[k]) ++ri.distinctKeys;
    }
}

void TableImpl::updateRow(RowId id, const std::vector<Value>& values) {
    db_.requireWritable();
    AccessScope access(db_.pager(), true);  // durability: the whole write under the inter-process lock
    PreparedRow oldRow = loadStored(id);
    PreparedRow p = prepare(values, &oldRow.values);
    for (size_t k = 0; k < p.keyUnknown.size(); ++k)
        if (p.keyUnknown[k]) {
            p.keys[k] = oldRow.keys[k];
            p.hasEntry[k] = oldRow.hasEntry[k];
        }
    std::vector<bool> newKey = probeKeys(p, &oldRow);
    writeStatement(db_, def_, lastInsertPage_, [&] {
        std::vector<std::string> keep = keptLongFields(oldRow.bytes, oldRow.values, p.values);
        storeUpdatedRow(id, oldRow.where, p.values, writeLongValues(db_, def_, p.values, &keep));
        reindex(oldRow, p, id, newKey);
        noteAutoNumber(p.values);
        saveCounters();
    });
    memIndex_.rowWritten(id, p.values);
}

void TableImpl::removeRow(RowId id) {
    db_.requireWritable();
    AccessScope access(db_.pager(), true);  // durability: the whole write under the inter-process lock
    PreparedRow oldRow = loadStored(id);
    writeStatement(db_, def_, lastInsertPage_, [&] {
        for (size_t k = 0; k < def_.realIndexes.size(); ++k) {
            if (!oldRow.hasEntry[k]) continue;
            const RealIndex& ri = def_.realIndexes[k];
            IndexPages io(db_, ri.usageMap);
            IndexTree(io, db_.format(), def_.tdefPage, ri.rootPage, &indexCache_).remove(oldRow.keys[k], id);
        }
        keptLongFields(oldRow.bytes, oldRow.values, std::vector<Value>(def_.columns.size()));  // releases them all
        setFlagsOn(id, kRowDeleted | kRowOverflow);
        if (oldRow.where != id) setFlagsOn(oldRow.where, kRowDeleted | kRowOverflow);  // its moved data
        offerForReuse(id >> 8, *db_.pager().page(id >> 8));
        if (oldRow.where >> 8 != id >> 8) offerForReuse(oldRow.where >> 8, *db_.pager().page(oldRow.where >> 8));
        if (def_.rowCount > 0) --def_.rowCount;
        saveCounters();
    });
    memIndex_.rowRemoved(id);
}

RowId TableImpl::insertRowBytes(const std::vector<uint8_t>& bytes) {
    db_.requireWritable();
    return placeRow(bytes);
}

// ---- lookup ----

std::vector<RowId> TableImpl::lookup(int column, const Value& v) {
    AccessScope access(db_.pager(), false);  // durability: reads under the inter-process lock
    if (column < 0 || size_t(column) >= def_.columns.size())
        throw Error(Errc::NotFound, "Table '" + def_.name + "' has no column number " + std::to_string(column) + ".");
    const Column& c = def_.columns[size_t(column)];
    Value want;
    try {
        want = coerceValue(c, v);
    } catch (const Error&) {
        return {};  // a value the column cannot hold equals no row
    }
    if (want.isNull()) return {};
    for (const auto& ri : def_.realIndexes) {
        if (ri.columns.size() != 1 || ri.columns[0].columnNumber != c.number) continue;
        std::vector<Value> row(def_.columns.size());
        row[size_t(column)] = want;
        std::string key;
        try {
            key = encodeIndexKey(def_, ri, row, db_.format());
        } catch (const Error& e) {
            if (e.code() == Errc::Unencodable) break;
            throw;
        }
        IndexPages io(db_, ri.usageMap);
        IndexTree tree(io, db_.format(), def_.tdefPage, ri.rootPage, &indexCache_);
        return tree.find(key);
    }
    return memIndex_.lookup(*this, column, want, 0);
}

}  // namespace jet
