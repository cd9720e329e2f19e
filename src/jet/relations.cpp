/*
 * Checks a table's column rules and enforced relationships before its rows are written, and
 * carries key changes and deletions on to referring rows. Relationships are read from
 * MSysRelationships, resolved per table into links of table pointers and column positions, and
 * cached until the schema generation moves. A write takes the exclusive access scope, fetches the
 * rules, does its checks and then calls insertRow, updateRow or removeRow. Cascades go back
 * through update() and remove() of the referring table, so that table's own rules apply too, and
 * the whole chain is one statement. The checker at the end follows the same links to find rows
 * whose reference has no match.
 */
#include "relations.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine.h"
#include "memindex.h"
#include "text.h"

namespace jet {

namespace {

constexpr uint32_t kCatalogPage = 2;
// Counts nested cascading writes, not rows: the 32nd level still runs, the 33rd throws.
constexpr int kMaxCascadeDepth = 32;

// Throws when the column is absent, so callers may cast the result to size_t unchecked. An
// optional column is looked up with columnIndex() instead.
int column(const TableDef& d, const char* name) {
    int i = d.columnIndex(name);
    if (i < 0) throw Error(Errc::Corrupt, "The table '" + d.name + "' lacks its column '" + name + "'.");
    return i;
}

// NULL and every other non-text value read as an empty string.
std::string textOf(const Value& v) { return v.kind == Value::Kind::Text ? v.s : std::string(); }

// The key of `values` in `cols`, converted to the columns' types.
std::vector<Value> keyOf(const TableDef& d, const std::vector<size_t>& cols, const std::vector<Value>& values) {
    // Part k of the key belongs to cols[k], which is what lets keys of the two sides of a link be
    // compared part by part. `values` is indexed by column position, so its length must have been
    // checked before.
    std::vector<Value> key;
    key.reserve(cols.size());
    for (size_t c : cols) key.push_back(coerceValue(d.columns[c], values[c]));
    return key;
}

// An empty key has no NULL here, yet counts as all NULL in allNull().
bool anyNull(const std::vector<Value>& key) {
    return std::any_of(key.begin(), key.end(), [](const Value& v) { return v.isNull(); });
}

bool allNull(const std::vector<Value>& key) {
    return std::all_of(key.begin(), key.end(), [](const Value& v) { return v.isNull(); });
}

// Two NULLs count as the same here, unlike in a lookup: the question is whether a key changed.
// Equality is that of equalityKey, so changing "abc" to "ABC" is no change and starts no cascade.
// Both keys must have the same length.
bool sameKey(const std::vector<Value>& a, const std::vector<Value>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].isNull() != b[i].isNull() || equalityKey(a[i]) != equalityKey(b[i])) return false;
    return true;
}

[[noreturn]] void relatedRecordRequired(const Link& l) {
    throw Error(Errc::Constraint, Cause::Related,
                "You cannot add or change a record because a related record is required in table '" +
                    l.referenced->def().name + "'.");
}

[[noreturn]] void relatedRecordsExist(const Link& l) {
    throw Error(Errc::Constraint, Cause::Related,
                "The record cannot be deleted or changed because table '" + l.table->def().name +
                    "' includes related records.");
}

// A relationship that could not be resolved cannot be checked, so the write is refused instead of
// going through unchecked.
void requireSound(const TableRules& r) {
    if (!r.broken.empty()) throw Error(Errc::Corrupt, r.broken);
}

// A referring row's key must match a referenced row; in a table that refers to itself the
// row being written may be that row (`values`). A key with a NULL refers to nothing: all NULL
// is allowed; partly NULL is refused, as no referenced row can match it.
void requireReferencedRow(const Link& l, const std::vector<Value>& values) {
    const TableDef& d = l.table->def();
    std::vector<Value> key = keyOf(d, l.columns, values);
    if (allNull(key)) return;
    if (anyNull(key)) relatedRecordRequired(l);
    // The row being written is not yet in the table with these values, so a lookup would miss it.
    // A new row with number 7 that names 7 as its own parent passes here.
    if (l.referenced == l.table && sameKey(key, keyOf(d, l.referencedColumns, values))) return;
    if (matchingRows(*l.referenced, l.referencedColumns, key).empty()) relatedRecordRequired(l);
}

// Referring rows that a change of the referenced row `id` (of `self`) leaves behind; with
// `self`, the row itself does not count when it refers to itself.
std::vector<RowId> referringRows(const Link& l, const std::vector<Value>& key, const TableImpl* self, RowId id) {
    // A key with a NULL part finds no rows, so a referenced row with such a key never blocks a
    // change.
    std::vector<RowId> rows = matchingRows(*l.table, l.columns, key);
    if (l.table == self) rows.erase(std::remove(rows.begin(), rows.end(), id), rows.end());
    return rows;
}

// `link` points into the TableRules of the write that built the step, so that write must keep its
// shared_ptr until the steps are done.
struct CascadeStep {
    const Link* link;
    std::vector<RowId> rows;
    std::vector<Value> newKey;  // updates only
};

// Keeps cascades finite: rows already being removed are not removed again (relationships
// that form a loop), and chains stop at a depth no sound design reaches.
class CascadeGuard {
public:
    explicit CascadeGuard(int& depth) : depth_(depth) {
        if (++depth_ > kMaxCascadeDepth) {
            // The destructor does not run when the constructor throws, so the count is taken back
            // here.
            --depth_;
            throw Error(Errc::Unsupported, "The changes cascade through more than " + std::to_string(kMaxCascadeDepth) +
                                               " relationships; nothing was changed.");
        }
    }
    ~CascadeGuard() { --depth_; }

private:
    int& depth_;
};

// The cascade and the write it serves form one statement: a refusal anywhere in it leaves
// every table as it was. The tables' counters are read again from the file then.
template <class Write>
void asOneStatement(DatabaseImpl& db, const Write& write) {
    try {
        // The scope lives inside the try block, so it has ended before the handler reloads the
        // catalog.
        StatementScope st(db);
        write();
        st.commit();
    } catch (...) {
        try {
            db.reloadCatalog();
        } catch (...) {
            // The write's own error is the one to report.
        }
        throw;
    }
}

}  // namespace

// ---- reading the catalog ----

std::vector<Relationship> readRelationships(DatabaseImpl& db) {
    // The table holds one row per column pair, so the rows of one relationship are gathered by
    // name. Without the table there are no relationships.
    std::vector<Relationship> out;
    TableImpl* t = db.findAnyTable("MSysRelationships");
    if (!t) return out;
    const TableDef& d = t->def();
    const int cName = column(d, "szRelationship"), cGrbit = column(d, "grbit"), cIndex = column(d, "icolumn"),
              cTable = column(d, "szObject"), cColumn = column(d, "szColumn"), cRef = column(d, "szReferencedObject"),
              cRefColumn = column(d, "szReferencedColumn");
    // Relationship name, then icolumn, to the column pair. The inner map sorts by icolumn, so scan
    // order does not matter: rows met as 1, 0 still give the pairs in the order 0, 1.
    std::map<std::string, std::map<int64_t, std::pair<std::string, std::string>>> columns;
    // Positions in `out` instead of pointers, as push_back may move the elements.
    std::map<std::string, size_t> at;
    for (auto c = t->scan(); c->next();) {
        const auto& v = c->values();
        std::string name = textOf(v[size_t(cName)]);
        auto it = at.find(name);
        // Flags and table names come from the first row met; later rows of the same name add only
        // their column pair.
        if (it == at.end()) {
            Relationship r;
            r.name = name;
            r.grbit = uint32_t(v[size_t(cGrbit)].i);
            r.table = textOf(v[size_t(cTable)]);
            r.referencedTable = textOf(v[size_t(cRef)]);
            it = at.emplace(name, out.size()).first;
            out.push_back(std::move(r));
        }
        columns[name][v[size_t(cIndex)].i] = {textOf(v[size_t(cColumn)]), textOf(v[size_t(cRefColumn)])};
    }
    for (auto& r : out)
        for (const auto& [index, pair] : columns[r.name]) {
            r.columns.push_back(pair.first);
            r.referencedColumns.push_back(pair.second);
        }
    return out;
}

// Loaded on first use. The reference is good only until forget(), which empties the list. If
// reading throws, `loaded_` stays false and the next call tries again.
const std::vector<Relationship>& SchemaRules::relationships() {
    if (!loaded_) {
        relationships_ = readRelationships(db_);
        loaded_ = true;
    }
    return relationships_;
}

void SchemaRules::forget() {
    loaded_ = false;
    relationships_.clear();
    // Tables compare this number with the one their cached rules were built at; without the step
    // they would keep using the old rules.
    ++generation_;
}

// Finds the table's own row in the catalog and returns its LvProp value. The result is empty for
// the catalog itself, and when the catalog, the column or the row is not there.
std::string SchemaRules::columnBlob(TableImpl& t) {
    TableImpl* cat = db_.tableAtPage(kCatalogPage);
    if (!cat || &t == cat) return {};
    const TableDef& d = cat->def();
    const int cId = column(d, "Id"), cType = column(d, "Type");
    const int cProp = d.columnIndex("LvProp");
    if (cProp < 0) return {};
    const uint32_t page = t.def().tdefPage;
    // The low 24 bits of Id are the table's definition page: Id 0x02000030 matches page 0x30. The
    // type is tested as well, so an object of another type with that number is passed over.
    auto isTable = [&](const std::vector<Value>& v) {
        return !v[size_t(cType)].isNull() && v[size_t(cType)].i == 1 && !v[size_t(cId)].isNull() &&
               (uint32_t(v[size_t(cId)].i) & 0x00FFFFFF) == page;
    };
    std::vector<Value> v;
    // The quick way, which finds only ids whose top byte is zero; the scan below covers the rest.
    for (RowId id : cat->lookup(cId, Value::integer(page)))
        if (cat->read(id, v) && isTable(v)) return v[size_t(cProp)].s;
    // Ids with flags in their top byte are found by their page.
    for (auto c = cat->scan(); c->next();)
        if (isTable(c->values())) return c->values()[size_t(cProp)].s;
    return {};
}

// Turns names into table pointers and column positions. On false, `why` holds the message and
// `link` may be half filled, so the caller must drop it. Positions are appended, so `link` must
// come in empty.
bool SchemaRules::resolve(const Relationship& r, Link& link, std::string& why) {
    link.name = r.name;
    link.grbit = r.grbit;
    link.table = db_.findAnyTable(r.table);
    link.referenced = db_.findAnyTable(r.referencedTable);
    if (!link.table || !link.referenced) {
        why = "The relationship '" + r.name + "' names the table '" + (link.table ? r.referencedTable : r.table) +
              "', which does not exist.";
        return false;
    }
    if (r.columns.empty()) {
        why = "The relationship '" + r.name + "' has no columns.";
        return false;
    }
    auto place = [&](TableImpl* t, const std::vector<std::string>& names, std::vector<size_t>& out) {
        for (const auto& n : names) {
            int i = t->def().columnIndex(n);
            if (i < 0) {
                why = "The relationship '" + r.name + "' names the field '" + t->def().name + "." + n +
                      "', which does not exist.";
                return false;
            }
            out.push_back(size_t(i));
        }
        return true;
    };
    return place(link.table, r.columns, link.columns) && place(link.referenced, r.referencedColumns, link.referencedColumns);
}

// A table that refers to itself gets the link in both lists. Relationships that are not enforced
// leave no trace in the rules.
std::shared_ptr<const TableRules> SchemaRules::forTable(TableImpl& t) {
    auto rules = std::make_shared<TableRules>();
    const TableDef& d = t.def();
    rules->columns = columnRules(d, columnBlob(t));
    for (const auto& c : rules->columns) rules->anyColumnRule |= c.required || c.noZeroLength;
    for (const auto& r : relationships()) {
        if (!r.enforced()) continue;
        bool refers = equalsIgnoreCase(r.table, d.name), referenced = equalsIgnoreCase(r.referencedTable, d.name);
        if (!refers && !referenced) continue;
        Link link;
        std::string why;
        if (!resolve(r, link, why)) {
            // One text is kept per table: with several unresolved relationships the last one wins,
            // and any one is enough to stop checked writes.
            rules->broken = why;
            continue;
        }
        if (refers) rules->refers.push_back(link);
        if (referenced) rules->referenced.push_back(link);
    }
    return rules;
}

// The first column is looked up and the others are compared on the rows found. For the key (5,
// "a") the rows with 5 are fetched, then those whose second column equals "a" are kept.
std::vector<RowId> matchingRows(TableImpl& t, const std::vector<size_t>& cols, const std::vector<Value>& key) {
    if (cols.empty() || anyNull(key)) return {};
    std::vector<RowId> rows = t.lookup(int(cols[0]), key[0]);
    if (cols.size() == 1) return rows;
    std::vector<RowId> out;
    std::vector<Value> v;
    for (RowId id : rows) {
        if (!t.read(id, v)) continue;
        bool all = true;
        for (size_t k = 1; k < cols.size() && all; ++k) {
            Value want;
            try {
                // Converted to this column's type first, since equalityKey is meant for values of
                // one kind.
                want = coerceValue(t.def().columns[cols[k]], key[k]);
            } catch (const Error&) {
                return {};  // no value of the column's type equals it
            }
            // A NULL in the row matches nothing; the key itself has none, as tested at the top.
            all = !v[cols[k]].isNull() && equalityKey(v[cols[k]]) == equalityKey(want);
        }
        if (all) out.push_back(id);
    }
    return out;
}

// ---- the writes of a table, with the rules applied first ----

Value Table::defaultValue(size_t) { return Value::null(); }

// Callers keep the returned pointer for the whole write: a nested write may replace `rules_`
// meanwhile, and the links in use must outlive that.
std::shared_ptr<const TableRules> TableImpl::rules() {
    SchemaRules& s = db_.schemaRules();
    if (!rules_ || rulesGeneration_ != s.generation()) {
        rules_ = s.forTable(*this);
        rulesGeneration_ = s.generation();
    }
    return rules_;
}

// Writing a system table may change what the rules are read from.
void TableImpl::systemTableWritten() {
    // Called after the write, so that the next rules() reads the new rows.
    if (def_.tableType != 0x4E) db_.schemaRules().forget();
}

Value TableImpl::defaultValue(size_t col) {
    if (col >= def_.columns.size())
        throw Error(Errc::NotFound, "Table '" + def_.name + "' has no column number " + std::to_string(col) + ".");
    AccessScope access(db_.pager(), false);  // durability: reads under the inter-process lock
    std::shared_ptr<const TableRules> r = rules();
    const ColumnRule& c = r->columns[col];
    // The default's text is evaluated at each call, not when the rules are built.
    return c.hasDefault ? evaluateDefault(def_, def_.columns[col], c.defaultText) : Value::null();
}

RowId TableImpl::insert(const std::vector<Value>& values) {
    db_.requireWritable();
    AccessScope access(db_.pager(), true);  // durability: the whole write under the inter-process lock
    std::shared_ptr<const TableRules> r = rules();
    // `referenced` does not count here, since adding a row cannot leave a referring row behind.
    // `broken` must count, as an unresolved link is missing from `refers`.
    if (r->anyColumnRule || !r->refers.empty() || !r->broken.empty()) {
        requireSound(*r);
        if (values.size() == def_.columns.size()) {  // else insertRow names the mismatch
            checkColumnRules(def_, r->columns, values);
            for (const Link& l : r->refers) requireReferencedRow(l, values);
        }
    }
    RowId id = insertRow(values);
    systemTableWritten();
    return id;
}

void TableImpl::update(RowId id, const std::vector<Value>& values) {
    db_.requireWritable();
    AccessScope access(db_.pager(), true);  // durability: the whole write under the inter-process lock
    std::shared_ptr<const TableRules> r = rules();
    std::vector<Value> old;
    bool plain = !r->anyColumnRule && r->refers.empty() && r->referenced.empty() && r->broken.empty();
    // Reading the old row last spares the read when no rule applies. A wrong number of values also
    // goes this way, before anything indexes them by column.
    if (plain || values.size() != def_.columns.size() || !read(id, old)) {
        updateRow(id, values);  // also reports a mismatch or a row that does not exist
        systemTableWritten();
        return;
    }
    requireSound(*r);
    checkColumnRules(def_, r->columns, values);
    // Only a changed reference is checked, so a row whose reference already has no match can still
    // be edited in its other columns.
    for (const Link& l : r->refers)
        if (!sameKey(keyOf(def_, l.columns, values), keyOf(def_, l.columns, old))) requireReferencedRow(l, values);
    // This pass only collects: every link is examined, and may refuse, before the first row is
    // written.
    std::vector<CascadeStep> steps;
    for (const Link& l : r->referenced) {
        std::vector<Value> was = keyOf(def_, l.referencedColumns, old), now = keyOf(def_, l.referencedColumns, values);
        if (sameKey(was, now)) continue;
        std::vector<RowId> rows = referringRows(l, was, nullptr, 0);  // a row referring to itself follows too
        if (rows.empty()) continue;
        if (!(l.grbit & kRelationUpdateCascade)) relatedRecordsExist(l);
        steps.push_back({&l, std::move(rows), std::move(now)});
    }
    if (steps.empty()) {
        updateRow(id, values);
        systemTableWritten();
        return;
    }
    // The depth is kept in the schema rules, so the nested update() calls below count on the same
    // number.
    CascadeGuard guard(db_.schemaRules().cascadeDepth);
    asOneStatement(db_, [&] {
        // The referenced row goes first. When its key changes from 5 to 9, each referring row is
        // then checked for a row with 9, and in the other order that check would refuse it.
        updateRow(id, values);
        for (const CascadeStep& s : steps) {
            std::vector<Value> v;
            for (RowId row : s.rows) {
                // Read now and not when collected: the row may have been changed just before, by
                // an earlier step or because it is the updated row itself.
                if (!s.link->table->read(row, v)) continue;
                for (size_t k = 0; k < s.link->columns.size(); ++k) v[s.link->columns[k]] = s.newKey[k];
                s.link->table->update(row, v);
            }
        }
    });
}

void TableImpl::remove(RowId id) {
    db_.requireWritable();
    AccessScope access(db_.pager(), true);  // durability: the whole write under the inter-process lock
    std::shared_ptr<const TableRules> r = rules();
    std::vector<Value> old;
    // Column rules and the table's own references do not matter when a row goes; only links that
    // point at it do.
    if ((r->referenced.empty() && r->broken.empty()) || !read(id, old)) {
        removeRow(id);  // also reports a row that does not exist
        systemTableWritten();
        return;
    }
    requireSound(*r);
    std::vector<CascadeStep> steps;
    for (const Link& l : r->referenced) {
        std::vector<RowId> rows = referringRows(l, keyOf(def_, l.referencedColumns, old), this, id);
        // Rows whose removal is under way further up do not count. If row 1 of A and row 2 of B
        // refer to each other, removing row 1 cascades to row 2, which finds only row 1, already
        // marked, and so can go.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](RowId row) { return db_.schemaRules().beingRemoved.count({l.table, row}) != 0; }),
                   rows.end());
        if (rows.empty()) continue;
        if (!(l.grbit & kRelationDeleteCascade)) relatedRecordsExist(l);
        steps.push_back({&l, std::move(rows), {}});
    }
    if (steps.empty()) {
        removeRow(id);
        systemTableWritten();
        return;
    }
    // Comes before the mark: if the depth is exceeded, there is no mark to take back.
    CascadeGuard guard(db_.schemaRules().cascadeDepth);
    auto mark = db_.schemaRules().beingRemoved.insert({this, id});
    try {
        asOneStatement(db_, [&] {
            std::vector<Value> v;
            // Referring rows go before the row they refer to. One that an earlier step's cascade
            // has already removed fails to read and is skipped.
            for (const CascadeStep& s : steps)
                for (RowId row : s.rows)
                    if (s.link->table->read(row, v)) s.link->table->remove(row);
            removeRow(id);
        });
    } catch (...) {
        // A mark left after a failure would make later removals overlook this row as a referring
        // one. Only the call that set the mark clears it.
        if (mark.second) db_.schemaRules().beingRemoved.erase(mark.first);
        throw;
    }
    if (mark.second) db_.schemaRules().beingRemoved.erase(mark.first);
}

// ---- checking ----

std::vector<std::string> relationshipProblems(DatabaseImpl& db) {
    // Collects messages and changes nothing. Unresolved relationships are reported as such; for
    // the others each referring row is looked up in the referenced table.
    std::vector<std::string> out;
    SchemaRules& rules = db.schemaRules();
    // `broken` belongs to the table, so each of its relationships would repeat the same text.
    std::set<std::string> reported;
    for (const auto& r : rules.relationships()) {
        if (!r.enforced()) continue;
        TableImpl* t = db.findAnyTable(r.table);
        if (!t) {
            out.push_back("The relationship '" + r.name + "' names the table '" + r.table + "', which does not exist.");
            continue;
        }
        std::shared_ptr<const TableRules> tr = t->rules();
        if (!tr->broken.empty()) {
            if (reported.insert(tr->broken).second) out.push_back(tr->broken);
            continue;
        }
        for (const Link& l : tr->refers) {
            // `refers` holds all links of the table; the others get their turn when the outer loop
            // reaches their names.
            if (l.name != r.name) continue;
            for (auto c = t->scan(); c->next();) {
                std::vector<Value> key = keyOf(t->def(), l.columns, c->values());
                // Only keys without NULL are held to a match here: whether Access lets a
                // compound key with some NULLs stand is not known (the engine refuses it).
                if (anyNull(key) || !matchingRows(*l.referenced, l.referencedColumns, key).empty()) continue;
                out.push_back("row " + std::to_string(c->rowId()) + " of table '" + t->def().name +
                              "' refers to no row of table '" + l.referenced->def().name + "' (relationship '" + l.name +
                              "')");
            }
        }
    }
    return out;
}

}  // namespace jet
