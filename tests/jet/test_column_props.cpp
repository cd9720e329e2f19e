// Column properties of a table's MSysObjects row (LvProp): Required and AllowZeroLength refuse
// values, DefaultValue fills the columns an insert leaves out. Files are made by the engine,
// with the property blob written as Access writes it (mdb-prop reads it back); the Access-made
// fixtures are checked where present.
#include <gtest/gtest.h>

#include <ctime>

#include "colprops.h"
#include "engine.h"
#include "jet.h"
#include "testutil.h"
#include "valuetext.h"

namespace {

using jet::Value;

// Stores the column properties of a table in its catalog row.
void writeProperties(jet::Database& db, const std::string& table, const std::vector<jet::PropertySet>& sets) {
    jet::Table& cat = db.table("MSysObjects");
    int cId = cat.def().columnIndex("Id"), cProp = cat.def().columnIndex("LvProp");
    // A table's catalog Id is the page number of its definition, so that number finds the row.
    // at(0) throws if no row matches.
    jet::RowId id = cat.lookup(cId, Value::integer(db.table(table).def().tdefPage)).at(0);
    std::vector<Value> v;
    // The whole row is read and written back, so the other catalog columns keep their values. A
    // failed ASSERT_TRUE leaves only this helper, not the calling test.
    ASSERT_TRUE(cat.read(id, v));
    v[size_t(cProp)] = Value::binary(jet::encodePropertyBlob(sets));
    cat.update(id, v);
}

jet::PropertySet column(const std::string& name, std::vector<jet::Property> props) { return {name, std::move(props)}; }

// Arguments reach the engine's command-line tool without a shell, so quotes and semicolons in SQL
// need no escaping. The tool opens the file in its own process, and the tests here let go of their
// own handle before calling it.
jettest::CommandResult jet_(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {jettest::jetTool()};
    argv.insert(argv.end(), args.begin(), args.end());
    return jettest::run(argv);
}

// Members: Name required, no ''; Note may be ''; Code no '' but may be NULL; Age required.
std::string makeMembers(const std::string& dir) {
    std::string file = dir + "/props.mdb";
    jet::ColumnSpec id{"Id", jet::Type::Long};
    // Rows in the tests give NULL for Id; the autonumber fills it, so its Required property is
    // met.
    id.autoNumber = true;
    // Positions matter to the tests, which address values and rules by number: Id 0, Name 1, Note
    // 2, Code 3, Age 4, Ok 5.
    jet::TableSpec t{"Members",
                     {id, {"Name", jet::Type::Text, 20}, {"Note", jet::Type::Text, 20}, {"Code", jet::Type::Text, 20},
                      {"Age", jet::Type::Long}, {"Ok", jet::Type::Bool}},
                     {{"PrimaryKey", {"Id"}, true, true}}};
    jet::Database::create(file, "", {t});
    auto db = jet::Database::open(file);
    // The set with the empty name belongs to the table, the others to the column they name. Age
    // combines Required with a default of 0, and a NULL passed to insert is refused there all the
    // same. Ok is Required as well, yet rows with a NULL Ok are expected to be accepted.
    writeProperties(*db, "Members",
                    {{"", {jet::textProperty("Description", "members")}},
                     column("Id", {jet::boolProperty("Required", true)}),
                     column("Name", {jet::boolProperty("Required", true), jet::boolProperty("AllowZeroLength", false)}),
                     column("Note", {jet::boolProperty("Required", false), jet::boolProperty("AllowZeroLength", true)}),
                     column("Code", {jet::boolProperty("AllowZeroLength", false)}),
                     column("Age", {jet::boolProperty("Required", true), jet::textProperty("DefaultValue", "0")}),
                     column("Ok", {jet::boolProperty("Required", true)})});
    return file;
}

// Insert and update must refuse with the same text, so both checks share it.
const char* const kNameRequired =
    "The field 'Members.Name' cannot contain a Null value because the Required property for this field is set to "
    "True. Enter a value in this field.";

TEST(ColumnProperties, RequiredAndZeroLengthRefuseValues) {
    std::string file = makeMembers(jettest::scratchDir());
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("Members");
    // Id and Ok are NULL in each row, so the outcome of a case rests on the four values passed in.
    auto row = [](Value name, Value note, Value code, Value age) {
        return std::vector<Value>{Value::null(), std::move(name), std::move(note), std::move(code), std::move(age), Value::null()};
    };
    // Each refused case breaks just one rule, so the message identifies it. Three of the seven are
    // to be accepted.
    struct Case {
        const char* what;
        std::vector<Value> values;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"all given", row(Value::text("a"), Value::text("n"), Value::text("c"), Value::integer(3)), ""},
        {"optional ones NULL", row(Value::text("b"), Value::null(), Value::null(), Value::integer(3)), ""},
        {"'' where allowed", row(Value::text("c"), Value::text(""), Value::null(), Value::integer(3)), ""},
        {"required text NULL", row(Value::null(), Value::null(), Value::null(), Value::integer(3)), kNameRequired},
        {"required text ''", row(Value::text(""), Value::null(), Value::null(), Value::integer(3)),
         "Field 'Members.Name' cannot be a zero-length string."},
        {"optional text ''", row(Value::text("d"), Value::null(), Value::text(""), Value::integer(3)),
         "Field 'Members.Code' cannot be a zero-length string."},
        {"required number NULL", row(Value::text("e"), Value::null(), Value::null(), Value::null()),
         "The field 'Members.Age' cannot contain a Null value because the Required property for this field is set "
         "to True. Enter a value in this field."},
    };
    size_t accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            t.insert(c.values);
            ++accepted;
            // Reaching this line means insert did not throw, so a case that expected a message
            // fails here.
            EXPECT_EQ(c.refusal, "") << "accepted";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), jet::Errc::Constraint);
            // what() is a C string but refusal is a std::string, so the contents are compared and
            // not the pointers.
            EXPECT_EQ(e.what(), c.refusal);
        }
    }
    // Refused inserts must not have raised the row count.
    EXPECT_EQ(t.def().rowCount, accepted);
    // Updates are held to the same rules.
    auto c = t.scan();
    // A row found here was accepted earlier, so only the change to Name can cause the refusal
    // below.
    ASSERT_TRUE(c->next());
    std::vector<Value> v = c->values();
    v[1] = Value::null();
    try {
        t.update(c->rowId(), v);
        ADD_FAILURE() << "a required field was emptied";
    } catch (const jet::Error& e) {
        EXPECT_STREQ(e.what(), kNameRequired);
    }
    v[1] = Value::text("renamed");
    EXPECT_NO_THROW(t.update(c->rowId(), v));
}

// mdb-prop reads the blob the engine wrote; the engine reads it back the same.
TEST(ColumnProperties, BlobRoundTripAndWitness) {
    std::string file = makeMembers(jettest::scratchDir());
    {
        // The inner block closes the database before the check command and mdb-prop read the file.
        auto db = jet::Database::open(file, {"", true});
        auto* t = dynamic_cast<jet::TableImpl*>(db->findTable("Members"));
        const auto& rules = t->rules()->columns;
        // Six columns, six rules: the table's own property set is not among them.
        ASSERT_EQ(rules.size(), 6u);
        EXPECT_TRUE(rules[1].required && rules[1].noZeroLength);
        // Note states both properties with their lenient values, which must come out as no
        // restriction.
        EXPECT_TRUE(!rules[2].required && !rules[2].noZeroLength);
        EXPECT_TRUE(rules[4].hasDefault);
        EXPECT_EQ(rules[4].defaultText, "0");
    }
    EXPECT_EQ(jet_({"check", file}).exitCode, 0);
    // The skip comes after the engine's own checks, so those run even where mdb-prop is absent.
    if (!jettest::haveCommand("mdb-prop")) GTEST_SKIP() << "mdb-prop not installed";
    auto r = jettest::run({"mdb-prop", file, "Members"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* want : {"Description: members", "name: Name", "Required: yes", "AllowZeroLength: no",
                             "DefaultValue: 0"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// The literal defaults Access writes, for a column an SQL insert leaves out (and given NULL,
// which SQL cannot tell apart); a value given wins.
TEST(ColumnProperties, DefaultsFillColumnsLeftOut) {
    // Case i becomes the column named c followed by i. Yes in an Int column is -1, while a Bool
    // column exports True as 1. Doubled quotes in a text literal collapse into one, and a bare 7
    // is accepted for a text column.
    struct Case {
        jet::Type type;
        std::string expression, exported;  // "today" and "now": the date of the run
    } cases[] = {
        {jet::Type::Long, "0", "0"},
        {jet::Type::Long, "=-12", "-12"},
        {jet::Type::Double, "1.5", "1.5"},
        {jet::Type::Money, "2.25", "2.25"},
        {jet::Type::Text, "\"say \"\"hi\"\"\"", "say \"hi\""},
        {jet::Type::Text, "'single'", "single"},
        {jet::Type::Text, "7", "7"},
        {jet::Type::Bool, "True", "1"},
        {jet::Type::Bool, "No", "0"},
        {jet::Type::Int, "Yes", "-1"},
        {jet::Type::DateTime, "Date()", "today"},
        {jet::Type::DateTime, "=Now()", "now"},
        {jet::Type::Long, "Null", ""},
        {jet::Type::DateTime, "#12/31/2023#", "2023-12-31 00:00:00"},
        {jet::Type::DateTime, "#1/2/2024 3:04:05 PM#", "2024-01-02 15:04:05"},
        {jet::Type::DateTime, "#2024-05-06 07:08#", "2024-05-06 07:08:00"},
    };
    std::string dir = jettest::scratchDir(), file = dir + "/defaults.mdb";
    // Id takes position 0, so the value of case i is found at position i + 1 in an exported row.
    jet::TableSpec t{"T", {{"Id", jet::Type::Long}}, {}};
    std::vector<jet::PropertySet> props;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string name = "c" + std::to_string(i);
        t.columns.push_back({name, cases[i].type, 40});
        props.push_back(column(name, {jet::textProperty("DefaultValue", cases[i].expression)}));
    }
    jet::Database::create(file, "", {t});
    {
        auto db = jet::Database::open(file);
        writeProperties(*db, "T", props);
    }
    // The first row leaves out each c column. The second gives c0 and c4, whose defaults would be
    // 0 and say "hi".
    auto r = jet_({"sql", file, "insert into T (Id) values (1); insert into T (Id, c0, c4) values (2, 5, 'given')"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = jet_({"export", file, "T"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = jettest::parseCsv(r.out);
    // One header row plus the two inserted ones, which places the inserted rows at index 1 and 2.
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].expression);
        const std::string& got = rows[1][i + 1];
        // Now() includes a time that cannot be predicted, so only the ten characters of its date
        // are compared.
        if (cases[i].exported == "today")
            EXPECT_EQ(got, today() + " 00:00:00");
        else if (cases[i].exported == "now")
            EXPECT_EQ(got.substr(0, 10), today());
        else
            EXPECT_EQ(got, cases[i].exported);
    }
    EXPECT_EQ(rows[2][1], "5");
    EXPECT_EQ(rows[2][5], "given");
    if (jettest::haveCommand("mdb-export")) {
        // An outside reader must see the same table; compareCsv lets number formats differ, such
        // as 2.25 and 2.2500.
        EXPECT_EQ(jettest::compareCsv(jettest::mdbExport(file, "T"), rows), "");
    }
}

// An expression the engine cannot evaluate is refused where it would be used, with the
// column's name; a value given for the column needs no default.
TEST(ColumnProperties, UnsupportedDefaultRefusedClearly) {
    std::string dir = jettest::scratchDir(), file = dir + "/expr.mdb";
    jet::Database::create(file, "", {{"T", {{"Id", jet::Type::Long}, {"Due", jet::Type::DateTime}}, {}}});
    {
        auto db = jet::Database::open(file);
        writeProperties(*db, "T", {column("Due", {jet::textProperty("DefaultValue", "DateAdd(\"d\",7,Date())")})});
        try {
            // Column 1 is Due. Storing the expression raised no error; the refusal comes when the
            // default is asked for.
            db->table("T").defaultValue(1);
            ADD_FAILURE() << "no refusal";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), jet::Errc::Unsupported);
            EXPECT_NE(std::string(e.what()).find("field 'T.Due'"), std::string::npos) << e.what();
        }
        // A column without a DefaultValue yields NULL and does not throw.
        EXPECT_TRUE(db->table("T").defaultValue(0).isNull());
    }
    // The refusal must also reach the command line, as a non-zero exit and a reason on stderr.
    auto r = jet_({"sql", file, "insert into T (Id) values (1)"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("cannot evaluate"), std::string::npos) << r.err;
    r = jet_({"sql", file, "insert into T (Id, Due) values (1, '2024-05-01')"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Access-made files: number columns default to 0 (Table1.otherfk1, otherfk3), A refuses ''.
TEST(ColumnProperties, AccessFixtures) {
    std::string indexes = jettest::fixturePath("jet4-indexes.mdb"), sample = jettest::fixturePath("jet4-sample.mdb");
    if (indexes.empty() || sample.empty()) GTEST_SKIP() << "no fixtures";
    std::string dir = jettest::scratchDir();
    // Working on a copy keeps the shared fixture unchanged for other tests.
    std::string file = jettest::copyFile(indexes, dir);
    // otherfk2 is given a value that the relation accepts, which leaves otherfk1 and otherfk3 to
    // their defaults.
    auto r = jet_({"sql", file, "insert into Table1 (id, otherfk2, data) values (9, 12, 'new')"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = jet_({"sql", file, "select otherfk1, otherfk3 from Table1 where id = 9"});
    EXPECT_EQ(r.out, "otherfk1,otherfk3\r\n0,0\r\n") << r.err;
    // otherfk2 defaults to 0 as well, which no row of Table3 has: Access refuses that too.
    r = jet_({"sql", file, "insert into Table1 (id, data) values (10, 'new')"});
    EXPECT_NE(r.err.find("a related record is required in table 'Table3'"), std::string::npos) << r.err;
    // The file must still be consistent after one accepted and one refused insert.
    EXPECT_EQ(jet_({"check", file}).exitCode, 0);

    // The same folder is reused; a second scratchDir call would delete the first copy.
    file = jettest::copyFile(sample, dir);
    r = jet_({"sql", file, "insert into Table1 (A, B) values ('', 'b')"});
    EXPECT_NE(r.err.find("Field 'Table1.A' cannot be a zero-length string."), std::string::npos) << r.err;
}

}  // namespace
