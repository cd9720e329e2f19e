// The shipped DATA/db.mdb that the build makes beside the program: its password, tables,
// option row and login user, and a day of work on a copy of it staying consistent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "check.h"
#include "jet.h"
#include "lumora_config.h"
#include "testutil.h"

using namespace jet;

namespace {

// DATA/db.mdb in the runnable folder, beside the jet command; empty when not built.
std::string shippedDatabase() {
    // A tool at /build/run/jet leads to /build/run/DATA/db.mdb. A tool name without a slash gives
    // no folder to look in and counts as not built.
    std::string tool = jettest::jetTool();
    size_t slash = tool.rfind('/');
    if (slash == std::string::npos) return "";
    std::string path = tool.substr(0, slash) + "/DATA/db.mdb";
    struct stat st;
    // Existence is tested here so that callers can skip the test instead of failing on open.
    return stat(path.c_str(), &st) == 0 ? path : "";
}

// Read-only by default, so tests that look at the shipped file cannot change it. The one test that
// writes passes false, and does so on a copy.
std::unique_ptr<Database> openShipped(const std::string& path, bool readOnly = true) {
    OpenOptions o;
    o.password = LUMORA_DB_PASSWORD_DEFAULT;
    o.readOnly = readOnly;
    return Database::open(path, o);
}

// Has to be a macro: GTEST_SKIP() returns from the function it stands in, and the variable must be
// declared in the test itself. It expands to two statements, so it belongs at the top level of a
// test body and not under an if without braces.
#define REQUIRE_SHIPPED(path)                                                   \
    std::string path = shippedDatabase();                                       \
    if (path.empty()) GTEST_SKIP() << "DATA/db.mdb not built (target shipped_db)"

// An empty string means a consistent file. Comparing with "" makes a failure print all the
// problems found.
std::string problems(Database& db) {
    std::string s;
    for (const std::string& p : checkDatabase(db)) s += p + "\n";
    return s;
}

// Counts by walking the rows, independent of the row count stored in the table definition.
int64_t count(Table& t) {
    int64_t n = 0;
    for (auto c = t.scan(); c->next();) ++n;
    return n;
}

}  // namespace

TEST(CreateShipped, HoldsTheTablesTheSystemUses) {
    REQUIRE_SHIPPED(path);
    auto db = openShipped(path);
    std::vector<std::string> names = db->tableNames();
    // Compared as sets, so the order in which the catalog lists the tables does not matter here.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Areatb", "Teltb", "Usertb", "OptionTable", "SmsTable"}));
    struct Expect {
        const char* table;
        const char* column;
        Type type;
        // The other types use 0, which makes the length check below pass for them.
        uint16_t minChars;  // Text: at least this many characters
    };
    // Names are spelled as the database has them, olnyId included, since the lookup below goes by
    // these strings.
    const Expect columns[] = {
        {"Areatb", "Auid", Type::Long, 0},       {"Areatb", "Area", Type::Text, 50},
        {"Teltb", "mNo", Type::Text, 20},        {"Teltb", "mName", Type::Text, 40},
        {"Teltb", "mTel", Type::Text, 20},       {"Teltb", "AreaId", Type::Long, 0},
        {"Usertb", "Auid", Type::Long, 0},       {"Usertb", "UserName", Type::Text, 20},
        {"Usertb", "Password", Type::Text, 128}, {"OptionTable", "olnyId", Type::Long, 0},
        {"OptionTable", "boolValue", Type::Bool, 0}, {"SmsTable", "SmsText", Type::Memo, 0},
        {"SmsTable", "SmsTel", Type::Text, 255}, {"SmsTable", "State", Type::Text, 10},
        {"SmsTable", "SmsDate", Type::DateTime, 0}, {"SmsTable", "UserNo", Type::Text, 20},
        {"SmsTable", "ShopNo", Type::Text, 10},
    };
    for (const Expect& e : columns) {
        SCOPED_TRACE(std::string(e.table) + "." + e.column);
        const TableDef& d = db->table(e.table).def();
        // A negative index means there is no such column. The assertion stops the test before the
        // index is converted to size_t and used.
        int k = d.columnIndex(e.column);
        ASSERT_GE(k, 0);
        EXPECT_EQ(d.columns[size_t(k)].type, e.type);
        // Text lengths are stored in bytes, two for each character, so a minimum of 50 characters
        // needs a length of at least 100. A longer column is accepted.
        EXPECT_GE(d.columns[size_t(k)].length / 2, e.minChars);
    }
    // Auid has to be the first column as well as an AutoNumber, because the test addresses it by
    // position.
    EXPECT_TRUE(db->table("Areatb").def().columns[0].isAutoNumber());
    EXPECT_TRUE(db->table("Usertb").def().columns[0].isAutoNumber());
    EXPECT_EQ(problems(*db), "");
}

TEST(CreateShipped, OpensOnlyWithTheDatabasePassword) {
    REQUIRE_SHIPPED(path);
    EXPECT_NO_THROW(openShipped(path));
    // The refused passwords are the empty one, one that differs only in letter case, and one that
    // lacks the last character, so both case and full length must count.
    jettest::expectPasswordsRefused(path, {"", "vq3#lm8-rt5!kw2", "Vq3#Lm8-Rt5!Kw"});
}

TEST(CreateShipped, HoldsTheOptionRowAndOneLoginUser) {
    REQUIRE_SHIPPED(path);
    auto db = openShipped(path);
    std::vector<std::vector<Value>> options;
    for (auto c = db->table("OptionTable").scan(); c->next();) options.push_back(c->values());
    // Exactly one row is expected, and the assertion also protects the indexing that follows.
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0][0].i, 2);
    // The kind is checked apart from the number, so that a numeric 0 cannot pass for a stored
    // false.
    EXPECT_EQ(options[0][1].kind, Value::Kind::Bool);
    EXPECT_EQ(options[0][1].i, 0);

    std::vector<std::vector<Value>> users;
    for (auto c = db->table("Usertb").scan(); c->next();) users.push_back(c->values());
    // As above, fatal because users[0] is read next.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0][1].s, "管理员");
    // The login password is kept as a salted hash, never as the default in clear.
    EXPECT_EQ(users[0][2].s.rfind("$a1$", 0), 0u) << users[0][2].s;
    // Searches the whole stored value, so the default password must not turn up after the prefix
    // either.
    EXPECT_EQ(users[0][2].s.find(LUMORA_USER_PASSWORD_DEFAULT), std::string::npos);

    // The outside readers are optional. Without them the test still passes on the engine's own
    // reading.
    if (!jettest::witnessDir().empty()) {
        std::vector<std::string> rows = jettest::witnessDump(path, "OptionTable", LUMORA_DB_PASSWORD_DEFAULT);
        EXPECT_EQ(rows, (std::vector<std::string>{"{\"olnyId\":2,\"boolValue\":false}"}));
    }
    if (jettest::haveCommand("mdb-tables")) {
        std::string out = jettest::run({"mdb-tables", "-1", path}).out;
        // Unlike the set comparison in the first test, this one also fixes the order of the tables
        // in the listing.
        EXPECT_EQ(out, "Areatb\nTeltb\nUsertb\nOptionTable\nSmsTable\n");
    }
}

// What the program does to the file in use: categories, members, queued messages, a
// password change; the file stays consistent and other readers agree.
TEST(CreateShipped, StaysConsistentUnderEveryKindOfWrite) {
    REQUIRE_SHIPPED(shipped);
    // Work goes on in a copy, so the shipped file stays as it was built.
    std::string path = jettest::copyFile(shipped, jettest::scratchDir());
    // Declared outside the block because the expected counts further down need its size after the
    // database has been closed.
    std::vector<RowId> members;
    {
        auto db = openShipped(path, false);
        Table& areas = db->table("Areatb");
        Table& tel = db->table("Teltb");
        Table& sms = db->table("SmsTable");
        // Auid is passed as null for the engine to number. The rest of the test relies on the
        // three categories getting 1, 2 and 3 in this order.
        for (const char* a : {"同事", "朋友", "客户 VIP"}) areas.insert({Value::null(), Value::text(a)});
        // Every fourth member has no category and the others get 1 + n % 3: member 5 goes to
        // category 3, member 8 to none.
        for (int n = 0; n < 700; ++n)
            members.push_back(tel.insert({Value::text("NO" + std::to_string(n)), Value::text("会员" + std::to_string(n)),
                                          Value::text("1380013" + std::to_string(1000 + n)),
                                          n % 4 ? Value::integer(1 + n % 3) : Value::null()}));
        // Longer names move rows; classification changes the indexed column.
        for (size_t k = 0; k < members.size(); k += 3)
            tel.update(members[k], {Value::text("NO" + std::to_string(k)), Value::text(std::string(40, 'x') + "改名"),
                                    Value::text("13900000000"), Value::integer(2)});
        // Removes 1, 6, 11 and so on, 140 of the 700. Some of them, such as 6, were updated just
        // before, so a RowId returned by insert() has to stay valid after an update that moves the
        // row.
        for (size_t k = 1; k < members.size(); k += 5) tel.remove(members[k]);
        // Each pass adds seven characters of three UTF-8 bytes, so the loop ends at 6006 bytes, or
        // 2002 characters. The messages alternate between this text and a short one to cover memos
        // of both sizes.
        std::string text;
        while (text.size() < 6000) text += "群发短信内容，";
        for (int n = 0; n < 30; ++n)
            sms.insert({Value::null(), Value::text(n % 2 ? text : "短消息"), Value::text("1380013" + std::to_string(n)),
                        Value::text("未发送"), Value::dateTime(46000.5 + n), Value::text("MainForm.Workername"),
                        Value::text("not")});
        std::vector<Value> user;
        auto c = db->table("Usertb").scan();
        ASSERT_TRUE(c->next());
        user = c->values();
        RowId userId = c->rowId();
        // The row's values and id are copied out first, then the scan is closed before the same
        // table is updated.
        c.reset();
        // This value is 91 characters long, within the 128 that the first test requires of the
        // Password column.
        user[2] = Value::text("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$" + std::string(43, 'h'));
        db->table("Usertb").update(userId, user);
        // Looks up category 2 through the index on column 0. at(0) throws if the row is not found,
        // so a broken index cannot go unnoticed. Members that refer to category 2 keep that
        // number.
        areas.remove(areas.lookup(0, Value::integer(2)).at(0));
        // Checked once while the database is still open for writing and again below after
        // reopening, so a fault that appears only on closing is caught as well.
        EXPECT_EQ(problems(*db), "");
    }
    auto db = openShipped(path);
    EXPECT_EQ(problems(*db), "");
    EXPECT_EQ(count(db->table("Areatb")), 2);
    EXPECT_EQ(count(db->table("Teltb")), 700 - 140);
    EXPECT_EQ(count(db->table("SmsTable")), 30);
    size_t inCategory2 = 0;  // updated rows, and untouched ones that were put there, minus deleted
    // Mirrors the steps above. Member 9 was updated to category 2 and counts, member 7 got 1 + 7 %
    // 3 = 2 on insert and counts, member 4 had no category, and member 6 was removed.
    for (size_t n = 0; n < members.size(); ++n)
        inCategory2 += n % 5 != 1 && (n % 3 == 0 || (n % 4 != 0 && n % 3 == 1));
    // Column 3 is AreaId. The lookup goes through an index that inserts, updates and removals have
    // all changed.
    EXPECT_EQ(db->table("Teltb").lookup(3, Value::integer(2)).size(), inCategory2);
    // Runs the check in a separate process, which sees only what has reached the file.
    jettest::CommandResult check =
        jettest::run({jettest::jetTool(), "--password", LUMORA_DB_PASSWORD_DEFAULT, "check", path});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    if (jettest::haveCommand("mdb-count")) {
        for (const char* t : {"Areatb", "Teltb", "SmsTable", "Usertb", "OptionTable"}) {
            SCOPED_TRACE(t);
            EXPECT_EQ(jettest::run({"mdb-count", path, t}).out, std::to_string(count(db->table(t))) + "\n");
            // One more than the row count, because the export starts with a line of column names.
            EXPECT_EQ(jettest::mdbExport(path, t).size(), size_t(count(db->table(t)) + 1));
        }
    }
    if (!jettest::witnessDir().empty()) {
        EXPECT_EQ(jettest::witnessDump(path, "SmsTable", LUMORA_DB_PASSWORD_DEFAULT).size(), 30u);
    }
}
