// Single-row inserts (grouped syncs) into a member table, plain and with the catalog's rules:
// Required / AllowZeroLength / DefaultValue column properties and an enforced relationship to
// a table of kinds (each insert looks its kind up). Rows per second of each, median of three
// runs taken in turn, and their ratio.
// Usage: bench_jet_rules [folder]   (default /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "colprops.h"
#include "jet.h"
#include "../support/benchstats.h"

using bench::median;

namespace {

constexpr int kRows = 20000;

// Sets a value by column name, so the code does not depend on the column order of the system
// table. The row must already have one entry per column of the table.
void setRow(jet::Table& t, std::vector<jet::Value>& row, const char* column, jet::Value v) {
    row[size_t(t.def().columnIndex(column))] = std::move(v);
}

// The rules as Access would have written them: properties on the member columns, and
// Members.KindId referring to Kinds.Id.
void addRules(jet::Database& db) {
    // The catalog row of Members is found by its Id, which equals the page of the table's
    // definition. The whole row is read, LvProp alone is replaced, and the row is written back, so
    // its other columns keep their values.
    jet::Table& cat = db.table("MSysObjects");
    int cId = cat.def().columnIndex("Id"), cProp = cat.def().columnIndex("LvProp");
    jet::RowId id = cat.lookup(cId, jet::Value::integer(db.table("Members").def().tdefPage)).at(0);
    std::vector<jet::Value> v;
    cat.read(id, v);
    // The timed inserts satisfy these rules: Name and Tel are never empty, and Score and KindId
    // are given, so the defaults are not needed. The cost measured is that of accepted rows.
    v[size_t(cProp)] = jet::Value::binary(jet::encodePropertyBlob({
        {"Name", {jet::boolProperty("Required", true), jet::boolProperty("AllowZeroLength", false)}},
        {"Tel", {jet::boolProperty("Required", true), jet::boolProperty("AllowZeroLength", false)}},
        {"Score", {jet::textProperty("DefaultValue", "0"), jet::boolProperty("Required", false)}},
        {"KindId", {jet::textProperty("DefaultValue", "0")}},
    }));
    cat.update(id, v);
    jet::Table& rel = db.table("MSysRelationships");
    std::vector<jet::Value> r(rel.def().columns.size());
    setRow(rel, r, "szRelationship", jet::Value::text("KindsMembers"));
    setRow(rel, r, "grbit", jet::Value::integer(0));
    // One pair of columns, the first having index 0.
    setRow(rel, r, "ccolumn", jet::Value::integer(1));
    setRow(rel, r, "icolumn", jet::Value::integer(0));
    // szObject is the table that refers and szReferencedObject the one referred to; swapped, Kinds
    // would depend on Members.
    setRow(rel, r, "szObject", jet::Value::text("Members"));
    setRow(rel, r, "szColumn", jet::Value::text("KindId"));
    setRow(rel, r, "szReferencedObject", jet::Value::text("Kinds"));
    setRow(rel, r, "szReferencedColumn", jet::Value::text("Id"));
    rel.insert(r);
}

double rate(const std::string& path, bool rules) {
    std::remove(path.c_str());
    jet::ColumnSpec id{"Id", jet::Type::Long};
    id.autoNumber = true;
    // The tables and indexes are the same with and without rules, so both rates include the upkeep
    // of the Members indexes and the ratio shows what the rules add.
    jet::TableSpec kinds{"Kinds", {{"Id", jet::Type::Long}, {"Name", jet::Type::Text, 20}}, {{"PrimaryKey", {"Id"}, true, true}}};
    jet::TableSpec members{"Members",
                           {id, {"KindId", jet::Type::Long}, {"Name", jet::Type::Text, 40}, {"Tel", jet::Type::Text, 20},
                            {"Score", jet::Type::Long}, {"Note", jet::Type::Text, 100}},
                           {{"PrimaryKey", {"Id"}, true, true}, {"KindId", {"KindId"}, false, false}}};
    jet::Database::create(path, "", {kinds, members});
    auto db = jet::Database::open(path);
    // Ids 0 to 19 are exactly the values that i % 20 yields below, so each lookup of a kind finds
    // its row. These inserts come before the clock starts.
    for (int k = 0; k < 20; ++k) db->table("Kinds").insert({jet::Value::integer(k), jet::Value::text("kind")});
    if (rules) addRules(*db);
    jet::Table& m = db->table("Members");
    auto t0 = std::chrono::steady_clock::now();
    {
        jet::GroupedSync group(*db);
        for (int i = 0; i < kRows; ++i) {
            char tel[16];
            std::snprintf(tel, sizeof tel, "139%08d", i);
            // Id is passed as null because it is an autonumber column. Row 45 gets KindId 5 and
            // Score 3.
            m.insert({jet::Value::null(), jet::Value::integer(i % 20), jet::Value::text("会员" + std::to_string(i)),
                      jet::Value::text(tel), jet::Value::integer(i % 7), jet::Value::null()});
        }
        // Finished before the rate is taken, so the syncs held back by the group are paid for in
        // the timing.
        group.finish();
    }
    double r = kRows / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Closed before its file is removed; the next call builds a new one at the same path.
    db.reset();
    std::remove(path.c_str());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(argc > 1 ? argv[1] : "/tmp") + "/bench_rules.mdb";
    try {
        std::vector<double> plain, rules;
        // Taking the two kinds in turn spreads a slow drift of the machine or disk over both
        // instead of over one.
        for (int run = 0; run < 3; ++run) {
            plain.push_back(rate(path, false));
            rules.push_back(rate(path, true));
        }
        double p = median(plain), r = median(rules);
        std::printf("insert_plain_rows_per_second: %.0f rows/s\n", p);
        std::printf("insert_with_rules_rows_per_second: %.0f rows/s\n", r);
        // This is a ratio of the two medians, not a median of ratios: 0.8 means that the rules
        // cost a fifth of the plain speed.
        std::printf("rules_vs_plain: ratio %.2f (goal 0.8)\n", r / p);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rules benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
