#include "check.h"

#include <algorithm>
#include <map>
#include <set>

#include "btree.h"
#include "datapage.h"
#include "engine.h"
#include "indexkey.h"
#include "tdef.h"
#include "usagemap.h"

namespace jet {

namespace {

class Checker {
public:
    explicit Checker(DatabaseImpl& db) : db_(db), pager_(db.pager()) {}

    std::vector<std::string> run() {
        claim(0, "the header");
        claim(1, "the global page map");
        claimBitmaps((1u << 8) | 0, "the global page map");
        checkFreeSpace(1, *pager_.page(1), "the global page map");
        for (const auto& e : db_.catalog()) checkTable(e);
        checkRelationships();
        checkGlobalMap();
        return problems_;
    }

private:
    using Rows = std::vector<std::pair<RowId, std::vector<Value>>>;
    using Entries = std::multiset<std::pair<std::string, RowId>>;

    void problem(const std::string& s) { problems_.push_back(s); }

    // A page may have one owner only.
    void claim(uint32_t pg, const std::string& owner) {
        auto [it, fresh] = owners_.emplace(pg, owner);
        if (!fresh && it->second != owner)
            problem("page " + std::to_string(pg) + " belongs to both " + it->second + " and " + owner);
    }

    // The holder page of a usage map, and its bitmap pages.
    void claimMap(uint32_t pointer, const std::string& what) {
        if (!pointer) return;
        uint32_t pg = pointer >> 8;
        if (pg >= pager_.pageCount()) {
            problem(what + " points outside the file");
            return;
        }
        holders_.insert(pg);
        claimBitmaps(pointer, what);
    }

    // The bitmap pages of a reference-type usage map.
    void claimBitmaps(uint32_t pointer, const std::string& what) {
        try {
            PageRef p = pager_.page(pointer >> 8);
            RowSlot s = rowSlot(db_.layout(), *p, pointer & 0xFF);
            if (s.end - s.start > 1 && (*p)[s.start] == 1) {
                for (uint32_t o = s.start + 1; o + 4 <= s.end; o += 4) {
                    uint32_t bp = get32(p->data() + o);
                    if (bp) claim(bp, "the bitmap of " + what);
                }
            }
        } catch (const Error& e) {
            problem(what + ": " + e.what());
        }
    }

    std::set<uint32_t> mapPages(uint32_t pointer, const std::string& what) {
        std::set<uint32_t> out;
        if (!pointer) return out;
        try {
            for (uint32_t pg : readUsageMap(pager_, pointer, UINT32_MAX)) {
                if (pg >= pager_.pageCount()) {
                    problem(what + " lists page " + std::to_string(pg) + " beyond the end of the file");
                    continue;
                }
                out.insert(pg);
            }
        } catch (const Error& e) {
            problem(what + ": " + e.what());
        }
        return out;
    }

    void checkTable(const CatalogEntry& e) {
        const std::string tname = "table '" + e.name + "'";
        TableImpl* t = nullptr;
        try {
            t = db_.tableAtPage(e.tdefPage);
        } catch (const Error& err) {
            problem(tname + ": " + err.what());
            return;
        }
        if (!t) return;
        const TableDef& d = t->def();
        try {
            TdefStream ts = readTdefStream(pager_, e.tdefPage);
            for (uint32_t pg : ts.pages) claim(pg, "the definition of " + tname);
            if (db_.format() == Format::Jet4) checkTdefFreeSpace(ts, tname);
        } catch (const Error& err) {
            problem(tname + ": " + err.what());
        }
        claimMap(d.ownedMap, "the page map of " + tname);
        claimMap(d.freeMap, "the free-space map of " + tname);
        std::set<uint32_t> owned = mapPages(d.ownedMap, "the page map of " + tname);
        std::set<uint32_t> freeSpace = mapPages(d.freeMap, "the free-space map of " + tname);
        for (uint32_t pg : owned) {
            PageRef p = pager_.page(pg);
            if ((*p)[0] == 0x01 && ownerOf(*p) == d.tdefPage) {
                claim(pg, "the rows of " + tname);
                checkFreeSpace(pg, *p, "the rows of " + tname);
            }
            else
                problem("the page map of " + tname + " lists page " + std::to_string(pg) + ", which holds no rows of it");
        }
        checkMovedRows(*t, owned, tname);
        for (uint32_t pg : freeSpace)
            if (!owned.count(pg))
                problem("the free-space map of " + tname + " lists page " + std::to_string(pg) + " that the table does not own");

        // Long-value column maps.
        std::set<uint32_t> lvOwned;
        for (const auto& m : d.lvMaps) {
            std::string what = "the memo/OLE pages of " + tname;
            claimMap(m.owned, what);
            claimMap(m.free, what);
            std::set<uint32_t> columnPages = mapPages(m.owned, what);
            for (uint32_t pg : columnPages) {
                lvOwned.insert(pg);
                claim(pg, what);
                PageRef p = pager_.page(pg);
                if ((*p)[0] == 0x01 && ownerOf(*p) == kLvalOwner) checkFreeSpace(pg, *p, what);
            }
            for (uint32_t pg : mapPages(m.free, what))
                if (!columnPages.count(pg))
                    problem("the free-space map of the memo/OLE pages of " + tname + " lists page " + std::to_string(pg) +
                            " that the column does not own");
        }

        // Rows: decode every one, count them, collect their long-value pages.
        Rows rows;
        std::set<RowId> liveIds;
        try {
            t->forEachRow([&](RowId id, const uint8_t* p, size_t n) {
                liveIds.insert(id);
                std::vector<Value> v;
                try {
                    t->decode(p, n, v);
                } catch (const Error& err) {
                    problem(tname + ", row " + std::to_string(id) + ": " + err.what());
                    return true;
                }
                if (db_.format() == Format::Jet4) checkLongValuePages(d, p, n, lvOwned, tname);
                if (!d.realIndexes.empty()) rows.emplace_back(id, std::move(v));
                return true;
            });
        } catch (const Error& err) {
            problem(tname + ": " + err.what());
        }
        // Access leaves the counters (rows, distinct keys) of its own security and storage
        // tables stale; only the catalog and user tables must agree.
        bool counted = !e.system() || e.tdefPage == 2;
        if (counted && liveIds.size() != d.rowCount)
            problem(tname + " records " + std::to_string(d.rowCount) + " rows but holds " +
                    std::to_string(liveIds.size()));

        for (size_t k = 0; k < d.realIndexes.size(); ++k)
            checkIndex(*t, k, rows, liveIds, counted && !lostAColumn(d));
    }

    // The data of a moved row carries the deleted flag, so that scans reach it only from
    // its home slot, and belongs to one home slot.
    void checkMovedRows(TableImpl& t, const std::set<uint32_t>& owned, const std::string& tname) {
        const DataPageLayout L = db_.layout();
        std::map<RowId, RowId> homeOf;
        for (uint32_t pg : owned) {
            PageRef p = pager_.page(pg);
            if (!t.holdsRows(*p)) continue;
            try {
                for (uint32_t r = 0; r < rowCountOf(L, *p); ++r) {
                    RowSlot s = rowSlot(L, *p, r);
                    if (s.deleted() || !s.overflow() || s.end - s.start < 4) continue;
                    RowId home = (pg << 8) | r, target = get32(p->data() + s.start);
                    if (!homeOf.emplace(target, home).second)
                        problem(tname + ": rows " + std::to_string(homeOf[target]) + " and " + std::to_string(home) +
                                " were both moved to " + std::to_string(target));
                    else if (!movedDataFlagged(t, target))
                        problem(tname + ": the moved data of row " + std::to_string(home) + " lacks the deleted flag");
                }
            } catch (const Error& e) {
                problem("page " + std::to_string(pg) + " of " + tname + ": " + e.what());
            }
        }
    }

    bool movedDataFlagged(TableImpl& t, RowId target) {
        if ((target >> 8) >= pager_.pageCount()) return true;  // reported by the row reader
        PageRef p = pager_.page(target >> 8);
        if (!t.holdsRows(*p) || (target & 0xFF) >= rowCountOf(db_.layout(), *p)) return true;
        return rowSlot(db_.layout(), *p, target & 0xFF).deleted();
    }

    // Jet 4: each definition page records page size - 8 - the bytes it uses (its header
    // included), 0 when full. The stream holds the first page whole, then each further page
    // from offset 8.
    void checkTdefFreeSpace(const TdefStream& ts, const std::string& tname) {
        const uint32_t size = pager_.pageSize();
        uint32_t left = get32(&ts.bytes[8]);
        for (size_t k = 0; k < ts.pages.size(); ++k) {
            uint32_t header = k == 0 ? 0 : 8;
            uint32_t used = header + std::min(left, size - header);
            left -= used - header;
            uint32_t want = used + 8 >= size ? 0 : size - 8 - used;
            uint16_t recorded = get16(pager_.page(ts.pages[k])->data() + 2);
            if (recorded != want)
                problem("page " + std::to_string(ts.pages[k]) + " of the definition of " + tname + " records " +
                        std::to_string(recorded) + " bytes free, not " + std::to_string(want));
        }
    }

    // The free-space field of a data page: what the header, the offset table and the rows
    // (deleted ones included) leave.
    void checkFreeSpace(uint32_t pg, const PageBuf& page, const std::string& what) {
        try {
            DataPageLayout L = db_.layout();
            uint16_t n = rowCountOf(L, page);
            uint32_t used = L.headerSize() + 2u * n;
            for (uint32_t r = 0; r < n; ++r) {
                RowSlot s = rowSlot(L, page, r);
                used += s.end - s.start;
            }
            if (used > L.pageSize || freeSpaceOf(page) != L.pageSize - used)
                problem("page " + std::to_string(pg) + " of " + what + " records " + std::to_string(freeSpaceOf(page)) +
                        " bytes free, its rows leave " + std::to_string(int(L.pageSize) - int(used)));
        } catch (const Error& e) {
            problem("page " + std::to_string(pg) + " of " + what + ": " + e.what());
        }
    }

    // Every LVAL page a row uses belongs to the table's memo/OLE maps (when it has them).
    void checkLongValuePages(const TableDef& d, const uint8_t* row, size_t len, const std::set<uint32_t>& lvOwned,
                             const std::string& tname) {
        auto fields = longValueFields(d, row, len);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].empty()) continue;
            const auto* f = reinterpret_cast<const uint8_t*>(fields[i].data());
            for (uint32_t pg : db_.longValues().pagesOf(f, fields[i].size())) {
                if (d.lvMaps.empty()) {
                    claim(pg, "the memo/OLE pages of " + tname);
                } else if (!lvOwned.count(pg)) {
                    problem("column '" + d.columns[i].name + "' of " + tname + " uses page " + std::to_string(pg) +
                            ", which is not in its page map");
                }
            }
        }
    }

    std::string indexName(const TableDef& d, size_t k) {
        std::string iname = "index " + std::to_string(k);
        for (const auto& li : d.indexes)
            if (li.realIndex == k) {
                iname = "index '" + li.name + "'";
                break;
            }
        return iname + " of table '" + d.name + "'";
    }

    void checkIndex(TableImpl& t, size_t k, const Rows& rows, const std::set<RowId>& live, bool counted) {
        const TableDef& d = t.def();
        const RealIndex& ri = d.realIndexes[k];
        const std::string iname = indexName(d, k);
        claimMap(ri.usageMap, iname);
        std::set<uint32_t> mapped = mapPages(ri.usageMap, iname);
        try {
            IndexPages io(db_, ri.usageMap);
            IndexTree tree(io, db_.format(), d.tdefPage, ri.rootPage);
            for (const auto& s : tree.check(&mapped)) problem(iname + ": " + s);
            for (uint32_t pg : mapped) claim(pg, iname);
            Entries entries;
            tree.forEach([&](const std::string& key, RowId id) { entries.emplace(key, id); });
            if (counted) checkDistinctKeys(ri, iname, entries);
            compareEntries(d, ri, iname, rows, live, entries);
        } catch (const Error& e) {
            problem(iname + ": " + e.what());
        }
    }

    // Access raises an index's distinct-key count when an insert adds a new key and never
    // lowers it, so it is not below the keys held -- except in a table from which Access
    // deleted a column: it rewrites the definition then and may record fewer (Access 2000
    // and 2003 files of a table that lost two columns record 1 for an index holding 2 keys,
    // the same table written by Access 97 records 2). Tables whose design never lost a
    // column are held to the bound.
    static bool lostAColumn(const TableDef& d) { return d.maxColumns > d.columns.size(); }

    void checkDistinctKeys(const RealIndex& ri, const std::string& iname, const Entries& entries) {
        std::set<std::string> keys;
        for (const auto& e : entries) keys.insert(e.first);
        if (ri.distinctKeys < keys.size())
            problem(iname + " records " + std::to_string(ri.distinctKeys) + " distinct keys but holds " +
                    std::to_string(keys.size()));
    }

    // The index must hold exactly the entries the rows produce: one per row (none for a row
    // the index skips), under the row's own key. Rows whose key the engine cannot compute
    // (or that cannot be decoded) are allowed one entry under any key.
    void compareEntries(const TableDef& d, const RealIndex& ri, const std::string& iname, const Rows& rows,
                        const std::set<RowId>& live, Entries& entries) {
        std::set<RowId> anyKey(live);  // rows without a computed key
        std::set<RowId> unknownKey;    // decoded rows whose key the engine cannot compute
        std::set<RowId> skipped;       // rows the index leaves out (all key columns NULL)
        for (const auto& [id, v] : rows) {
            anyKey.erase(id);
            if (ri.ignoreNulls() && indexKeyAllNull(d, ri, v)) {
                skipped.insert(id);
                continue;
            }
            std::string key;
            try {
                key = encodeIndexKey(d, ri, v, db_.format());
            } catch (const Error& e) {
                if (e.code() != Errc::Unencodable) throw;
                anyKey.insert(id);
                unknownKey.insert(id);
                continue;
            }
            auto it = entries.find({key, id});
            if (it == entries.end())
                problem("row " + std::to_string(id) + " is missing from " + iname);
            else
                entries.erase(it);
        }
        for (const auto& [key, id] : entries) {
            if (!live.count(id))
                problem(iname + " has an entry for row " + std::to_string(id) + ", which does not exist");
            else if (anyKey.erase(id) == 0)
                problem(iname + " has an extra entry for row " + std::to_string(id) +
                        (skipped.count(id) ? ", which it should leave out" : " whose key is not the row's"));
        }
        for (RowId id : unknownKey)
            if (anyKey.count(id)) problem("row " + std::to_string(id) + " is missing from " + iname);
    }

    // Enforced relationships: every referring row has the row it refers to.
    void checkRelationships() {
        try {
            for (auto& s : relationshipProblems(db_)) problem(s);
        } catch (const Error& e) {
            problem(std::string("the relationships: ") + e.what());
        }
    }

    // Pages the global map does not cover (past an inline window, or without a bitmap page)
    // count as in use, so only pages it calls free can disagree with their owners.
    void checkGlobalMap() {
        for (uint32_t pg : holders_) {
            claim(pg, "usage maps");
            checkFreeSpace(pg, *pager_.page(pg), "usage maps");
        }
        std::set<uint32_t> freePages;
        try {
            for (uint32_t pg : globalFreePages(pager_)) freePages.insert(pg);
        } catch (const Error& e) {
            problem(std::string("the global page map: ") + e.what());
            return;
        }
        for (const auto& [pg, owner] : owners_)
            if (freePages.count(pg)) problem("page " + std::to_string(pg) + " of " + owner + " is marked free in the global page map");
    }

    DatabaseImpl& db_;
    Pager& pager_;
    std::map<uint32_t, std::string> owners_;
    std::set<uint32_t> holders_;
    std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> checkDatabase(Database& db) {
    auto* impl = dynamic_cast<DatabaseImpl*>(&db);
    if (!impl) throw Error(Errc::Unsupported, "The checker needs a database opened by this engine.");
    return Checker(*impl).run();
}

}  // namespace jet
