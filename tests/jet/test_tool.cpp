// The `jet` command: listing, schema, the CSV export format, the checker's findings, and
// errors on stderr with a non-zero exit.
#include <gtest/gtest.h>

#include "btree.h"
#include "engine.h"
#include "indexkey.h"
#include "jet.h"
#include "testutil.h"
#include "tdef.h"
#include "usagemap.h"

namespace {

using jet::Value;

// Runs the tool as a separate process, so whatever a test wrote must be in the file before this
// call.
jettest::CommandResult jet_(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {jettest::jetTool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return jettest::run(argv);
}

// Builds a file with the password "pw". Later tests rely on its exact contents: Kinds holds 2
// rows, Other holds 5 rows with the codes 0 to 4, and the damage cases quote these numbers in
// their findings.
std::string makeFile(const std::string& dir) {
    std::string file = dir + "/tool.mdb";
    jet::TableSpec t;
    t.name = "Kinds";
    jet::ColumnSpec id{"Id", jet::Type::Long};
    // Both rows are inserted with a null Id and come out of the export as 1 and 2.
    id.autoNumber = true;
    t.columns = {id,
                 {"Name", jet::Type::Text, 40},
                 {"When", jet::Type::DateTime},
                 {"Flag", jet::Type::Bool},
                 {"Blob", jet::Type::Binary, 8},
                 {"Ratio", jet::Type::Double},
                 {"Small", jet::Type::Float},
                 {"Cash", jet::Type::Money},
                 {"Count", jet::Type::Int}};
    t.indexes = {{"PrimaryKey", {"Id"}, true, true}};
    jet::TableSpec other;
    other.name = "Other";
    other.columns = {{"Code", jet::Type::Long}, {"Note", jet::Type::Memo}};
    other.indexes = {{"Code", {"Code"}, false, false}};
    jet::Database::create(file, "pw", {t, other});
    auto db = jet::Database::open(file, {"pw", false});
    jet::Table& k = db->table("Kinds");
    // Chosen to strain the CSV format: the name holds a comma, quotes and a line break. The time
    // is 49510 seconds, or 13:45:10, into day 45351, and the money value 125000 is exported as
    // 12.5, so it counts ten-thousandths.
    k.insert({Value::null(), Value::text("王, \"小\"\n明"), Value::dateTime(45351 + (13 * 3600 + 45 * 60 + 10) / 86400.0),
              Value::boolean(true), Value::binary(std::string("\x01\xAB", 2)), Value::real(0.1), Value::real(1.1),
              Value::money(125000), Value::integer(-7)});
    // Apart from the generated Id, only Flag has a value here, so the export must show 0 for false
    // but empty fields for nulls.
    k.insert({Value::null(), Value::null(), Value::null(), Value::boolean(false), Value::null(), Value::null(),
              Value::null(), Value::null(), Value::null()});
    jet::Table& o = db->table("Other");
    // 5000 characters do not fit in one Jet page of at most 4096 bytes, so the memo data needs
    // pages of its own. The cases on the memo column's page maps build on this.
    for (int i = 0; i < 5; ++i) o.insert({Value::integer(i), Value::text(std::string(5000, 'x'))});
    return file;
}

// Every test gets a newly built file in a scratch folder, so damage done by one test cannot reach
// another.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        dir = jettest::scratchDir();
        file = makeFile(dir);
    }
    std::string dir, file;
};

TEST_F(Tool, TablesSchemaExport) {
    auto r = jet_({"--password", "pw", "tables", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Kinds\nOther\n");

    // The table is called Kinds; the lower-case argument checks that names match regardless of
    // case.
    r = jet_({"--password", "pw", "schema", file, "kinds"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("column Name Text(40)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("column Id Long Integer AutoNumber"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("primary key PrimaryKey (Id)"), std::string::npos) << r.out;

    r = jet_({"--password", "pw", "export", file, "Kinds"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Compared byte for byte: records end in CRLF while the line break inside the quoted name
    // stays a bare LF, inner quotes are doubled, binary becomes lower-case hex, and the Float 1.1
    // prints without its rounding digits.
    EXPECT_EQ(r.out,
              "Id,Name,When,Flag,Blob,Ratio,Small,Cash,Count\r\n"
              "1,\"王, \"\"小\"\"\n明\",2024-02-29 13:45:10,1,01ab,0.1,1.1,12.5,-7\r\n"
              "2,,,0,,,,,\r\n");
    // The witness reads the same cells.
    if (jettest::haveCommand("mdb-export")) {
        // Compares parsed cells, not raw text, so differences in quoting or line ends between the
        // two tools do not matter.
        EXPECT_EQ(jettest::compareCsv(jettest::mdbExport(file, "Kinds"), jettest::parseCsv(r.out)), "");
    }
}

// The password can stay out of the process list: from standard input or the environment.
TEST_F(Tool, PasswordFromStdinOrEnvironment) {
    // With sh -c, the first argument after the script becomes $0 and the next $1, so both paths
    // reach the shell without being pasted into the script text.
    auto r = jettest::run({"/bin/sh", "-c", "printf 'pw\\n' | \"$0\" --password - tables \"$1\"", jettest::jetTool(), file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Kinds"), std::string::npos);
    r = jettest::run({"/usr/bin/env", "JET_PASSWORD=pw", jettest::jetTool(), "tables", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A wrong value must fail; otherwise the success above would not prove that the variable is
    // read.
    r = jettest::run({"/usr/bin/env", "JET_PASSWORD=no", jettest::jetTool(), "tables", file});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Not a valid password."), std::string::npos);
}

TEST_F(Tool, ErrorsGoToStderr) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"tables", file}, "Not a valid password."},
        {{"--password", "pw", "export", file, "Nope"}, "Nope"},
        {{"--password", "pw", "tables", dir + "/none.mdb"}, "Could not find file"},
        {{"--password", "pw", "export", file}, "usage"},
        {{"frobnicate", file}, "unknown command"},
    };
    // The message need only occur somewhere in stderr, but stdout must stay empty, so a failed
    // export cannot be mistaken for data.
    for (const auto& c : cases) {
        auto r = jet_(c.args);
        EXPECT_NE(r.exitCode, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Rewrites one page of the open statement.
void editPage(jet::DatabaseImpl& db, uint32_t pg, const std::function<void(jet::PageBuf&)>& edit) {
    // Takes a copy before `edit` runs and writes it back afterwards. The "page marked free" case
    // depends on this order: its edit ignores the buffer and frees the page, and the write then
    // restores the old bytes.
    jet::PageBuf p = *db.pager().page(pg);
    edit(p);
    db.pager().write(pg, p);
}

// Damage made through the engine's own page access, one kind per case, in one statement.
TEST_F(Tool, CheckReportsEachKindOfDamage) {
    // The undamaged file must pass first, or a finding below could come from the fixture and not
    // from the damage.
    auto r = jet_({"--password", "pw", "check", file});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    using Damage = std::function<void(jet::DatabaseImpl&)>;
    // The cast reaches TableImpl, whose raw row and page methods let a case change one structure
    // without the others being kept in step.
    auto kinds = [](jet::DatabaseImpl& db) { return dynamic_cast<jet::TableImpl*>(db.findTable("Kinds")); };
    auto other = [](jet::DatabaseImpl& db) { return dynamic_cast<jet::TableImpl*>(db.findTable("Other")); };
    struct Case {
        const char* name;
        Damage damage;
        const char* finding;
    } cases[] = {
        {"row without index entry",
         [&](jet::DatabaseImpl& db) {
             // Stores a second copy of the first row's bytes through the raw row call, which
             // leaves the index without an entry for the new row.
             jet::TableImpl* t = kinds(db);
             std::vector<uint8_t> bytes;
             auto c = t->scan();
             c->next();
             t->rowBytes(c->rowId(), bytes);
             t->insertRowBytes(bytes);
         },
         "missing from index"},
        {"wrong row count",
         [&](jet::DatabaseImpl& db) {
             // Works on a copy of the definition: 2 + 3 gives the 5 in the finding, while the rows
             // themselves stay as they are.
             jet::TableDef d = kinds(db)->def();
             d.rowCount += 3;
             jet::writeTdefCounters(db.pager(), d, db.format());
         },
         "records 5 rows but holds 2"},
        {"entry without row",
         [&](jet::DatabaseImpl& db) {
             jet::TableImpl* t = kinds(db);
             auto c = t->scan();
             c->next();
             jet::RowId id = c->rowId();
             // A RowId holds the page number above its low 8 bits and the row's slot in them:
             // 0x1203 is slot 3 of page 0x12. Only the slot's flag changes, so the index entry
             // still points at it.
             editPage(db, id >> 8, [&](jet::PageBuf& p) {
                 jet::setRowFlags(db.layout(), p, id & 0xFF, jet::kRowDeleted);
             });
         },
         "which does not exist"},
        {"page marked free",
         [&](jet::DatabaseImpl& db) {
             uint32_t pg = kinds(db)->dataPages().at(0);
             // Marked free, but the page keeps its bytes.
             editPage(db, pg, [&](jet::PageBuf&) { jet::freeGlobalPage(db.pager(), pg); });
         },
         "marked free"},
        {"free space field",
         [&](jet::DatabaseImpl& db) {
             uint32_t pg = kinds(db)->dataPages().at(0);
             // Bytes 2 and 3 of the page record its free space; the stored figure becomes 10 less
             // than what freeSpaceOf works out from the rows.
             editPage(db, pg, [&](jet::PageBuf& p) {
                 jet::put16(&p[2], uint16_t(jet::freeSpaceOf(p) - 10));
             });
         },
         "bytes free, its rows leave"},
        {"extra entry with another key for a live row",
         [&](jet::DatabaseImpl& db) {
             jet::TableImpl* t = other(db);
             const jet::RealIndex& ri = t->def().realIndexes.at(0);
             // Only Code is indexed, so Note can be null here. The key for 99 is attached to the
             // row whose Code is 2, which keeps its correct entry as well.
             std::vector<Value> row = {Value::integer(99), Value::null()};
             std::string key = jet::encodeIndexKey(t->def(), ri, row, db.format());
             jet::IndexPages io(db, ri.usageMap);
             jet::IndexTree(io, db.format(), t->def().tdefPage, ri.rootPage).insert(key, t->lookup(0, Value::integer(2)).at(0));
         },
         "has an extra entry for row"},
        {"distinct-key count below the keys held",
         [&](jet::DatabaseImpl& db) {
             jet::TableDef d = other(db)->def();
             // The tree still holds the five codes 0 to 4; only the recorded count is lowered.
             d.realIndexes.at(0).distinctKeys = 2;
             jet::writeTdefCounters(db.pager(), d, db.format());
         },
         "records 2 distinct keys but holds 5"},
        {"free space field of a definition page",
         [&](jet::DatabaseImpl& db) {
             uint32_t pg = kinds(db)->def().tdefPage;
             editPage(db, pg, [&](jet::PageBuf& p) {
                 jet::put16(&p[2], uint16_t(jet::get16(&p[2]) + 4));
             });
         },
         "of the definition of table 'Kinds' records"},
        {"moved row without the deleted flag on its data",
         [&](jet::DatabaseImpl& db) {
             jet::TableImpl* t = kinds(db);
             auto c = t->scan();
             // Stops at the second row, the one with a null Name. Filling that column with 40
             // letters, its full width, makes the row grow.
             while (c->next() && !c->values()[1].isNull()) {
             }
             std::vector<Value> row = c->values();
             row[1] = Value::text(std::string(40, 'm'));
             t->update(c->rowId(), row);
             std::vector<uint8_t> bytes;
             jet::RowId where = 0;
             // `where` receives the slot that really holds the data. It must differ from the row's
             // own id, or the update did not move the row and the case would test nothing.
             ASSERT_TRUE(t->rowBytes(c->rowId(), bytes, &where));
             ASSERT_NE(where, c->rowId());
             editPage(db, where >> 8, [&](jet::PageBuf& p) {
                 jet::setRowFlags(db.layout(), p, where & 0xFF, 0);
             });
         },
         "lacks the deleted flag"},
        {"memo free-space map beyond its page map",
         [&](jet::DatabaseImpl& db) {
             // Sets the free bit for a data page of Kinds, which is absent from the memo column's
             // own page map, so the two maps of that column disagree.
             db.setUsageBit(other(db)->def().lvMaps.at(0).free, kinds(db)->dataPages().at(0), true);
         },
         "that the column does not own"},
        {"two owners",
         [&](jet::DatabaseImpl& db) {
             // The index root page is now also listed in the memo column's owned map, so two
             // structures claim it.
             uint32_t pg = other(db)->def().realIndexes.at(0).rootPage;
             db.setUsageBit(other(db)->def().lvMaps.at(0).owned, pg, true);
         },
         "belongs to both"},
    };
    // Each case starts from its own copy of this file, so damage does not add up and each finding
    // has one cause.
    std::string pristine = dir + "/pristine.mdb";
    jettest::copyFile(file, dir, "pristine.mdb");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string f = jettest::copyFile(pristine, dir, std::string(c.name) + ".mdb");
        {
            auto db = jet::DatabaseImpl::openFile(f, {"pw", false});
            // Groups all writes of the case in one statement. The block then closes the database
            // before the tool opens the file in another process.
            jet::StatementScope s(*db);
            c.damage(*db);
            s.commit();
        }
        auto res = jet_({"--password", "pw", "check", f});
        EXPECT_EQ(res.exitCode, 1);
        EXPECT_NE(res.out.find(c.finding), std::string::npos) << res.out << res.err;
    }
}

}  // namespace

namespace {

// Access may record fewer distinct keys than an index holds in a table from which it deleted
// a column (its column count then stays above the columns left); such a table passes, and
// the same count in a table that never lost a column does not.
TEST_F(Tool, CheckAcceptsALowKeyCountOnlyWhereAColumnWasDeleted) {
    // Both cases record 2 distinct keys for the 5 held; only the column count differs, so it alone
    // must decide the exit code.
    struct Case {
        bool deletedColumn;
        int exitCode;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deletedColumn);
        std::string f = jettest::copyFile(file, dir, c.deletedColumn ? "lost.mdb" : "kept.mdb");
        {
            auto db = jet::DatabaseImpl::openFile(f, {"pw", false});
            jet::StatementScope s(*db);
            jet::TableDef d = db->findAnyTable("Other")->def();
            d.realIndexes.at(0).distinctKeys = 2;
            jet::writeTdefCounters(db->pager(), d, db->format());
            if (c.deletedColumn) {
                // Read after writeTdefCounters, so the copy already holds the lowered key count. A
                // copy taken earlier would put the old counters back when written.
                jet::PageBuf p = *db->pager().page(d.tdefPage);
                jet::put16(&p[0x29], uint16_t(d.maxColumns + 1));  // the next column number
                db->pager().write(d.tdefPage, p);
            }
            s.commit();
        }
        auto res = jet_({"--password", "pw", "check", f});
        EXPECT_EQ(res.exitCode, c.exitCode) << res.out << res.err;
    }
}

}  // namespace
