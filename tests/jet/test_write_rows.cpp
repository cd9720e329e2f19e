// Rows written by the engine read back the same through mdb-export and the npm witness,
// and the file stays sound (`jet check`) through inserts, updates and deletes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "engine.h"
#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

// Binary mode keeps each byte as it is on disk, so two results can be compared with == to show
// that a file did not change. A file that can't be opened yields an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The check runs in a separate process that sees only what is on disk, so each caller closes its
// Database before calling this.
void expectSound(const std::string& file, const std::string& pw = "") {
    auto r = jettest::run({jettest::jetTool(), "--password", pw, "check", file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Quotes and escapes a string in the form the witness is expected to print. Bytes of 0x80 and up
// pass through unchanged, so UTF-8 text stays readable. The loop variable has to be unsigned: as a
// signed char such a byte would be negative and land in the c < 0x20 branch.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            out += '\\';
            // The two strings run in parallel: '\n' is at index 2 of the search string, and index
            // 2 of "btnfr" is 'n'.
            out += "btnfr"[std::string("\b\t\n\f\r").find(char(c))];
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The file reads the same through the engine, mdb-export and the npm witness (row count and
// every text cell, as JSON "column":"value").
void expectSameAsWitnesses(const std::string& file, const std::string& table, const std::string& pw = "") {
    auto ours = jettest::run({jettest::jetTool(), "--password", pw, "export", file, table});
    // An ASSERT leaves only this helper; the test that called it runs on with its next statement.
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    auto mine = jettest::parseCsv(ours.out);
    if (jettest::haveCommand("mdb-export")) {
        EXPECT_EQ(jettest::compareCsv(jettest::mdbExport(file, table), mine), "");
    }
    // Without the witness or node the check ends here, having compared at most with mdb-export.
    if (jettest::witnessDir().empty() || !jettest::haveCommand("node")) return;
    auto lines = jettest::witnessDump(file, table, pw);
    // mine[0] is the CSV header, hence the extra line here and the row loop that starts at 1.
    ASSERT_EQ(lines.size() + 1, mine.size());
    auto db = jet::Database::open(file, {pw, true});
    const auto& cols = db->table(table).def().columns;
    std::string all;
    // The cells are searched in the joined dump, so the order in which the witness lists the rows
    // doesn't matter.
    for (const auto& l : lines) all += l + "\n";
    for (size_t r = 1; r < mine.size(); ++r)
        for (size_t c = 0; c < cols.size() && c < mine[r].size(); ++c) {
            // Only text is compared, since numbers and dates may be formatted differently by each
            // reader. Empty cells are skipped, so a null that exports as nothing is not looked for
            // as "".
            if ((cols[c].type != jet::Type::Text && cols[c].type != jet::Type::Memo) || mine[r][c].empty()) continue;
            std::string cell = jsonString(cols[c].name) + ":" + jsonString(mine[r][c]);
            EXPECT_NE(all.find(cell), std::string::npos) << table << " row " << r << " " << cell.substr(0, 80);
        }
}

// The column order is a contract: member() fills the values by position, and the tests reach into
// them by number (1 mNo, 2 mName, 3 AreaId, 4 Note, 9 Photo). A column added in the middle shifts
// them all.
jet::TableSpec membersSpec() {
    jet::TableSpec t;
    t.name = "Members";
    jet::ColumnSpec id{"Id", jet::Type::Long};
    id.autoNumber = true;
    t.columns = {id,
                 {"mNo", jet::Type::Text, 20},
                 {"mName", jet::Type::Text, 50},
                 {"AreaId", jet::Type::Long},
                 {"Note", jet::Type::Memo},
                 {"Joined", jet::Type::DateTime},
                 {"Active", jet::Type::Bool},
                 {"Balance", jet::Type::Money},
                 {"Score", jet::Type::Double},
                 {"Photo", jet::Type::OLE}};
    jet::IndexSpec pk{"PrimaryKey", {"Id"}, true, true};
    // The last flag makes the index unique. mNo has it, which the duplicate case in
    // RefusedWritesChangeNothing relies on; AreaId lacks it, because member() repeats its values.
    jet::IndexSpec no{"mNo", {"mNo"}, false, true};
    jet::IndexSpec area{"AreaId", {"AreaId"}, false, false};
    t.indexes = {pk, no, area};
    return t;
}

// The length counts characters, each of them three bytes in UTF-8. The text always starts at the
// same character, so a shorter result is a prefix of every longer one and expected values can be
// rebuilt from the length alone.
std::string chineseText(size_t chars) {
    const std::string pool[] = {"会", "员", "短", "信", "群", "发", "测", "试", "中", "文"};
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += pool[i % 10];
    return s;
}

// Builds a row from i alone, so the same call gives the expected values later. Id stays null for
// the engine to number, and an empty note becomes null, not an empty string. For i = 7 the row has
// "M1007", "王小明", AreaId 7, Score 0.875 and no Photo. Two rows with the same i collide in the
// unique mNo index.
std::vector<Value> member(int i, const std::string& note) {
    std::string no = "M" + std::to_string(1000 + i);
    return {Value::null(),
            Value::text(no),
            Value::text(i % 7 == 0 ? "王小明" : "李" + std::to_string(i) + "号"),
            i % 5 == 0 ? Value::null() : Value::integer(i % 9),
            note.empty() ? Value::null() : Value::text(note),
            Value::dateTime(45000 + i + (i % 24) / 24.0),
            Value::boolean(i % 2),
            Value::money(i * 12345),
            Value::real(i / 8.0),
            i % 3 == 0 ? Value::binary(std::string(size_t(i * 40), char(i))) : Value::null()};
}

// Gives each test its own file with an empty Members table. Tests open it themselves, since
// several of them need to close and reopen it or compare its bytes while no Database is open.
class WriteRows : public ::testing::Test {
protected:
    void SetUp() override {
        dir = jettest::scratchDir();
        file = dir + "/members.mdb";
        jet::Database::create(file, "", {membersSpec()});
    }
    std::string dir, file;
};

TEST_F(WriteRows, InsertUpdateDeleteReadBackEverywhere) {
    // What the table should hold, by row id. Each change to a row is made here as well, so the two
    // can be compared at the end.
    std::map<jet::RowId, std::vector<Value>> model;
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("Members");
        for (int i = 0; i < 120; ++i) {
            // inline, one LVAL row, and chained memo values (longer than a page)
            std::string note = i % 4 == 0 ? "" : i % 4 == 1 ? "短备注" : i % 4 == 2 ? chineseText(1500) : chineseText(6000);
            model[t.insert(member(i, note))] = member(i, note);
        }
        // AutoNumber handed out 1..120, kept in the row.
        std::vector<Value> row;
        ASSERT_TRUE(t.read(model.begin()->first, row));
        EXPECT_EQ(row[0].i, 1);
        EXPECT_EQ(t.def().lastAutoNumber, 120u);

        int n = 0;
        for (auto& [id, values] : model) {
            ++n;
            // n starts at 1, so the rows fall into three groups: 3, 6, 9... grow, 1, 4, 7...
            // shrink, and 2, 5, 8... are written back with the values they had. values is a
            // reference, so these edits change the model too.
            if (n % 3 == 0) {  // grow: longer name and memo, forces rows to move
                values[2] = Value::text(chineseText(50));
                values[4] = Value::text(chineseText(3000 + size_t(n)));
                values[9] = Value::binary(std::string(300, 'x'));
            } else if (n % 3 == 1) {  // shrink and clear
                values[2] = Value::text("赵");
                values[4] = Value::null();
                values[3] = Value::null();
            }
            // The id must stay valid even when the row moves to another page: the removals and
            // reads below still use the ids that insert returned.
            t.update(id, values);
        }
        n = 0;
        for (auto it = model.begin(); it != model.end();) {
            // Removes every fourth row, 30 of 120. erase() returns the next iterator; stepping the
            // erased one would be undefined.
            if (++n % 4 == 0) {
                t.remove(it->first);
                it = model.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(t.def().rowCount, model.size());
        for (const auto& [id, values] : model) {
            ASSERT_TRUE(t.read(id, row)) << id;
            for (size_t c = 0; c < values.size(); ++c) {
                // The model holds null for Id, while the stored row has the number the engine gave
                // it.
                if (c == 0) continue;
                EXPECT_EQ(row[c].isNull(), values[c].isNull()) << id << " column " << c;
                // Other kinds are compared here only for being null or not; their values are left
                // to the comparison with mdb-export.
                if (values[c].kind == Value::Kind::Text || values[c].kind == Value::Kind::Binary) {
                    EXPECT_EQ(row[c].s, values[c].s) << id << " column " << c;
                }
            }
        }
    }
    expectSameAsWitnesses(file, "Members");
    expectSound(file);
    // The npm witness sees the long Chinese memo intact.
    if (!jettest::witnessDir().empty()) {
        std::string all;
        for (const auto& l : jettest::witnessDump(file, "Members")) all += l + "\n";
        // The row with n = 3 got 3003 characters and survives the removal, as 3 is no multiple of
        // four.
        EXPECT_NE(all.find(chineseText(3000 + 3)), std::string::npos);
        EXPECT_NE(all.find("王小明"), std::string::npos);
    }
}

TEST_F(WriteRows, RefusedWritesChangeNothing) {
    std::string before;
    {
        auto db = jet::Database::open(file);
        db->table("Members").insert(member(1, "x"));
    }
    before = readAll(file);
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("Members");
    struct Case {
        const char* what;
        std::vector<Value> row;
        jet::Errc code;
        jet::Cause cause;  // what a program tells its user
    };
    auto dupNo = member(2, "y");
    dupNo[1] = Value::text("m1001");  // unique index ignores case
    auto tooLong = member(3, "");
    tooLong[1] = Value::text(std::string(21, 'a'));
    auto notNumber = member(4, "");
    notNumber[3] = Value::text("abc");
    auto badKey = member(5, "");
    badKey[1] = Value::text("会员");  // no exact Access key for these characters
    const Case cases[] = {{"duplicate", dupNo, jet::Errc::Constraint, jet::Cause::Duplicate},
                          {"too long", tooLong, jet::Errc::Constraint, jet::Cause::TooLong},
                          {"not a number", notNumber, jet::Errc::Constraint, jet::Cause::Other},
                          {"unencodable key", badKey, jet::Errc::Unencodable, jet::Cause::Other}};
    for (const auto& c : cases) {
        try {
            t.insert(c.row);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
            EXPECT_EQ(e.cause(), c.cause) << c.what << ": " << e.what();
        }
    }
    EXPECT_EQ(readAll(file), before);
    EXPECT_EQ(t.def().rowCount, 1u);
    // A later good insert still works and continues the AutoNumber sequence.
    jet::RowId id = t.insert(member(6, ""));
    std::vector<Value> row;
    ASSERT_TRUE(t.read(id, row));
    EXPECT_EQ(row[0].i, 2);
    db.reset();
    expectSound(file);
}

TEST_F(WriteRows, TransactionRollbackAndCommit) {
    std::string before = readAll(file);
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("Members");
        db->begin();
        for (int i = 0; i < 50; ++i) t.insert(member(i, chineseText(2000)));
        db->rollback();
        // The rollback has to restore the definition held in memory as well as the pages, hence
        // the checks on the same Table object before closing.
        EXPECT_EQ(t.def().rowCount, 0u);
        EXPECT_FALSE(t.scan()->next());
    }
    // Byte equality also rules out growth: pages added for the 50 long memos must not remain in
    // the file.
    EXPECT_EQ(readAll(file), before);
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("Members");
        db->begin();
        // i = 3 is among these rows, so the insert refused below collides with a row that is not
        // yet committed.
        for (int i = 0; i < 50; ++i) t.insert(member(i, ""));
        // a refused statement inside the transaction leaves the others in place
        EXPECT_THROW(t.insert(member(3, "")), jet::Error);
        db->commit();
    }
    auto db = jet::Database::open(file, {"", true});
    EXPECT_EQ(db->table("Members").def().rowCount, 50u);
    db.reset();
    expectSound(file);
    expectSameAsWitnesses(file, "Members");
}

// A long-value row given back leaves its slot before the rows after it on its page. Readers
// that take a row's end from the previous slot's offset word without masking its flags (npm's
// mdb-reader among them) read such a row up to the page's end, and drop a chained memo's
// last chunk that sits there: each way of giving a row back must leave the rest whole.
TEST_F(WriteRows, LongValuesAfterAGivenBackRowReadWhole) {
    struct Case {
        const char* what;
        std::function<void(jet::Table&, jet::RowId)> giveBack;
    };
    const Case cases[] = {
        {"row deleted", [](jet::Table& t, jet::RowId id) { t.remove(id); }},
        {"memo cleared", [](jet::Table& t, jet::RowId id) { t.update(id, member(1, "")); }},
        {"memo moved to a chain", [](jet::Table& t, jet::RowId id) { t.update(id, member(1, chineseText(4000))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file.c_str());
        jet::Database::create(file, "", {membersSpec()});
        {
            auto db = jet::Database::open(file);
            jet::Table& t = db->table("Members");
            // One row's memo on a long-value page, then chained memos whose last chunks share it.
            const jet::RowId first = t.insert(member(1, chineseText(600)));
            for (int i = 2; i < 5; ++i) t.insert(member(i, chineseText(2500 + size_t(i))));
            c.giveBack(t, first);
            t.insert(member(9, chineseText(700)));
        }
        expectSameAsWitnesses(file, "Members");
        expectSound(file);
    }
}

TEST_F(WriteRows, LookupUsesIndexOrScan) {
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("Members");
    // Keeps the row id for each i, so a lookup can be checked for the exact row and not just for a
    // count.
    std::map<int, jet::RowId> ids;
    for (int i = 0; i < 40; ++i) ids[i] = t.insert(member(i, ""));
    int no = t.def().columnIndex("mNo"), area = t.def().columnIndex("AreaId"), name = t.def().columnIndex("mName");
    EXPECT_EQ(t.lookup(no, Value::text("M1007")), std::vector<jet::RowId>{ids[7]});
    EXPECT_EQ(t.lookup(no, Value::text("m1007")), std::vector<jet::RowId>{ids[7]});
    EXPECT_TRUE(t.lookup(no, Value::text("nobody")).empty());
    // The matches are i = 4, 13, 22 and 31.
    EXPECT_EQ(t.lookup(area, Value::integer(4)).size(), 4u);  // i % 9 == 4, i % 5 != 0
    // The name belongs to multiples of seven: 0, 7, 14, 21, 28 and 35.
    EXPECT_EQ(t.lookup(name, Value::text("王小明")).size(), 6u);  // no index: scan
    // A value that can't be converted to the column's type matches nothing; insert refuses the
    // same kind of value with an error.
    EXPECT_TRUE(t.lookup(area, Value::text("not a number")).empty());
}

TEST_F(WriteRows, ManyPagesGrowTheMaps) {
    // Enough long values to push the file past the 512 pages the first page maps describe.
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("Members");
        db->begin();
        // At two bytes a character, 1800 characters take 3600 bytes, most of a 4096-byte page.
        // Each row thus needs about a page for its memo, and 700 of them go well past 512.
        for (int i = 0; i < 700; ++i) t.insert(member(i, chineseText(1800)));
        db->commit();
        // Removes 100 of the 700 rows, each as a statement of its own, so pages are also given up
        // after the maps have grown.
        for (int i = 0; i < 700; i += 7) {
            auto found = t.lookup(t.def().columnIndex("mNo"), Value::text("M" + std::to_string(1000 + i)));
            ASSERT_EQ(found.size(), 1u);
            t.remove(found[0]);
        }
    }
    expectSound(file);
    expectSameAsWitnesses(file, "Members");
}

TEST(WriteFixtureCopies, IndexedTablesStayConsistent) {
    if (jettest::fixturesDir().empty()) GTEST_SKIP();
    std::string dir = jettest::scratchDir();
    for (const char* name : {"jet4-indexes.mdb", "jet4-compound-index.mdb", "jet4-sample.mdb"}) {
        SCOPED_TRACE(name);
        std::string file = jettest::copyFile(jettest::fixturePath(name), dir);
        {
            auto db = jet::Database::open(file);
            jet::GroupedSync grouped(*db);  // statements stay single; only disk syncs are shared
            for (const auto& tn : db->tableNames()) {
                jet::Table& t = db->table(tn);
                std::vector<std::pair<jet::RowId, std::vector<Value>>> rows;
                // The rows are copied out first, so no scan is running while the table changes,
                // and they serve as templates for the inserts.
                for (auto c = t.scan(); c->next();) rows.emplace_back(c->rowId(), c->values());
                if (rows.empty()) continue;
                // New rows: copies of existing ones with fresh values in key columns (those
                // that refer to another table through an enforced relationship keep theirs).
                std::vector<bool> refers(t.def().columns.size());
                // Marks each column that belongs to a reference to another table; a made-up value
                // there would break the relationship and the insert would be refused.
                for (const auto& l : dynamic_cast<jet::TableImpl&>(t).rules()->refers)
                    for (size_t c : l.columns) refers[c] = true;
                // One counter serves all columns and rows of the table, so new values differ from
                // each other without knowing which columns are unique.
                int64_t next = 100000;
                for (int k = 0; k < 300; ++k) {
                    std::vector<Value> v = rows[size_t(k) % rows.size()].second;
                    for (size_t c = 0; c < v.size(); ++c) {
                        const auto& col = t.def().columns[c];
                        if (refers[c]) continue;
                        // The remainder keeps the value below 30000, within a 16-bit Int column.
                        // The counter starts at 100000, so the first number is 10000; values
                        // repeat only after 30000 steps.
                        if (col.type == jet::Type::Long || col.type == jet::Type::Int) v[c] = Value::integer(next++ % 30000);
                        if (col.type == jet::Type::Text) v[c] = Value::text("n" + std::to_string(next++));
                    }
                    t.insert(v);
                }
                // Update the first row in place and grown, delete the second.
                std::vector<Value> v = rows[0].second;
                for (size_t c = 0; c < v.size(); ++c)
                    if (t.def().columns[c].type == jet::Type::Text) {
                        // length is taken as bytes at two per character, so a length of 100 gives
                        // 50 characters and fills the column.
                        v[c] = Value::text(std::string(t.def().columns[c].length / 2, 'w'));
                    }
                t.update(rows[0].first, v);
                if (rows.size() > 1) t.remove(rows[1].first);
            }
        }
        expectSound(file);
        auto db = jet::Database::open(file, {"", true});
        for (const auto& tn : db->tableNames()) expectSameAsWitnesses(file, tn);
    }
}

}  // namespace

namespace {

TEST(WriteReuse, DeletedRowsMakeRoomForNewOnes) {
    std::string dir = jettest::scratchDir();
    std::string file = dir + "/reuse.mdb";
    jet::Database::create(file, "", {membersSpec()});
    // Inserts the same 400 rows each time, with the same mNo values. It therefore works only on an
    // empty table: one row left by clear would make the unique index refuse its copy.
    auto fill = [&](jet::Database& db) {
        jet::Table& t = db.table("Members");
        db.begin();
        for (int i = 0; i < 400; ++i) t.insert(member(i, i % 2 ? chineseText(1200) : "备注"));
        db.commit();
    };
    // Collects the ids before removing anything, so the scan doesn't run over rows that are being
    // deleted.
    auto clear = [&](jet::Database& db) {
        jet::Table& t = db.table("Members");
        std::vector<jet::RowId> ids;
        for (auto c = t.scan(); c->next();) ids.push_back(c->rowId());
        db.begin();
        for (auto id : ids) t.remove(id);
        db.commit();
    };
    uint32_t pagesAfterFirst = 0;
    {
        auto db = jet::Database::open(file);
        fill(*db);
        // The size after one fill is the yardstick for the later rounds.
        pagesAfterFirst = dynamic_cast<jet::DatabaseImpl&>(*db).pager().pageCount();
        for (int round = 0; round < 4; ++round) {
            clear(*db);
            fill(*db);
        }
        // Four more rounds fit (nearly) in the pages of the first.
        EXPECT_LT(dynamic_cast<jet::DatabaseImpl&>(*db).pager().pageCount(), pagesAfterFirst + pagesAfterFirst / 5);
    }
    expectSound(file);
    expectSameAsWitnesses(file, "Members");
}

// A row that keeps growing moves again and again; the slots it leaves are room for the next
// moves, so the file stays near the size of the rows it holds.
TEST(WriteReuse, RowsMovedAgainGiveBackTheirOldSlots) {
    std::string file = jettest::scratchDir() + "/moves.mdb";
    // Without indexes, only the moved rows themselves can make the file grow.
    jet::TableSpec spec{"T", {{"Id", jet::Type::Long}, {"Name", jet::Type::Text, 255}}, {}};
    jet::Database::create(file, "", {spec});
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("T");
        std::vector<jet::RowId> ids;
        for (int i = 0; i < 200; ++i) ids.push_back(t.insert({Value::integer(i), Value::text("a")}));
        // 25 rounds, each making every row ten characters longer. The updates go through all 200
        // rows before the next round, so neighbours grow together and pages keep running out of
        // room.
        for (size_t len = 10; len <= 250; len += 10)
            for (int i = 0; i < 200; ++i) t.update(ids[size_t(i)], {Value::integer(i), Value::text(std::string(len, 'b'))});
        // 200 rows of about 260 bytes fill some 15 pages; never reusing the old slots takes 130.
        EXPECT_LT(dynamic_cast<jet::DatabaseImpl&>(*db).pager().pageCount(), 60u);
    }
    expectSound(file);
    expectSameAsWitnesses(file, "T");
}

}  // namespace

namespace {

// Access wrote keys for characters the engine has no weights for: such rows can still be
// deleted and have their other columns changed; a new key of that kind is refused.
TEST(WriteFixtureCopies, RowsWithKeysTheEngineCannotCompute) {
    std::string src = jettest::fixturePath("jet4-unicode-compression.mdb");
    if (src.empty()) GTEST_SKIP();
    std::string file = jettest::copyFile(src, jettest::scratchDir());
    {
        auto db = jet::Database::open(file);
        jet::Table& t = db->table("Table");
        int text = t.def().columnIndex("Unicode"), id = t.def().columnIndex("ID");
        std::map<std::string, jet::RowId> byText;
        // Finds rows by their text from a scan, which needs no index key for it; a lookup would
        // have to compute one.
        for (auto c = t.scan(); c->next();) byText[c->values()[size_t(text)].s] = c->rowId();
        // Both texts must be present: operator[] below would otherwise add an entry with a default
        // row id and the test would work on the wrong row.
        ASSERT_TRUE(byText.count("Мир") && byText.count("漢字仮名交じり文"));

        t.remove(byText["Мир"]);
        std::vector<Value> row;
        ASSERT_TRUE(t.read(byText["漢字仮名交じり文"], row));
        row[size_t(id)] = Value::integer(50);  // the primary key changes, the text key stays
        t.update(byText["漢字仮名交じり文"], row);
        // row still carries ID 50 from the update above, so the text is the only column that
        // changes and the only reason to refuse.
        row[size_t(text)] = Value::text("漢字");
        try {
            t.update(byText["漢字仮名交じり文"], row);
            ADD_FAILURE() << "a key the engine cannot compute was written";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), jet::Errc::Unencodable);
        }
        // The refused update must leave the earlier one in place: the row is still found once by
        // its new primary key.
        EXPECT_EQ(t.lookup(id, Value::integer(50)).size(), 1u);
    }
    expectSound(file);
    expectSameAsWitnesses(file, "Table");
}

}  // namespace
