// Databases made by Database::create and filled through the engine, read back by Debian's
// mdbtools, by the npm mdb-reader witness and by the engine itself; tables added to files
// written by Access and by Jet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "check.h"
#include "create.h"
#include "engine.h"
#include "tdefbuild.h"
#include "testutil.h"

using namespace jet;

namespace {

// Contains characters outside ASCII, so the tests also cover how such passwords are encoded.
const char* const kPassword = "s3cret-密码";

// The flag set here also steers values(), which passes null for an AutoNumber column.
ColumnSpec column(const std::string& name, Type t, uint16_t length = 0, bool autoNumber = false) {
    ColumnSpec c = columnSpec(name, t, length);
    c.autoNumber = autoNumber;
    return c;
}

// One value with what each reader is expected to show for it.
struct Cell {
    Value v;
    std::string csv;   // mdb-export field (NULL and empty text both show as nothing)
    std::string json;  // the witness's JSON for the value
};

// NULL shows as an empty CSV field but as null in JSON, so only the witness can tell it from empty
// text.
Cell null() { return {Value::null(), "", "null"}; }
// The text goes between the JSON quotes without escaping, so samples must not contain quotes,
// backslashes or control characters.
Cell text(const std::string& s) { return {Value::text(s), s, "\"" + s + "\""}; }
Cell number(int64_t n) { return {Value::integer(n), std::to_string(n), std::to_string(n)}; }
// mdb-export prints 1 and 0 where the witness prints true and false.
Cell flag(bool b) { return {Value::boolean(b), b ? "1" : "0", b ? "true" : "false"}; }

struct Sample {
    TableSpec spec;
    // Each row has one cell for each column of spec, in the same order, because the helpers below
    // pair them by position.
    std::vector<std::vector<Cell>> rows;  // AutoNumber cells hold the number expected
};

// Grows past 9000 bytes, more than two pages of 4096. The running number makes each piece
// different, so a lost, repeated or swapped part changes the text.
std::string longMemo() {
    std::string s;
    for (int k = 0; s.size() < 9000; ++k) s += "第" + std::to_string(k) + "行 memo text; ";
    return s;
}

Sample kinds() {
    Sample s;
    s.spec = {"Kinds",
              {column("Id", Type::Long, 0, true), column("Name", Type::Text, 50), column("Flag", Type::Bool),
               column("Small", Type::Int), column("Tiny", Type::Byte), column("Price", Type::Money),
               column("Ratio", Type::Float), column("Amount", Type::Double), column("When", Type::DateTime),
               column("Raw", Type::Binary, 16), column("Note", Type::Memo)},
              {{"PrimaryKey", {"Id"}, true, true}}};
    const std::string memo = longMemo();
    // Money is held in ten-thousandths: 123400 is 12.3400 and -5 is -0.0005. Dates count days from
    // 1899-12-30 with the time as a fraction: 45351 is 2024-02-29, and 0.573032407 of a day is
    // 49510 seconds, or 13:45:10. The second row is null wherever it can be, but its Flag is false
    // because a Bool column has no null. 200 in Tiny needs an unsigned byte, and 32767 is the
    // largest value Small can hold.
    s.rows = {
        {number(1), text("张三丰 ä"), flag(true), number(-5), number(200),
         {Value::money(123400), "12.3400", "\"12.3400\""}, {Value::real(0.5), "0.5", "0.5"},
         {Value::real(3.25), "3.25", "3.25"},
         {Value::dateTime(45351.573032407404), "2024-02-29 13:45:10", "{\"date\":\"2024-02-29T13:45:10.000Z\"}"},
         {Value::binary("\x01\x02\xff"), "0102FF", "{\"hex\":\"0102ff\"}"}, text(memo)},
        {number(2), null(), flag(false), null(), null(), null(), null(), null(), null(), null(), null()},
        {number(3), text("only ascii"), flag(false), number(32767), number(0),
         {Value::money(-5), "-0.0005", "\"-0.0005\""}, {Value::real(-2), "-2", "-2"},
         {Value::real(1e10), "10000000000", "10000000000"},
         {Value::dateTime(36526.0), "2000-01-01 00:00:00", "{\"date\":\"2000-01-01T00:00:00.000Z\"}"},
         null(), text("短备注")},
    };
    return s;
}

// Enough members for several data pages and index splits; every fifth unclassified.
Sample members() {
    Sample s;
    s.spec = {"Members",
              {column("mNo", Type::Text, 20), column("mName", Type::Text, 50), column("mTel", Type::Text, 20),
               column("AreaId", Type::Long)},
              {{"AreaId", {"AreaId"}, false, false}}};
    for (int n = 0; n < 600; ++n) {
        // Starting at 100000 keeps all numbers at six digits, so the texts of a column have equal
        // length.
        std::string no = std::to_string(100000 + n);
        // Multiples of five get no category and the others n % 7: member 11 goes to 4, member 25
        // to none although 25 % 7 is also 4.
        s.rows.push_back({text("M" + no), text("会员" + no + "号"), text("139" + no + "00"),
                          n % 5 == 0 ? null() : number(n % 7)});
    }
    return s;
}

// An AutoNumber cell holds the number expected, not one to insert. The engine gets null and
// assigns its own, so the expectation holds only for a new table filled in row order.
std::vector<Value> values(const std::vector<Cell>& row, const TableSpec& spec) {
    std::vector<Value> v;
    for (size_t k = 0; k < row.size(); ++k) v.push_back(spec.columns[k].autoNumber ? Value::null() : row[k].v);
    return v;
}

// Opens the database itself and closes it on return, so what the tests read afterwards comes from
// the file and not from the state of the writer.
void fill(const std::string& path, const std::vector<Sample>& samples) {
    OpenOptions o;
    o.password = kPassword;
    auto db = Database::open(path, o);
    for (const Sample& s : samples)
        for (const auto& row : s.rows) db->table(s.spec.name).insert(values(row, s.spec));
}

std::string makeSampleDatabase(const std::vector<Sample>& samples) {
    std::string path = jettest::scratchDir() + "/sample.mdb";
    std::vector<TableSpec> specs;
    for (const Sample& s : samples) specs.push_back(s.spec);
    // The tables are created before fill() opens the file, because fill() looks each one up by
    // name.
    Database::create(path, kPassword, specs);
    fill(path, samples);
    return path;
}

// Empty lines are dropped and a last line without a newline still counts: "a\n\nb" gives a and b.
std::set<std::string> lineSet(const std::string& text) {
    std::set<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void expectSameValue(const Value& want, const Value& got, const std::string& where) {
    // A fatal assertion in a helper returns only from the helper. The fields below mean little
    // when the kinds differ, but the caller goes on with the next cell.
    ASSERT_EQ(int(got.kind), int(want.kind)) << where;
    EXPECT_EQ(got.i, want.i) << where;
    EXPECT_EQ(got.s, want.s) << where;
    if (want.kind == Value::Kind::DateTime)
        EXPECT_NEAR(got.d, want.d, 1e-9) << where;
    else
        EXPECT_EQ(got.d, want.d) << where;
}

void expectEngineReads(Database& db, const Sample& s) {
    Table& t = db.table(s.spec.name);
    // The stored row count is compared here and the number of rows actually scanned at the end, so
    // the two cannot drift apart unseen.
    EXPECT_EQ(t.def().rowCount, s.rows.size());
    std::unique_ptr<Cursor> c = t.scan();
    size_t r = 0;
    while (c->next()) {
        // Stops when the table returns more rows than the sample has, before rows[r] is read. Too
        // few rows are caught after the loop.
        ASSERT_LT(r, s.rows.size());
        for (size_t k = 0; k < s.rows[r].size(); ++k) {
            Value want = s.rows[r][k].v;
            // A Float column keeps single precision, so the expected value is rounded the same
            // way. Without this a sample such as 0.1 would not compare equal.
            if (s.spec.columns[k].type == Type::Float && !want.isNull()) want = Value::real(float(want.d));
            if (s.spec.columns[k].autoNumber) want = Value::integer(s.rows[r][k].v.i);
            expectSameValue(want, c->values()[k], s.spec.name + " row " + std::to_string(r) + " " + s.spec.columns[k].name);
        }
        ++r;
    }
    EXPECT_EQ(r, s.rows.size());
}

// Builds the witness's output as exact text: no spaces, and the members in column order, as in
// {"mNo":"M100000", and so on. Even a difference in formatting counts as a mismatch.
std::vector<std::string> expectedJson(const Sample& s) {
    std::vector<std::string> out;
    for (const auto& row : s.rows) {
        std::string line = "{";
        for (size_t k = 0; k < row.size(); ++k)
            line += (k ? ",\"" : "\"") + s.spec.columns[k].name + "\":" + row[k].json;
        out.push_back(line + "}");
    }
    return out;
}

std::vector<std::vector<std::string>> expectedCsv(const Sample& s) {
    // Starts with one empty row, which takes the column names, since an export begins with a
    // header line.
    std::vector<std::vector<std::string>> out(1);
    for (const ColumnSpec& c : s.spec.columns) out[0].push_back(c.name);
    for (const auto& row : s.rows) {
        out.emplace_back();
        for (const Cell& c : row) out.back().push_back(c.csv);
    }
    return out;
}

// Opens the file anew and read-only, so the check sees what is on disk and cannot alter it.
std::vector<std::string> checkFile(const std::string& path, const std::string& password) {
    OpenOptions o;
    o.password = password;
    o.readOnly = true;
    auto db = Database::open(path, o);
    return checkDatabase(*db);
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

// mdb-export stands for the whole package: when it is found, the tests also run mdb-tables,
// mdb-count and mdb-schema.
bool haveMdbTools() { return jettest::haveCommand("mdb-export"); }

}  // namespace

TEST(CreateTables, EngineReadsBackWhatItWrote) {
    std::vector<Sample> samples = {kinds(), members()};
    std::string path = makeSampleDatabase(samples);
    OpenOptions o;
    o.password = kPassword;
    auto db = Database::open(path, o);
    // Compared as a vector, so tables must be listed in the order in which they were created.
    EXPECT_EQ(db->tableNames(), (std::vector<std::string>{"Kinds", "Members"}));
    for (const Sample& s : samples) expectEngineReads(*db, s);
    // The secondary index finds exactly the rows of one category.
    Table& m = db->table("Members");
    std::vector<RowId> ids = m.lookup(3, Value::integer(4));
    size_t want = 0;
    // Unclassified rows are left out before the number is compared. 86 members have n % 7 equal to
    // 4, and 17 of them are multiples of five, which leaves 69.
    for (const auto& row : samples[1].rows) want += !row[3].v.isNull() && row[3].v.i == 4;
    EXPECT_EQ(ids.size(), want);
    EXPECT_EQ(joined(checkDatabase(*db)), "");
}

TEST(CreateTables, MdbToolsReadTheFile) {
    if (!haveMdbTools()) GTEST_SKIP() << "mdbtools absent";
    std::vector<Sample> samples = {kinds(), members()};
    std::string path = makeSampleDatabase(samples);

    jettest::CommandResult tables = jettest::run({"mdb-tables", "-1", path});
    // mdbtools must list the user tables only. A system table showing up here would mean wrong
    // type or flags in its catalog row.
    EXPECT_EQ(lineSet(tables.out), (std::set<std::string>{"Kinds", "Members"}));
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.spec.name);
        EXPECT_EQ(jettest::run({"mdb-count", path, s.spec.name}).out, std::to_string(s.rows.size()) + "\n");
        EXPECT_EQ(jettest::compareCsv(expectedCsv(s), jettest::mdbExport(path, s.spec.name)), "");
    }
    // The declared types as Access would show them.
    std::string schema = jettest::run({"mdb-schema", "-T", "Kinds", path, "access"}).out;
    // The size of a Text column is shown in characters, so Name must read 50 although its
    // definition holds 100 bytes.
    const char* const declared[] = {"[Id]\t\t\tLong Integer", "[Name]\t\t\tText (50)", "[Flag]\t\t\tBoolean",
                                    "[Small]\t\t\tInteger", "[Tiny]\t\t\tByte", "[Price]\t\t\tCurrency",
                                    "[Ratio]\t\t\tSingle", "[Amount]\t\t\tDouble", "[When]\t\t\tDateTime",
                                    "[Raw]\t\t\tBinary", "[Note]\t\t\tMemo/Hyperlink"};
    for (const char* d : declared) EXPECT_NE(schema.find(d), std::string::npos) << d << "\n" << schema;
    std::string indexes = jettest::run({"mdb-schema", "--indexes", "-T", "Kinds", path, "postgres"}).out;
    EXPECT_NE(indexes.find("PRIMARY KEY"), std::string::npos) << indexes;
}

TEST(CreateTables, WitnessReadsTheFile) {
    if (jettest::witnessDir().empty()) GTEST_SKIP() << "witness absent";
    std::vector<Sample> samples = {kinds(), members()};
    std::string path = makeSampleDatabase(samples);
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.spec.name);
        std::vector<std::string> got = jettest::witnessDump(path, s.spec.name, kPassword);
        std::vector<std::string> want = expectedJson(s);
        // The row comparison below indexes both vectors, so their sizes have to agree first.
        ASSERT_EQ(got.size(), want.size());
        for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(got[r], want[r]) << "row " << r;
    }
}

TEST(CreateTables, PasswordGuardsTheFile) {
    std::string path = jettest::scratchDir() + "/pw.mdb";
    Database::create(path, kPassword, {kinds().spec});
    // Refused are the empty password, one that lacks the last character, one with its letters in
    // upper case and one with a space added, so nothing may be cut off, folded or trimmed.
    jettest::expectPasswordsRefused(path, {"", "s3cret-密", "S3CRET-密码", "s3cret-密码 "});
    EXPECT_EQ(joined(checkFile(path, kPassword)), "");
    // The jet command checks it too.
    jettest::CommandResult r = jettest::run({jettest::jetTool(), "--password", kPassword, "check", path});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A table definition longer than one page.
TableSpec wide() {
    // With Id this makes 151 columns. The long names, not the data, are what fills the definition
    // pages.
    TableSpec s{"Wide", {autoNumberSpec("Id")}, {primaryKeySpec("Id")}};
    for (int k = 0; k < 150; ++k) s.columns.push_back(column("Column with a long name " + std::to_string(k), Type::Text, 10));
    return s;
}

TEST(CreateTables, EmptyTablesAndNoTables) {
    std::string dir = jettest::scratchDir();
    // A database without user tables has to pass the check as well.
    Database::create(dir + "/none.mdb", "", {});
    Database::create(dir + "/empty.mdb", "", {kinds().spec, members().spec, wide()});
    for (const char* name : {"/none.mdb", "/empty.mdb"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(joined(checkFile(dir + name, "")), "");
    }
    // Opened with default options, which is enough because the file was created with an empty
    // password.
    auto db = Database::open(dir + "/empty.mdb");
    EXPECT_EQ(db->table("Kinds").def().rowCount, 0u);
    Table& w = db->table("Wide");
    ASSERT_EQ(w.def().columns.size(), 151u);
    // Each Text column gets a value, so the row itself is wide too. Column 0 is the AutoNumber and
    // is set to null for the engine to fill.
    std::vector<Value> row(151, Value::text("宽表"));
    row[0] = Value::null();
    w.insert(row);
    EXPECT_EQ(joined(checkDatabase(*db)), "");
    if (haveMdbTools()) {
        std::string schema = jettest::run({"mdb-schema", "-T", "Wide", dir + "/empty.mdb", "access"}).out;
        // The last column's name can appear only if the reader followed the definition to its end,
        // beyond the first page.
        EXPECT_NE(schema.find("[Column with a long name 149]"), std::string::npos);
    }
    if (haveMdbTools()) {
        EXPECT_EQ(jettest::run({"mdb-count", dir + "/empty.mdb", "Members"}).out, "0\n");
    }
}

TEST(CreateTables, RefusalsLeaveNoFileBehind) {
    std::string dir = jettest::scratchDir();
    TableSpec chinese = kinds().spec;
    chinese.name = "会员";  // the catalog index cannot hold this name's key
    TableSpec bad = kinds().spec;
    // 300 characters is more than a Text column can hold.
    bad.columns[1].length = 300;
    // The cases are a bad column, two tables of one name, and a valid table followed by one that
    // cannot be stored. In the last one the failure must also undo the table before it.
    const std::vector<std::pair<std::vector<TableSpec>, Errc>> cases = {
        {{bad}, Errc::Constraint},
        {{kinds().spec, kinds().spec}, Errc::Constraint},
        {{kinds().spec, chinese}, Errc::Unencodable},
    };
    for (const auto& [specs, code] : cases) {
        std::string path = dir + "/refused.mdb";
        try {
            Database::create(path, "", specs);
            ADD_FAILURE() << "created";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), code) << e.what();
        }
        // Looks for the journal and lock files too. All cases share one path, so anything left by
        // one would also get in the way of the next.
        for (const std::string& f : {path, path + "-journal", path + "-lock", path + "-lock-pending"}) {
            struct stat st;
            EXPECT_NE(stat(f.c_str(), &st), 0) << f << " left behind";
        }
    }
    // A refused table leaves an open database as it was.
    std::string path = dir + "/kept.mdb";
    Database::create(path, "", {kinds().spec});
    {
        auto db = Database::open(path);
        EXPECT_THROW(addTable(*db, chinese), Error);
        EXPECT_THROW(addTable(*db, kinds().spec), Error);
        EXPECT_EQ(db->tableNames(), std::vector<std::string>{"Kinds"});
        EXPECT_EQ(joined(checkDatabase(*db)), "");
        // A valid table is added after the two refusals, which shows that they left the open
        // database usable and not just unchanged.
        addTable(*db, members().spec);
        EXPECT_EQ(joined(checkDatabase(*db)), "");
    }
    EXPECT_EQ(joined(checkFile(path, "")), "");
    // An existing file is never overwritten.
    std::string existing = dir + "/existing.mdb";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // create() is called.
    std::ofstream(existing) << "keep me";
    EXPECT_THROW(Database::create(existing, "", {}), Error);
    std::ifstream in(existing);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
}

// Tables added to files written by Access and by the Jet engine take their owner and
// access entries from the file itself.
TEST(CreateTables, AddsTablesToFilesWrittenElsewhere) {
    for (const char* fixture : {"jet4-empty-template.mdb", "jet4-empty-engine-made.mdb"}) {
        std::string source = jettest::fixturePath(fixture);
        if (source.empty()) GTEST_SKIP() << "fixtures absent";
        SCOPED_TRACE(fixture);
        // The fixture is copied because the test writes to it.
        std::string path = jettest::copyFile(source, jettest::scratchDir());
        Sample s = kinds();
        {
            auto db = Database::open(path);
            addTable(*db, s.spec);
            for (const auto& row : s.rows) db->table("Kinds").insert(values(row, s.spec));
            EXPECT_EQ(joined(checkDatabase(*db)), "");
        }
        // Reopened, so the rows and catalog entries below are read from the file.
        auto db = Database::open(path);
        expectEngineReads(*db, s);
        // System tables are not listed by tableNames(), so the test reaches them through the
        // implementation class. The cast to a reference throws if the object is of another type.
        auto& impl = dynamic_cast<DatabaseImpl&>(*db);
        TableImpl* objects = impl.findAnyTable("MSysObjects");
        TableImpl* aces = impl.findAnyTable("MSysACEs");
        std::string dbOwner, tableOwner;
        // The catalog identifies a table by the page of its definition, which is how its access
        // entries are found below.
        uint32_t kindsId = db->table("Kinds").def().tdefPage;
        for (auto c = objects->scan(); c->next();) {
            if (c->values()[2].s == "MSysDb") dbOwner = c->values()[6].s;
            if (c->values()[2].s == "Kinds") tableOwner = c->values()[6].s;
        }
        // Without this, two empty owners would pass the comparison that follows.
        EXPECT_FALSE(dbOwner.empty());
        EXPECT_EQ(tableOwner, dbOwner);
        std::set<std::string> containerSids, tableSids;
        for (auto c = aces->scan(); c->next();) {
            // The entries under this id serve as the model: the new table must grant access to the
            // same SIDs.
            if (c->values()[0].i == 0x0F000001) containerSids.insert(c->values()[1].s);
            if (c->values()[0].i == int64_t(kindsId)) {
                tableSids.insert(c->values()[1].s);
                EXPECT_EQ(c->values()[2].i, 0x000FFFFF);
            }
        }
        // Compared as sets, so neither the order of the entries nor a repeated SID makes a
        // difference.
        EXPECT_EQ(tableSids, containerSids);
        if (haveMdbTools()) {
            EXPECT_EQ(jettest::compareCsv(expectedCsv(s), jettest::mdbExport(path, "Kinds")), "");
        }
        if (!jettest::witnessDir().empty()) {
            EXPECT_EQ(jettest::witnessDump(path, "Kinds"), expectedJson(s));
        }
    }
}
