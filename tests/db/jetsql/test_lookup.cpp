// Equality lookups: the in-memory index (built once, kept current, rebuilt when the rows
// changed behind it) and the SQL layer answering "where column = value" through lookups.
#include "memindex.h"
#include "sqltestdb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <unistd.h>

using sqltest::Sql;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// A table in memory that counts its scans.
class FakeTable : public jet::Table {
public:
    FakeTable() {
        // Column 0 is the Text column and column 1 the Long; the tests pass these numbers straight
        // to MemIndex::lookup.
        def_.columns.resize(2);
        def_.columns[0].name = "Name";
        def_.columns[0].type = jet::Type::Text;
        def_.columns[0].length = 100;
        def_.columns[1].name = "Area";
        def_.columns[1].type = jet::Type::Long;
    }
    const jet::TableDef& def() const override { return def_; }
    std::unique_ptr<jet::Cursor> scan() override {
        ++scans;
        // The cursor borrows the table's map instead of copying it, so the table must outlive the
        // cursor. Rows come out in ascending row id, the order of std::map.
        struct C : jet::Cursor {
            explicit C(const std::map<jet::RowId, std::vector<jet::Value>>& r) : rows(r), it(r.end()) {}
            bool next() override {
                // The first call moves to the first row and later calls step on from there, so
                // rowId() and values() may be used only after next() has returned true. An empty
                // map gives false at once.
                it = started ? std::next(it) : rows.begin();
                started = true;
                return it != rows.end();
            }
            jet::RowId rowId() const override { return it->first; }
            const std::vector<jet::Value>& values() const override { return it->second; }
            const std::map<jet::RowId, std::vector<jet::Value>>& rows;
            std::map<jet::RowId, std::vector<jet::Value>>::const_iterator it;
            bool started = false;
        };
        return std::make_unique<C>(rows);
    }
    // The remaining overrides are inert. MemIndex therefore has to take its rows from scan() or
    // from its own hooks, and an answer in these tests cannot have come from the table's lookup().
    bool read(jet::RowId, std::vector<jet::Value>&) override { return false; }
    jet::RowId insert(const std::vector<jet::Value>&) override { return 0; }
    void update(jet::RowId, const std::vector<jet::Value>&) override {}
    void remove(jet::RowId) override {}
    std::vector<jet::RowId> lookup(int, const jet::Value&) override { return {}; }

    // Changes rows the way another process would: without telling the index.
    void put(jet::RowId id, const std::string& name, int area) {
        // The id must be looked for before the assignment below, because rows[id] creates the
        // entry. Overwriting a row leaves rowCount alone, which is how a test changes a row
        // without changing the count.
        if (!rows.count(id)) ++def_.rowCount;
        rows[id] = {jet::Value::text(name), jet::Value::integer(area)};
    }
    // std::map::erase returns 1 or 0, so removing an id that is not there leaves the count
    // unchanged.
    void erase(jet::RowId id) { def_.rowCount -= uint32_t(rows.erase(id)); }

    std::map<jet::RowId, std::vector<jet::Value>> rows;
    int scans = 0;

private:
    jet::TableDef def_;
};

using Ids = std::vector<jet::RowId>;

}  // namespace

TEST(MemIndex, BuildsOnceAndStaysCurrentThroughTheEngineHooks) {
    FakeTable t;
    t.put(0x100, "Alice", 1);
    t.put(0x101, "ÉMILE", 2);
    t.put(0x200, "alice", 2);
    jet::MemIndex mem;
    // Two spellings share one key, and the ids are expected in ascending order. The last argument
    // is the file's change signal; holding it at 0 says nothing has changed.
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("ALICE"), 0), (Ids{0x100, 0x200}));
    // Case is ignored beyond ASCII too: é has to find É.
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("émile"), 0), (Ids{0x101}));
    EXPECT_EQ(mem.lookup(t, 1, jet::Value::real(2.0), 0), (Ids{0x101, 0x200}));  // by value, whatever the type
    EXPECT_EQ(mem.lookup(t, 1, jet::Value::text("x"), 0), Ids{});                 // no Long equals it
    // A null equals nothing, so the answer is empty rather than the rows holding null, and the
    // scan count below shows that asking costs no extra scan.
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::null(), 0), Ids{});
    EXPECT_EQ(t.scans, 2);  // one per column

    // Writes through the engine: the index follows without scanning again.
    t.put(0x102, "Bob", 1);
    mem.rowWritten(0x102, t.rows[0x102]);
    // The same id gets a new name while the hook is given only the new values, so the index itself
    // must take 0x100 away from its old key. Otherwise the lookup of "alice" below would still
    // return it.
    t.put(0x100, "Carol", 1);
    mem.rowWritten(0x100, t.rows[0x100]);
    t.erase(0x200);
    mem.rowRemoved(0x200);
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("alice"), 0), Ids{});
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("bob"), 0), (Ids{0x102}));
    // 0x100 kept Area 1 when it was renamed and 0x102 arrived with it, which shows that one hook
    // call updates the maps of both columns.
    EXPECT_EQ(mem.lookup(t, 1, jet::Value::integer(1), 0), (Ids{0x100, 0x102}));
    EXPECT_EQ(t.scans, 2);
}

TEST(MemIndex, RebuildsWhenRowsChangedBehindIt) {
    FakeTable t;
    t.put(0x100, "Alice", 1);
    jet::MemIndex mem;
    // Even a lookup that finds nothing builds the index, here over one row. This is the first of
    // the four builds counted at the end.
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("Bob"), 0), Ids{});
    t.put(0x101, "Bob", 1);  // the row count differs
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("Bob"), 0), (Ids{0x101}));
    t.put(0x101, "Dave", 1);  // same count: the file's change signal tells
    // The table still has two rows, so the count cannot reveal the change; the signal moving from
    // 0 to 7 forces the third build.
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("Dave"), 7), (Ids{0x101}));
    mem.invalidate();  // rollback
    // Count and signal both match the last build, so only invalidate() can account for the fourth
    // scan.
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("Dave"), 7), (Ids{0x101}));
    EXPECT_EQ(t.scans, 4);
    EXPECT_EQ(mem.builds(), 4u);
}

// Thousands of rows written, rewritten and removed through the hooks (the maps grow, rows
// leave the middle of probe runs, emptied keys are dropped): every lookup still answers what
// comparing each row's key would.
TEST(MemIndex, AgreesWithComparingEveryRowThroughManyWrites) {
    FakeTable t;
    jet::MemIndex mem;
    // A fixed seed repeats the same sequence of writes on a given C library, so a failing step can
    // be reproduced.
    std::srand(7);
    // Spellings vary with the number: name(1) is "Member 1", name(3) is "MEMBER 3", and multiples
    // of 5 end in two spaces, as in "Member 5  ". Lookups thus meet differences in case and
    // trailing spaces.
    auto name = [](int n) { return (n % 3 ? "Member " : "MEMBER ") + std::to_string(n) + (n % 5 ? "" : "  "); };
    std::vector<jet::RowId> ids;  // scattered, as page and slot numbers are
    for (int i = 0; i < 4000; ++i)
        ids.push_back(jet::RowId(std::rand()) * 2654435761u + 0x100);
    // The first 3000 ids start with rows and the other 1000 are left for later inserts. Names
    // repeat after 1500, so "member 1" belongs to rows 1 and 1501, hence the size of 2 expected
    // below.
    for (int i = 0; i < 3000; ++i)
        t.put(ids[size_t(i)], name(i % 1500), i % 7);
    EXPECT_EQ(mem.lookup(t, 0, jet::Value::text("member 1"), 0).size(), 2u);
    // The result is dropped; the call builds the Area map before the writes begin, so that both
    // columns have to be kept current by the hooks.
    mem.lookup(t, 1, jet::Value::integer(1), 0);
    // Walks the whole table and compares equality keys, giving ids in ascending order. The vectors
    // are compared element by element, so a lookup must return the right ids in that order too.
    auto expected = [&t](int column, const jet::Value& v) {
        Ids ids;
        for (const auto& [id, row] : t.rows)
            if (jet::equalityKey(row[size_t(column)]) == jet::equalityKey(v)) ids.push_back(id);
        return ids;
    };
    for (int step = 0; step < 20000; ++step) {
        const jet::RowId id = ids[size_t(std::rand() % 4000)];
        // About a quarter of the steps try to remove. If the chosen id has no row, the step writes
        // one instead, so the else branch covers both inserts and overwrites.
        if (std::rand() % 4 == 0 && t.rows.count(id)) {
            t.erase(id);
            mem.rowRemoved(id);
        } else {
            // Names come from 3000 numbers in the first half, so many rows share a key. In the
            // second half they come from 100000, which brings in new keys while old ones lose
            // their last row.
            t.put(id, name(std::rand() % (step < 10000 ? 3000 : 100000)), std::rand() % 7);
            mem.rowWritten(id, t.rows[id]);
        }
        // Each expected answer reads the whole table, so the comparison runs at 40 of the 20000
        // steps: 0, 500 and so on up to 19500.
        if (step % 500 == 0) {
            // The numbers mix both spellings, with and without trailing spaces. 2999 lies outside
            // the 1500 names first stored, so it can be found only if a later write brought it in.
            for (int n : {0, 1, 5, 10, 1499, 2999}) {
                const jet::Value v = jet::Value::text(name(n) + " ");
                ASSERT_EQ(mem.lookup(t, 0, v, 0), expected(0, v)) << step << " " << n;
            }
            for (int k = 0; k < 5; ++k) {  // names rows hold now
                const jet::Value v = std::next(t.rows.begin(), std::rand() % int(t.rows.size()))->second[0];
                ASSERT_EQ(mem.lookup(t, 0, v, 0), expected(0, v)) << step << " " << v.s;
            }
            ASSERT_EQ(mem.lookup(t, 1, jet::Value::integer(3), 0), expected(1, jet::Value::integer(3))) << step;
        }
    }
    // One build for each column, so none of the writes led to a rebuild. The index has to keep its
    // row count in step with the table's through the hooks, as a difference would make it scan
    // again.
    EXPECT_EQ(mem.builds(), 2u);
}

namespace {

// The engine database, counting what the SQL layer asks of its tables.
class CountingTable : public jet::Table {
public:
    // Holds a reference without owning the table, so the wrapped table must outlive this object.
    explicit CountingTable(jet::Table& t) : t_(t) {}
    const jet::TableDef& def() const override { return t_.def(); }
    std::unique_ptr<jet::Cursor> scan() override { ++scans; return t_.scan(); }
    bool read(jet::RowId id, std::vector<jet::Value>& out) override { return t_.read(id, out); }
    jet::RowId insert(const std::vector<jet::Value>& v) override { return t_.insert(v); }
    void update(jet::RowId id, const std::vector<jet::Value>& v) override { t_.update(id, v); }
    void remove(jet::RowId id) override { t_.remove(id); }
    std::vector<jet::RowId> lookup(int c, const jet::Value& v) override { ++lookups; return t_.lookup(c, v); }
    int scans = 0, lookups = 0;

private:
    jet::Table& t_;
};

class CountingDatabase : public jet::Database {
public:
    explicit CountingDatabase(jet::Database& db) : db_(db) {}
    jet::Format format() const override { return db_.format(); }
    const std::string& path() const override { return db_.path(); }
    std::vector<std::string> tableNames(bool s) override { return db_.tableNames(s); }
    jet::Table* findTable(const std::string& name) override {
        jet::Table* t = db_.findTable(name);
        if (!t) return nullptr;
        // Wrappers are keyed by the engine's table pointer, not by the name asked for, so
        // different spellings of a name that lead to one table share one set of counters. The
        // wrapper lives as long as this database, which keeps references from counts() valid.
        auto& w = tables_[t];
        if (!w) w = std::make_unique<CountingTable>(*t);
        return w.get();
    }
    void begin() override { db_.begin(); }
    void commit() override { db_.commit(); }
    void rollback() override { db_.rollback(); }
    // The cast holds because findTable() returns nothing but CountingTable objects or null. The
    // name must exist, since the result is dereferenced unchecked.
    CountingTable& counts(const std::string& name) { return *static_cast<CountingTable*>(findTable(name)); }

private:
    jet::Database& db_;
    std::map<jet::Table*, std::unique_ptr<CountingTable>> tables_;
};

}  // namespace

class Lookups : public ::testing::Test {
protected:
    void SetUp() override {
        path = sqltest::freshPath();
        db = sqltest::makeDatabase(path);
        counting = std::make_unique<CountingDatabase>(*db);
        sql = std::make_unique<Sql>(*counting);
        sql->run("begin");
        // The remainder by 5 spreads the 50 rows evenly: ten for each AreaId from 0 to 4.
        for (int i = 1; i <= 50; ++i)
            sql->run("insert into Teltb (mNo, mName, mTel, AreaId) values (:no, :name, :tel, :area)",
                     {{":no", "M" + std::to_string(i)}, {":name", "会员" + std::to_string(i)},
                      {":tel", std::to_string(13900000000LL + i)}, {":area", i % 5}});
        sql->run("commit");
    }
    std::string path;
    // Members are destroyed in reverse order of declaration: the SQL layer goes first, then the
    // counting wrapper it uses, then the database under both. Reordering them would leave
    // references to destroyed objects.
    std::unique_ptr<jet::Database> db;
    std::unique_ptr<CountingDatabase> counting;
    std::unique_ptr<Sql> sql;
};

TEST_F(Lookups, EqualityTermsAreLookupsNotScans) {
    CountingTable& tel = counting->counts("Teltb");
    // Setting up may already have scanned the table, so later checks compare with this starting
    // value.
    int scans = tel.scans;
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(sql->one("select mName from Teltb where mNo = :no", {{":no", "m" + std::to_string(i)}}),
                  "会员" + std::to_string(i));
    EXPECT_EQ(sql->run("select count(*) from Teltb where AreaId = 3"), (Rows{{"10"}}));  // the table's index
    EXPECT_EQ(sql->run("select mNo from Teltb where mTel = 13900000007"), (Rows{{"M7"}}));  // text column, number given
    for (const char* three : {"3", " 3", "3.0"})  // as SQLite's numeric affinity reads them
        EXPECT_EQ(sql->run("select count(*) from Teltb where AreaId = :a", {{":a", three}}), (Rows{{"10"}})) << three;
    // Text that is no number matches no Long, and the statement answers 0 rather than failing.
    EXPECT_EQ(sql->run("select count(*) from Teltb where AreaId = 'three'"), (Rows{{"0"}}));
    EXPECT_EQ(sql->run("select mNo from Teltb where mNo in ('M5', 'm6') order by mNo"), (Rows{{"M5"}, {"M6"}}));
    EXPECT_EQ(tel.scans, scans);
    // Fifty come from mNo, one each from AreaId = 3 and mTel, and three from the spellings of 3;
    // the 'three' and IN statements account for the other two. The total has no starting value
    // subtracted, so the inserts in SetUp must have made no lookups. It is checked before the
    // join, which adds more.
    EXPECT_EQ(tel.lookups, 57);

    // A join looks the members of each category up.
    sql->run("insert into Areatb (Area) values ('一组')");
    sql->run("insert into Areatb (Area) values ('二组')");
    // The two new categories get Auid 1 and 2, and ten members carry each of those numbers. Only
    // Teltb's scans are checked, so Areatb itself may be scanned.
    EXPECT_EQ(sql->run("select a.Area, count(*) from Areatb a join Teltb t on t.AreaId = a.Auid group by a.Area order by a.Auid"),
              (Rows{{"一组", "10"}, {"二组", "10"}}));
    EXPECT_EQ(tel.scans, scans);
}

TEST_F(Lookups, LookupsSeeEveryWrite) {
    sql->run("update Teltb set mNo = 'X1' where mNo = 'M1'");
    sql->run("delete from Teltb where mNo = 'M2'");
    // Reuses the key just deleted, so the lookup of M2 below must return the new row alone.
    sql->run("insert into Teltb (mNo, mName) values ('M2', '新')");
    EXPECT_TRUE(sql->run("select * from Teltb where mNo = 'M1'").empty());
    EXPECT_EQ(sql->run("select mName from Teltb where mNo = 'x1'"), (Rows{{"会员1"}}));
    EXPECT_EQ(sql->run("select mName from Teltb where mNo = 'M2'"), (Rows{{"新"}}));

    // A failed transaction leaves the index as the rows are.
    sql->run("begin");
    sql->run("delete from Teltb where mNo = 'M3'");
    sql->run("rollback");
    EXPECT_EQ(sql->run("select mName from Teltb where mNo = 'M3'"), (Rows{{"会员3"}}));

    // Another connection to the file writes: this one sees it at its next statement.
    {
        // The inner block closes the second connection before the first one reads. Its update
        // leaves the row count as it was and its insert raises it, so both kinds of outside change
        // are covered.
        auto other = sqltest::openDatabase(path);
        Sql otherSql(*other);
        otherSql.run("update Teltb set mName = '改' where mNo = 'M4'");
        otherSql.run("insert into Teltb (mNo, mName) values ('M99', '外')");
    }
    EXPECT_EQ(sql->run("select mName from Teltb where mNo = 'M4'"), (Rows{{"改"}}));
    EXPECT_EQ(sql->run("select mName from Teltb where mNo = 'M99'"), (Rows{{"外"}}));

    // And another process.
    const char* tool = std::getenv("JET_TOOL");
    // GTEST_SKIP returns from the test here, after the checks above have run; only the one with a
    // separate process is left out.
    if (!tool || access(tool, X_OK) != 0) GTEST_SKIP() << "the jet command is not built (JET_TOOL)";
    // Inside the shell's double quotes the SQL keeps its own single quotes. The path stands in
    // single quotes and so must not contain one.
    std::string cmd = std::string(tool) + " sql '" + path + "' \"update Teltb set mName = '进程' where mNo = 'M5'\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(sql->run("select mName from Teltb where mNo = 'M5'"), (Rows{{"进程"}}));
}

// On the engine's own database (whose tables the SQL layer keeps between statements): a
// lookup finding more rows than are read at a time, writes through such a lookup, and
// another connection's writes seen at the next statement.
TEST(LookupsOnTheEngine, ManyRowsAndOtherWriters) {
    const std::string path = sqltest::freshPath();
    auto db = sqltest::makeDatabase(path);
    Sql sql(*db);
    Rows expected;
    sql.run("begin");
    for (int i = 0; i < 150; ++i) {
        // Starting at 1000 keeps the numbers four digits wide, from N1000 to N1149. Odd ones get
        // AreaId 7 and even ones 8, 75 rows each.
        const std::string no = "N" + std::to_string(1000 + i);
        sql.run("insert into Teltb (mNo, mName, AreaId) values (:no, 'a', :area)", {{":no", no}, {":area", i % 2 ? 7 : 8}});
        if (i % 2) expected.push_back({no});
    }
    sql.run("commit");
    // The query has no ORDER BY, yet the rows are expected in the order of insertion, so the
    // lookup must keep row order from one batch to the next.
    EXPECT_EQ(sql.run("select mNo from Teltb where AreaId = 7"), expected);
    // The rows are rewritten while the lookup that finds them is still supplying more. The two
    // counts below show that the 75 matching rows changed and the other 75 did not.
    sql.run("update Teltb set mName = 'b' where AreaId = 7");
    EXPECT_EQ(sql.run("select count(*) from Teltb where mName = 'b'"), (Rows{{"75"}}));
    EXPECT_EQ(sql.run("select count(*) from Teltb where AreaId = 8 and mName = 'a'"), (Rows{{"75"}}));

    {
        auto other = sqltest::openDatabase(path);
        Sql otherSql(*other);
        otherSql.run("update Teltb set mName = '改' where mNo = 'N1001'");
        otherSql.run("insert into Teltb (mNo, mName, AreaId) values ('N9999', '外', 7)");
    }
    EXPECT_EQ(sql.run("select mName from Teltb where mNo = 'N1001'"), (Rows{{"改"}}));
    // The 75 rows from before and N9999 make 76; N1001 still counts, because its update changed
    // only the name.
    EXPECT_EQ(sql.run("select count(*) from Teltb where AreaId = 7"), (Rows{{"76"}}));
    EXPECT_EQ(sql.run("select mName from Teltb where mNo = 'N9999'"), (Rows{{"外"}}));
}
