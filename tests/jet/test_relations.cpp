// Enforced relationships (MSysRelationships): orphans refused, deletes and key changes
// cascading or refused as the relationship says, one statement for all of it, and `jet check`
// reporting orphans. Files are made by the engine itself, with the relationship rows written
// as Access writes them; the Access-made fixture is checked where it is present.
#include <gtest/gtest.h>

#include "engine.h"
#include "jet.h"
#include "relations.h"
#include "testutil.h"

namespace {

using jet::Value;

struct Rel {
    std::string name, table, column, referenced, referencedColumn;
    uint32_t grbit;
};

// One MSysRelationships row per column, as Access writes them.
void addRelationship(jet::Database& db, const Rel& r) {
    jet::Table& t = db.table("MSysRelationships");
    std::vector<Value> row(t.def().columns.size());
    auto set = [&](const char* name, Value v) { row[size_t(t.def().columnIndex(name))] = std::move(v); };
    set("szRelationship", Value::text(r.name));
    set("grbit", Value::integer(r.grbit));
    set("ccolumn", Value::integer(1));
    set("icolumn", Value::integer(0));
    set("szObject", Value::text(r.table));
    set("szColumn", Value::text(r.column));
    set("szReferencedObject", Value::text(r.referenced));
    set("szReferencedColumn", Value::text(r.referencedColumn));
    t.insert(row);
}

void setGrbit(jet::Database& db, const std::string& relationship, uint32_t grbit) {
    jet::Table& t = db.table("MSysRelationships");
    int cName = t.def().columnIndex("szRelationship"), cGrbit = t.def().columnIndex("grbit");
    for (jet::RowId id : t.lookup(cName, Value::text(relationship))) {
        std::vector<Value> v;
        ASSERT_TRUE(t.read(id, v));
        v[size_t(cGrbit)] = Value::integer(grbit);
        t.update(id, v);
    }
}

// Kinds (Id) <- Members (KindId) <- Notes (MemberId): members of kinds, notes on members.
std::string makeFile(const std::string& dir, uint32_t membersGrbit, uint32_t notesGrbit) {
    std::string file = dir + "/rel.mdb";
    jet::TableSpec kinds{"Kinds", {{"Id", jet::Type::Long}, {"Name", jet::Type::Text, 20}}, {{"PrimaryKey", {"Id"}, true, true}}};
    jet::TableSpec members{"Members",
                           {{"Id", jet::Type::Long}, {"KindId", jet::Type::Long}, {"Name", jet::Type::Text, 20}},
                           {{"PrimaryKey", {"Id"}, true, true}, {"KindId", {"KindId"}, false, false}}};
    jet::TableSpec notes{"Notes",
                         {{"Id", jet::Type::Long}, {"MemberId", jet::Type::Long}},
                         {{"PrimaryKey", {"Id"}, true, true}, {"MemberId", {"MemberId"}, false, false}}};
    jet::Database::create(file, "", {kinds, members, notes});
    auto db = jet::Database::open(file);
    for (int k : {1, 2}) db->table("Kinds").insert({Value::integer(k), Value::text("kind" + std::to_string(k))});
    // Members 10, 11 of kind 1; 20 of kind 2; 30 of no kind.
    for (auto [id, kind] : {std::pair<int, int>{10, 1}, {11, 1}, {20, 2}, {30, 0}})
        db->table("Members").insert({Value::integer(id), kind ? Value::integer(kind) : Value::null(), Value::text("m")});
    db->table("Notes").insert({Value::integer(1), Value::integer(20)});
    addRelationship(*db, {"KindsMembers", "Members", "KindId", "Kinds", "Id", membersGrbit});
    addRelationship(*db, {"MembersNotes", "Notes", "MemberId", "Members", "Id", notesGrbit});
    return file;
}

std::vector<int64_t> column(jet::Table& t, const char* name) {
    std::vector<int64_t> out;
    int c = t.def().columnIndex(name);
    for (auto cur = t.scan(); cur->next();) out.push_back(cur->values()[size_t(c)].isNull() ? -1 : cur->values()[size_t(c)].i);
    return out;
}

jet::RowId rowOf(jet::Table& t, int64_t id) { return t.lookup(0, Value::integer(id)).at(0); }

std::vector<Value> row(jet::Table& t, int64_t id) {
    std::vector<Value> v;
    t.read(rowOf(t, id), v);
    return v;
}

jettest::CommandResult check(const std::string& file) { return jettest::run({jettest::jetTool(), "check", file}); }

class Relations : public ::testing::Test {
protected:
    void SetUp() override { dir = jettest::scratchDir(); }
    std::string dir;
};

constexpr uint32_t kEnforced = 0, kNotEnforced = jet::kRelationDontEnforce, kCascadeUpdates = jet::kRelationUpdateCascade,
                   kCascadeDeletes = jet::kRelationDeleteCascade;
const char* const kOrphan = "You cannot add or change a record because a related record is required in table 'Kinds'.";
const char* const kHasRelated = "The record cannot be deleted or changed because table 'Members' includes related records.";

// Rows that refer: a key must match a referenced row, NULL refers to nothing; a relationship
// that is not enforced accepts anything.
TEST_F(Relations, ReferringRowsNeedTheRowTheyReferTo) {
    for (uint32_t grbit : {kEnforced, kCascadeUpdates | kCascadeDeletes, kNotEnforced}) {
        SCOPED_TRACE(grbit);
        auto db = jet::Database::open(makeFile(jettest::scratchDir(), grbit, kEnforced));
        jet::Table& m = db->table("Members");
        const bool enforced = grbit != kNotEnforced;
        struct Case {
            int64_t id;
            Value kind;
            bool accepted;
        } cases[] = {{40, Value::integer(2), true}, {41, Value::null(), true}, {42, Value::integer(9), !enforced},
                     {43, Value::text("2"), true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            if (c.accepted) {
                EXPECT_NO_THROW(m.insert({Value::integer(c.id), c.kind, Value::text("x")}));
                continue;
            }
            try {
                m.insert({Value::integer(c.id), c.kind, Value::text("x")});
                ADD_FAILURE() << "an orphan was accepted";
            } catch (const jet::Error& e) {
                EXPECT_EQ(e.code(), jet::Errc::Constraint);
                EXPECT_EQ(e.cause(), jet::Cause::Related);
                EXPECT_STREQ(e.what(), kOrphan);
            }
        }
        // An update that makes a row an orphan; one that leaves its key alone passes.
        std::vector<Value> v = row(m, 10);
        v[1] = Value::integer(7);
        if (enforced)
            EXPECT_THROW(m.update(rowOf(m, 10), v), jet::Error);
        else
            EXPECT_NO_THROW(m.update(rowOf(m, 10), v));
        v = row(m, 11);
        v[2] = Value::text("renamed");
        EXPECT_NO_THROW(m.update(rowOf(m, 11), v));
        EXPECT_EQ(column(m, "Id").size(), enforced ? 7u : 8u);
    }
}

// Deleting a referenced row: refused while rows refer to it, unless the relationship cascades
// deletes (those rows go too) or is not enforced (they stay behind).
TEST_F(Relations, DeletesCascadeOrAreRefused) {
    struct Case {
        uint32_t grbit;
        bool deleted;
        std::vector<int64_t> members;  // left after deleting kind 1
    } cases[] = {{kEnforced, false, {10, 11, 20, 30}},
                 {kCascadeUpdates, false, {10, 11, 20, 30}},
                 {kCascadeDeletes, true, {20, 30}},
                 {kNotEnforced, true, {10, 11, 20, 30}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grbit);
        std::string file = makeFile(jettest::scratchDir(), c.grbit, kEnforced);
        {
            auto db = jet::Database::open(file);
            jet::Table& k = db->table("Kinds");
            if (c.deleted) {
                k.remove(rowOf(k, 1));
            } else {
                try {
                    k.remove(rowOf(k, 1));
                    ADD_FAILURE() << "a referenced row was deleted";
                } catch (const jet::Error& e) {
                    EXPECT_STREQ(e.what(), kHasRelated);
                }
            }
            EXPECT_EQ(column(k, "Id"), (c.deleted ? std::vector<int64_t>{2} : std::vector<int64_t>{1, 2}));
            EXPECT_EQ(column(db->table("Members"), "Id"), c.members);
            // A row nobody refers to goes in any case.
            k.insert({Value::integer(3), Value::text("unused")});
            k.remove(rowOf(k, 3));
        }
        auto r = check(file);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;  // orphans of a relationship not enforced are allowed
    }
}

// A changed key: copied into the referring rows when the relationship cascades updates,
// refused otherwise; a change of other columns is no change of the key.
TEST_F(Relations, KeyChangesCascadeOrAreRefused) {
    for (uint32_t grbit : {kEnforced, kCascadeUpdates, kCascadeDeletes}) {
        SCOPED_TRACE(grbit);
        std::string file = makeFile(jettest::scratchDir(), grbit, kEnforced);
        {
            auto db = jet::Database::open(file);
            jet::Table& k = db->table("Kinds");
            std::vector<Value> v = row(k, 1);
            v[1] = Value::text("renamed");
            k.update(rowOf(k, 1), v);
            v[0] = Value::integer(5);
            const bool cascades = grbit == kCascadeUpdates;
            if (cascades)
                k.update(rowOf(k, 1), v);
            else
                EXPECT_THROW(k.update(rowOf(k, 1), v), jet::Error);
            EXPECT_EQ(column(k, "Id"), (cascades ? std::vector<int64_t>{5, 2} : std::vector<int64_t>{1, 2}));
            EXPECT_EQ(column(db->table("Members"), "KindId"),
                      (cascades ? std::vector<int64_t>{5, 5, 2, -1} : std::vector<int64_t>{1, 1, 2, -1}));
            // The key of a row nobody refers to changes freely.
            v = row(k, 2);
            db->table("Notes").remove(rowOf(db->table("Notes"), 1));
            db->table("Members").remove(rowOf(db->table("Members"), 20));
            v[0] = Value::integer(6);
            EXPECT_NO_THROW(k.update(rowOf(k, 2), v));
        }
        auto r = check(file);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

// A cascade that meets a refusal further down changes nothing at all: deleting kind 2
// would delete member 20, whose note refuses that.
TEST_F(Relations, ARefusalInACascadeChangesNothing) {
    std::string file = makeFile(dir, kCascadeDeletes | kCascadeUpdates, kEnforced);
    {
        auto db = jet::Database::open(file);
        jet::Table& k = db->table("Kinds");
        EXPECT_THROW(k.remove(rowOf(k, 2)), jet::Error);
        EXPECT_EQ(column(k, "Id"), (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(column(db->table("Members"), "Id"), (std::vector<int64_t>{10, 11, 20, 30}));
        // The engine's counters were put back with the pages: later writes keep the file sound.
        db->table("Members").insert({Value::integer(50), Value::integer(2), Value::text("after")});
        k.remove(rowOf(k, 1));  // members 10 and 11 have no notes: they go with their kind
        EXPECT_EQ(column(db->table("Members"), "Id"), (std::vector<int64_t>{20, 30, 50}));
        // Inside a transaction the refusal leaves the transaction's earlier changes.
        db->begin();
        k.insert({Value::integer(3), Value::text("three")});
        EXPECT_THROW(k.remove(rowOf(k, 2)), jet::Error);
        db->commit();
        EXPECT_EQ(column(k, "Id"), (std::vector<int64_t>{2, 3}));
    }
    auto r = check(file);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (jettest::haveCommand("mdb-export")) {
        auto rels = jettest::mdbExport(file, "MSysRelationships");
        ASSERT_EQ(rels.size(), 3u);  // header and the two rows written here
        EXPECT_EQ(rels[1][0], "KindsMembers");
    }
}

// `jet check` reports rows that refer to nothing under an enforced relationship, and
// relationships that name what does not exist; writes to such tables are refused.
TEST_F(Relations, CheckReportsOrphansAndBrokenRelationships) {
    std::string file = makeFile(dir, kNotEnforced, kEnforced);
    {
        auto db = jet::Database::open(file);
        db->table("Members").insert({Value::integer(60), Value::integer(9), Value::text("orphan")});
    }
    EXPECT_EQ(check(file).exitCode, 0);  // not enforced: no orphan
    {
        auto db = jet::Database::open(file);
        setGrbit(*db, "KindsMembers", kEnforced);
    }
    auto r = check(file);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("of table 'Members' refers to no row of table 'Kinds' (relationship 'KindsMembers')"),
              std::string::npos)
        << r.out;
    {
        auto db = jet::Database::open(file);
        addRelationship(*db, {"Ghost", "Members", "Missing", "Kinds", "Id", kEnforced});
        EXPECT_THROW(db->table("Members").insert({Value::integer(61), Value::integer(1), Value::text("x")}), jet::Error);
    }
    r = check(file);
    EXPECT_NE(r.out.find("The relationship 'Ghost' names the field 'Members.Missing', which does not exist."),
              std::string::npos)
        << r.out;
}

// What the engine parsed is dropped when another writer changes the catalog.
TEST_F(Relations, AnotherWritersRelationshipTakesEffect) {
    std::string file = makeFile(dir, kNotEnforced, kEnforced);
    auto db = jet::Database::open(file);
    jet::Table& m = db->table("Members");
    m.insert({Value::integer(70), Value::integer(9), Value::text("orphan")});  // not enforced yet
    {
        auto other = jet::Database::open(file);
        setGrbit(*other, "KindsMembers", kEnforced);
    }
    EXPECT_THROW(m.insert({Value::integer(71), Value::integer(9), Value::text("orphan")}), jet::Error);
    EXPECT_NO_THROW(m.insert({Value::integer(72), Value::integer(1), Value::text("ok")}));
}

// A table referring to itself: a row may refer to itself, its key change follows into it,
// and cascading deletes through a loop end.
TEST_F(Relations, SelfReferenceCascadesEnd) {
    std::string file = dir + "/self.mdb";
    jet::TableSpec people{"People",
                          {{"Id", jet::Type::Long}, {"Boss", jet::Type::Long}},
                          {{"PrimaryKey", {"Id"}, true, true}, {"Boss", {"Boss"}, false, false}}};
    jet::Database::create(file, "", {people});
    {
        auto db = jet::Database::open(file);
        jet::Table& p = db->table("People");
        p.insert({Value::integer(1), Value::null()});
        p.insert({Value::integer(2), Value::integer(1)});
        p.insert({Value::integer(3), Value::integer(2)});
        p.insert({Value::integer(4), Value::integer(4)});  // its own boss
        addRelationship(*db, {"PeoplePeople", "People", "Boss", "People", "Id", kCascadeDeletes | kCascadeUpdates});
        EXPECT_THROW(p.insert({Value::integer(7), Value::integer(99)}), jet::Error);
        p.insert({Value::integer(5), Value::integer(5)});  // its own boss from the start
        std::vector<Value> v = row(p, 5);
        v[0] = Value::integer(6);
        p.update(rowOf(p, 5), v);
        EXPECT_EQ(row(p, 6)[1].i, 6);  // the key it refers to followed
        p.remove(rowOf(p, 6));
        v = row(p, 1);
        v[1] = Value::integer(3);  // 1 -> 3 -> 2 -> 1
        p.update(rowOf(p, 1), v);
        p.remove(rowOf(p, 2));
        EXPECT_EQ(column(p, "Id"), std::vector<int64_t>{4});
        p.remove(rowOf(p, 4));
        EXPECT_TRUE(column(p, "Id").empty());
    }
    EXPECT_EQ(check(file).exitCode, 0);
}

// The Access-made file: Table1.otherfk1 refers to Table2.id, cascading deletes; otherfk2 to
// Table3.id, cascading updates.
TEST_F(Relations, AccessFixture) {
    std::string fixture = jettest::fixturePath("jet4-indexes.mdb");
    if (fixture.empty()) GTEST_SKIP() << "no fixtures";
    std::string file = jettest::copyFile(fixture, dir);
    {
        auto db = jet::Database::open(file);
        jet::Table& t1 = db->table("Table1");
        auto fk = [&](int64_t a, int64_t b) {
            return std::vector<Value>{Value::integer(20), Value::integer(a), Value::integer(b), Value::text("n"),
                                      Value::integer(0)};
        };
        EXPECT_THROW(t1.insert(fk(99, 10)), jet::Error);
        EXPECT_THROW(t1.insert(fk(0, 99)), jet::Error);
        EXPECT_EQ(column(t1, "id").size(), 4u);
        jet::Table& t3 = db->table("Table3");
        EXPECT_THROW(t3.remove(rowOf(t3, 13)), jet::Error);  // row 3 refers to it
        std::vector<Value> v = row(t3, 11);
        v[0] = Value::integer(111);
        t3.update(rowOf(t3, 11), v);
        EXPECT_EQ(column(t1, "otherfk2"), (std::vector<int64_t>{10, 111, 111, 13}));
        jet::Table& t2 = db->table("Table2");
        t2.remove(rowOf(t2, 1));
        EXPECT_EQ(column(t1, "id"), (std::vector<int64_t>{0, 3}));
    }
    auto r = check(file);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (jettest::haveCommand("mdb-export")) {
        EXPECT_EQ(jettest::mdbExport(file, "Table1").size(), 3u);
    }
}

}  // namespace
