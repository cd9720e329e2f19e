/*
 * Answers equality lookups on a column by hashing: values become key strings, keys map to entries,
 * and entries list the row ids holding them. The first lookup of a column scans the table into a
 * map, and later lookups probe that map. Writes and removals then edit every built map in step,
 * each map also remembering which entry a row sits under so that its old key can be found without
 * the old value. All maps share one row count and one stamp, and a lookup that finds either
 * changed discards them all and scans again.
 */
#include "memindex.h"

#include "indexkey.h"
#include "row.h"
#include "text.h"
#include "valuetext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jet {
namespace {

// Exact decimal text such as "-012.500" in the form formatMoney gives: "-12.5".
std::string normalizeDecimal(const std::string& s) {
    // Traced for "-012.500": whole "012" loses its leading zero, frac "500" its trailing ones,
    // giving "-12.5". ".5" becomes "0.5", and "-0.00" becomes "0" without a sign, so both zeros
    // share a key.
    bool negative = !s.empty() && s[0] == '-';
    std::string digits = s.substr(negative || (!s.empty() && s[0] == '+') ? 1 : 0);
    size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    frac.erase(frac.find_last_not_of('0') + 1);
    if (whole.empty()) whole = "0";
    std::string out = whole + (frac.empty() ? "" : "." + frac);
    return negative && out != "0" ? "-" + out : out;
}

// Bytes of a key, hashed eight at a time (keys are some tens of bytes).
uint64_t hashKey(const std::string& key) {
    const char* p = key.data();
    size_t n = key.size();
    // The length seeds the hash because the last 0 to 7 bytes are padded with zeros below; without
    // it, keys differing only in trailing zero bytes would collide.
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

}  // namespace

// The first letter keeps number, text, binary and GUID keys apart. It also makes an empty text the
// key "s" rather than the empty key, which is reserved for NULL.
void equalityKey(const Value& v, std::string& out) {
    switch (v.kind) {
    case Value::Kind::Null: out.clear(); return;
    case Value::Kind::Bool:
    case Value::Kind::Int: out = "n" + std::to_string(v.i); return;
    case Value::Kind::Money: out = "n" + formatMoney(v.i); return;
    case Value::Kind::Double:
    // Negative zero is turned into plain zero before formatting, and every NaN gets the same key,
    // so NaNs match each other here although they compare unequal in C++.
    case Value::Kind::DateTime: out = std::isnan(v.d) ? "nan" : "n" + formatDouble(v.d == 0 ? 0.0 : v.d); return;
    case Value::Kind::Decimal: out = "n" + normalizeDecimal(v.s); return;
    case Value::Kind::Text: {
        thread_local std::string key;
        textSortKey(v.s.data(), v.s.size(), key);  // equal where an index and SQL call equal
        out.assign(1, 's');
        out += key;
        return;
    }
    case Value::Kind::Binary: out.assign(1, 'x'); out += v.s; return;
    case Value::Kind::Guid: out.assign(1, 'g'); out += v.s; return;
    }
    out.clear();
}

std::string equalityKey(const Value& v) {
    std::string key;
    equalityKey(v, key);
    return key;
}

// ---- row table ----

size_t MemIndex::RowTable::home(RowId id) const {
    // The mask works as a modulo only because the slot count is a power of two; callers make sure
    // the table is not empty.
    return size_t((uint64_t(id) * 0x9e3779b97f4a7c15ull) >> 32) & (slots_.size() - 1);
}

uint32_t* MemIndex::RowTable::find(RowId id) {
    if (slots_.empty()) return nullptr;
    // The loop needs a free slot to end on, which set() guarantees by keeping the table at most
    // half full. The pointer returned is good only until the next set() or erase().
    for (size_t i = home(id);; i = (i + 1) & (slots_.size() - 1)) {
        Slot& s = slots_[i];
        if (!s.used) return nullptr;
        if (s.id == id) return &s.entry;
    }
}

void MemIndex::RowTable::grow() {
    // Doubling leaves the table about a quarter full, so the set() calls below cannot trigger
    // another grow().
    std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old)
        if (s.used) set(s.id, s.entry);
}

void MemIndex::RowTable::set(RowId id, uint32_t entry) {
    // Checked before probing, so it may grow the table even when the id turns out to be present
    // already.
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (size_t i = home(id);; i = (i + 1) & (slots_.size() - 1)) {
        Slot& s = slots_[i];
        if (!s.used) {
            s = Slot{id, entry, true};
            ++used_;
            return;
        }
        if (s.id == id) {
            s.entry = entry;
            return;
        }
    }
}

void MemIndex::RowTable::erase(RowId id) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    size_t i = home(id);
    while (slots_[i].used && slots_[i].id != id) i = (i + 1) & mask;
    if (!slots_[i].used) return;
    // Later slots of the same run move back into the gap where their home allows it, so a
    // probe never stops early at an emptied slot.
    for (size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
        const size_t k = home(slots_[j].id);
        // True when the row's home lies after the gap, so a probe for it never crosses the gap and
        // it must stay. With the gap at 3 and the row at 5, home 4 stays and home 2 moves to 3.
        // The second form covers a run that wraps past the end: gap 62, row at 1, home 63 stays.
        const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!between) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
    --used_;
}

// ---- column map ----

// A slot holds the entry's index + 1 in its low half and the top half of its key's hash in
// the high half: most probes of a key not there end without reading an entry.
uint32_t MemIndex::ColumnMap::find(const std::string& key, uint64_t hash) const {
    if (slots.empty()) return kNone;
    const size_t mask = slots.size() - 1;
    const uint64_t tag = hash >> 32;
    for (size_t i = size_t(hash) & mask; slots[i]; i = (i + 1) & mask) {
        if (slots[i] >> 32 != tag) continue;
        const uint32_t at = uint32_t(slots[i]) - 1;
        const Entry& e = entries[at];
        // Different keys can share a full hash, so only the byte comparison decides.
        if (e.hash == hash && e.length == key.size() && std::memcmp(bytes.data() + e.offset, key.data(), key.size()) == 0)
            return at;
    }
    return kNone;
}

// Expects a key that is not in the table yet and a table with a free slot; it checks neither.
void MemIndex::ColumnMap::place(uint32_t entry) {
    const size_t mask = slots.size() - 1;
    const uint64_t hash = entries[entry].hash;
    size_t i = size_t(hash) & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = (hash >> 32 << 32) | (uint64_t(entry) + 1);
}

uint32_t MemIndex::ColumnMap::findOrAdd(const std::string& key, uint64_t hash) {
    uint32_t found = find(key, hash);
    if (found != kNone) return found;
    if (2 * (entries.size() + 1) > slots.size()) {
        // The slots are rebuilt from the hashes kept in the entries, so no key is hashed again.
        // The new key is not an entry yet and is placed separately below.
        slots.assign(std::max<size_t>(64, slots.size() * 2), 0);
        for (uint32_t e = 0; e < entries.size(); ++e) place(e);
    }
    Entry e;
    e.hash = hash;
    e.offset = uint32_t(bytes.size());
    e.length = uint32_t(key.size());
    bytes += key;
    entries.push_back(std::move(e));
    place(uint32_t(entries.size() - 1));
    return uint32_t(entries.size() - 1);
}

// Drops the entries without rows once they outnumber the others (keys changed by updates).
void MemIndex::ColumnMap::compact() {
    // For example, 3000 entries of which 1400 have rows are compacted, and the slots then number
    // 4096, the first doubling of 64 that is at least 2 * 1400. Small maps are left alone.
    if (entries.size() < 1024 || entries.size() < 2 * liveEntries) return;
    std::vector<uint32_t> moved(entries.size(), kNone);
    std::vector<Entry> kept;
    std::string keptBytes;
    kept.reserve(liveEntries);
    for (uint32_t e = 0; e < entries.size(); ++e) {
        if (entries[e].count == 0) continue;
        moved[e] = uint32_t(kept.size());
        Entry k = std::move(entries[e]);
        const uint32_t offset = uint32_t(keptBytes.size());
        keptBytes.append(bytes, k.offset, k.length);
        k.offset = offset;
        kept.push_back(std::move(k));
    }
    entries.swap(kept);
    bytes.swap(keptBytes);
    size_t n = 64;
    while (n < 2 * entries.size()) n *= 2;
    slots.assign(n, 0);
    for (uint32_t e = 0; e < entries.size(); ++e) place(e);
    // Rows refer to entries by index, so each index must follow its entry. A row's entry has a
    // count above zero and was therefore kept, so no row ends up at kNone by this.
    entryOfRow.forEach([&moved](uint32_t& e) {
        if (e != kNone) e = moved[e];
    });
}

// ---- index ----

std::vector<RowId> MemIndex::lookup(Table& table, int column, const Value& v, uint64_t stamp) {
    if (!current(table, stamp)) invalidate();
    stamp_ = stamp;
    auto it = columns_.find(column);
    if (it == columns_.end()) {
        build(table, column);
        it = columns_.find(column);
    }
    try {
        // Must come after build(), which uses key_ as its own scratch buffer.
        keyOf(coerceValue(table.def().columns.at(column), v), key_);
    } catch (const Error& e) {
        if (e.code() != Errc::Constraint) throw;
        return {};  // no value of the column's type equals it
    }
    if (key_.empty()) return {};
    const ColumnMap& map = it->second;
    const uint32_t hit = map.find(key_, hashKey(key_));
    // An entry whose rows are all gone still holds its last `first`, so the count has to be
    // checked before reading it.
    if (hit == kNone || map.entries[hit].count == 0) return {};
    const Entry& e = map.entries[hit];
    std::vector<RowId> ids;
    ids.reserve(e.count);
    ids.push_back(e.first);
    ids.insert(ids.end(), e.rest.begin(), e.rest.end());
    std::sort(ids.begin(), ids.end());  // storage order, as a scan would give them
    return ids;
}

bool MemIndex::current(Table& table, uint64_t stamp) const {
    return !columns_.empty() && stamp == stamp_ && table.def().rowCount == rows_;
}

void MemIndex::build(Table& table, int column) {
    // The stored row count is what later lookups compare with; a file whose count is off by
    // some rows stays off by the same amount as rows come and go.
    uint64_t rows = table.def().rowCount;
    if (rows != rows_) columns_.clear();  // the other maps were kept at another count
    // Filled as a local and stored only after the scan, so an exception midway leaves no partial
    // map behind.
    ColumnMap map;
    const Column& c = table.def().columns.at(size_t(column));
    const bool text = c.type == Type::Text || c.type == Type::Memo;
    std::string sortKey;
    // Only this column is decoded; a text goes from the row's bytes to its key.
    for (auto cursor = table.scanFields(); cursor->next();) {
        if (text) {
            const TextRef t = cursor->text(size_t(column));
            if (t.data) {
                textSortKey(t.data, t.size, sortKey);
                // Has to give the same bytes as equalityKey does for a text, or lookups would miss
                // the rows found by this scan.
                key_.assign(1, 's');
                key_ += sortKey;
            } else {
                key_.clear();
            }
        } else {
            equalityKey(cursor->value(size_t(column)), key_);
        }
        add(map, cursor->rowId(), key_);
    }
    rows_ = rows;
    columns_[column] = std::move(map);
    ++builds_;
}

// The id must not be in the map already, otherwise it would be listed twice; rowWritten() calls
// drop() first for that reason.
void MemIndex::add(ColumnMap& map, RowId id, const std::string& key) {
    if (key.empty()) {
        // NULL rows are recorded too, so that the row table knows every live row and rowWritten()
        // can tell an insert from an update.
        map.entryOfRow.set(id, kNone);
        return;
    }
    const uint32_t at = map.findOrAdd(key, hashKey(key));
    Entry& e = map.entries[at];
    if (e.count++ == 0) {
        e.first = id;
        ++map.liveEntries;
    } else {
        e.rest.push_back(id);
    }
    map.entryOfRow.set(id, at);
}

void MemIndex::drop(ColumnMap& map, RowId id) {
    uint32_t* at = map.entryOfRow.find(id);
    if (!at) return;
    if (*at != kNone) {
        Entry& e = map.entries[*at];
        if (e.first == id) {
            if (!e.rest.empty()) {
                // The last of the other rows takes the first place, which changes the order;
                // lookup() sorts its result for this reason.
                e.first = e.rest.back();
                e.rest.pop_back();
            }
        } else {
            e.rest.erase(std::remove(e.rest.begin(), e.rest.end(), id), e.rest.end());
        }
        if (--e.count == 0) --map.liveEntries;
    }
    map.entryOfRow.erase(id);
}

void MemIndex::rowWritten(RowId id, const std::vector<Value>& row) {
    if (columns_.empty()) return;
    // Every map holds every live row, so asking one is enough. It must be asked before the loop
    // adds the id.
    bool isNew = !columns_.begin()->second.entryOfRow.find(id);
    for (auto& [column, map] : columns_) {
        drop(map, id);
        keyOf(row.at(size_t(column)), key_);
        add(map, id, key_);
        map.compact();
    }
    // Keeps rows_ in step with the table's own count; if the two drift apart, the next lookup
    // rebuilds.
    if (isNew) ++rows_;
}

void MemIndex::keyOf(const Value& v, std::string& out) {
    if (v.kind != Value::Kind::Text) {
        equalityKey(v, out);
        return;
    }
    // The separate flag is needed because lastText_ starts out empty, and an empty text would
    // otherwise match it before any key was worked out.
    if (!lastTextKept_ || v.s != lastText_) {
        equalityKey(v, lastTextKey_);
        lastText_ = v.s;
        lastTextKept_ = true;
    }
    out = lastTextKey_;
}

void MemIndex::rowRemoved(RowId id) {
    if (columns_.empty()) return;
    // Tested before the drops below, so removing an id the maps do not know leaves the count
    // unchanged.
    if (columns_.begin()->second.entryOfRow.find(id)) --rows_;
    for (auto& entry : columns_) drop(entry.second, id);
}

// The kept text key may stay, since it depends on the text alone and not on the table's rows.
void MemIndex::invalidate() {
    columns_.clear();
    rows_ = 0;
}

}  // namespace jet
