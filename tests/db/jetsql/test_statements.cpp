// The statements the program issues, through SQLite's virtual tables over a database the
// engine made; write atomicity; row identity; value mapping; errors.
#include "sqltestdb.h"

#include <gtest/gtest.h>

using sqltest::Param;
using sqltest::Sql;
using Rows = std::vector<std::vector<std::string>>;

class Statements : public ::testing::Test {
protected:
    void SetUp() override {
        path = sqltest::freshPath();
        db = sqltest::makeDatabase(path);
        sql = std::make_unique<Sql>(*db);
    }
    // Rows of a table read by the engine directly, by column name.
    std::vector<std::string> column(const std::string& table, const std::string& name) {
        jet::Table& t = db->table(table);
        int i = t.def().columnIndex(name);
        std::vector<std::string> out;
        for (auto c = t.scan(); c->next();) out.push_back(c->values()[size_t(i)].isNull() ? "<null>" : c->values()[size_t(i)].s);
        return out;
    }
    void addMembers() {
        for (const char* area : {"一组", "二组"}) sql->run("insert into Areatb (Area) values (:a)", {{":a", area}});
        const char* members[][4] = {{"M1", "张三", "13900000001", "1"}, {"M2", "李四", "13900000002", "2"},
                                    {"M3", "王五", "13900000003", ""}};
        for (auto& m : members)
            sql->run("insert into Teltb (mNo, mName, mTel, AreaId) values (:no, :name, :tel, :area)",
                     {{":no", m[0]}, {":name", m[1]}, {":tel", m[2]}, *m[3] ? Param(":area", std::atoi(m[3])) : Param::null(":area")});
    }

    std::string path;
    std::unique_ptr<jet::Database> db;
    std::unique_ptr<Sql> sql;
};

TEST_F(Statements, ProgramStatementsWorkUnchanged) {
    addMembers();
    // AutoNumber keys come from the engine; last_insert_rowid() names the new row.
    sql->run("insert into Areatb (Area) values ('三组')");
    EXPECT_EQ(sql->one("select Auid from Areatb where rowid = last_insert_rowid()"), "3");
    EXPECT_EQ(sql->run("select * from Teltb where :qy in(-1, AreaId)", {{":qy", -1}}).size(), 3u);
    EXPECT_EQ(sql->run("select mNo from Teltb where :qy in(-1, AreaId)", {{":qy", 2}}), (Rows{{"M2"}}));
    EXPECT_EQ(sql->run("select mNo from Teltb where AreaId is null"), (Rows{{"M3"}}));
    EXPECT_EQ(sql->run("select mNo from Teltb where AreaId=1"), (Rows{{"M1"}}));
    EXPECT_EQ(sql->run("select [mNo], [mName], [mTel] from [TELTB] where [mNo] = :no", {{":no", "M2"}}),
              (Rows{{"M2", "李四", "13900000002"}}));

    sql->run("insert into usertb (UserName, Password) values ('管理员', 'x')");
    EXPECT_EQ(sql->run("select * from usertb"), (Rows{{"1", "管理员", "x"}}));
    sql->run("insert into OptionTable (olnyId, boolValue) values (2, -1)");
    EXPECT_EQ(sql->one("select boolValue from OptionTable where olnyId=2"), "1");

    sql->run("insert into SmsTable (SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) values (:a, :b, :c, :d, :e, :f)",
             {{":a", "你好"}, {":b", "13900000001"}, {":c", "未发送"}, {":d", "2024-05-06 07:08:09"},
              {":e", "MainForm.Workername"}, {":f", "not"}});
    EXPECT_EQ(sql->run("select SmsId, SmsText, SmsDate, State from SmsTable"),
              (Rows{{"1", "你好", "2024-05-06 07:08:09", "未发送"}}));
    jet::Table& sms = db->table("SmsTable");
    std::vector<jet::Value> row;
    ASSERT_TRUE(sms.read(jet::RowId(sql->lastRowId()), row));
    EXPECT_EQ(row[size_t(sms.def().columnIndex("SmsDate"))].kind, jet::Value::Kind::DateTime);

    sql->run("delete from Areatb");
    EXPECT_EQ(sql->one("select count(*) from Areatb"), "0");
    EXPECT_EQ(column("Teltb", "mNo").size(), 3u);  // members keep their AreaId
}

TEST_F(Statements, UnknownFunctionsAndTablesFailClearly) {
    EXPECT_NE(sql->error("select GetDate() as ServerDateTime").find("GetDate"), std::string::npos);
    EXPECT_NE(sql->error("select * from NoSuchTable").find("NoSuchTable"), std::string::npos);
    EXPECT_NE(sql->error("insert into Teltb (mNo, Nope) values (1, 2)").find("Nope"), std::string::npos);
}

TEST_F(Statements, AStatementWritesAllItsRowsOrNone) {
    addMembers();
    // The second row's name is too long for Text(50): the first row's change is undone too.
    std::string err = sql->error("update Teltb set mName = case when mNo = 'M2' then printf('%060d', 0) else 'x' end");
    EXPECT_NE(err.find("mName"), std::string::npos) << err;
    EXPECT_EQ(column("Teltb", "mName"), (std::vector<std::string>{"张三", "李四", "王五"}));

    // Reopened from the file: nothing of the failed statement reached it.
    sql.reset();
    db.reset();
    db = sqltest::openDatabase(path);
    sql = std::make_unique<Sql>(*db);
    EXPECT_EQ(column("Teltb", "mName"), (std::vector<std::string>{"张三", "李四", "王五"}));
    sql->run("delete from Teltb where AreaId is not null");
    EXPECT_EQ(column("Teltb", "mNo"), (std::vector<std::string>{"M3"}));
}

TEST_F(Statements, AFailedStatementEndsAnExplicitTransaction) {
    addMembers();
    for (const char* failing : {"insert into Teltb (mNo, AreaId) values ('M9', 'not a number')",
                                "update Teltb set mName = case when mNo = 'M2' then printf('%060d', 0) else 'x' end"}) {
        sql->run("begin");
        sql->run("delete from Teltb where mNo = 'M1'");
        EXPECT_NE(sql->error(failing), "") << failing;
        // The engine cannot undo one statement alone: the whole transaction was rolled back,
        // and until it ends it refuses further writes and the commit.
        EXPECT_NE(sql->error("delete from Teltb where mNo = 'M2'").find("ROLLBACK"), std::string::npos) << failing;
        EXPECT_NE(sql->error("commit"), "") << failing;
        sql->error("rollback");
        EXPECT_TRUE(sqlite3_get_autocommit(sql->handle()));
        EXPECT_EQ(column("Teltb", "mName"), (std::vector<std::string>{"张三", "李四", "王五"})) << failing;
    }
    sql->run("begin");
    sql->run("delete from Teltb where mNo = 'M1'");
    sql->run("insert into Areatb (Area) values ('三组')");
    sql->run("commit");
    EXPECT_EQ(column("Teltb", "mNo").size(), 2u);
    EXPECT_EQ(column("Areatb", "Area").size(), 3u);
}

TEST_F(Statements, RowIdsStayWithTheirRows) {
    addMembers();
    const std::string id = sql->one("select rowid from Teltb where mNo = 'M2'");
    // A longer value makes the row move to another slot; its identity stays.
    sql->run("update Teltb set mName = :n, mTel = :n where rowid = :id",
             {{":n", std::string(50, 'x')}, {":id", int64_t(std::stoll(id))}});
    EXPECT_EQ(sql->one("select rowid from Teltb where mNo = 'M2'"), id);
    EXPECT_EQ(sql->one("select mNo from Teltb where rowid = :id", {{":id", int64_t(std::stoll(id))}}), "M2");
    for (const auto& same : {Param(":id", id), Param(":id", double(std::stoll(id)))})  // as SQLite compares
        EXPECT_EQ(sql->run("select mNo from Teltb where rowid = :id", {same}), (Rows{{"M2"}}));
    EXPECT_TRUE(sql->run("select mNo from Teltb where rowid = :id", {{":id", std::stoll(id) + 0.5}}).empty());
    sql->run("update Teltb set AreaId = 7 where rowid = :id", {{":id", int64_t(std::stoll(id))}});
    EXPECT_EQ(sql->one("select mName from Teltb where AreaId = 7"), std::string(50, 'x'));  // untouched columns kept

    sql->run("delete from Teltb where rowid = :id", {{":id", int64_t(std::stoll(id))}});
    EXPECT_EQ(column("Teltb", "mNo"), (std::vector<std::string>{"M1", "M3"}));
    EXPECT_TRUE(sql->run("select * from Teltb where rowid = :id", {{":id", int64_t(std::stoll(id))}}).empty());
    EXPECT_NE(sql->error("update Teltb set rowid = rowid + 1"), "");
    EXPECT_NE(sql->error("insert into Teltb (rowid, mNo) values (5, 'M5')"), "");
}

TEST_F(Statements, ValuesMapBothWays) {
    sql->run("insert into Types (Flag, Small, Amount, Ratio, Big, Stamp, Name, Raw, Uid, Exact, Notes) values "
             "(-1, 200, 12.3456, 0.1, 1e-7, '1899-12-29 06:00:00', 'Ab', x'00ff', "
             "'{0fc49b7b-e656-4228-aedc-df8bdf4c4a64}', '-12.5', 'memo')");
    EXPECT_EQ(sql->run("select Flag, Small, Amount, Ratio, Big, Stamp, Name, hex(Raw), Uid, Exact, Notes, "
                       "typeof(Amount), typeof(Ratio) from Types"),
              (Rows{{"1", "200", "12.3456", "0.1", "1.0e-07", "1899-12-29 06:00:00", "Ab", "00FF",
                     "{0FC49B7B-E656-4228-AEDC-DF8BDF4C4A64}", "-12.5", "memo", "real", "real"}}));
    // What the engine stored: Access's encodings.
    jet::Table& t = db->table("Types");
    auto c = t.scan();
    ASSERT_TRUE(c->next());
    const auto& v = c->values();
    EXPECT_EQ(v[1].i, 1);
    EXPECT_EQ(v[3].i, 123456);
    EXPECT_DOUBLE_EQ(v[6].d, -1.25);  // before 1899-12-30 the fraction still counts forward
    EXPECT_EQ(v[8].s, std::string("\x00\xff", 2));

    // Dates also as SQLite's Julian day numbers; text compares without regard to case.
    sql->run("update Types set Stamp = julianday('2024-02-29 12:00:00'), Flag = 'false'");
    EXPECT_EQ(sql->run("select Stamp, Flag from Types where Name = 'AB'"), (Rows{{"2024-02-29 12:00:00", "0"}}));

    // The declared types tell data sets how to read each column.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(sql->handle(), "select * from Types", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::string> decl;
    for (int i = 0; i < sqlite3_column_count(st); ++i) decl.push_back(sqlite3_column_decltype(st, i));
    sqlite3_finalize(st);
    EXPECT_EQ(decl, (std::vector<std::string>{"INTEGER", "BOOLEAN", "TINYINT", "CURRENCY", "FLOAT", "DOUBLE", "DATETIME",
                                               "VARCHAR(20)", "BLOB", "GUID", "DECIMAL(18,4)", "TEXT"}));

    for (const char* bad : {"update Types set Small = 256", "update Types set Small = 'x'", "update Types set Stamp = 'tomorrow'",
                            "update Types set Name = printf('%021d', 1)", "update Types set Uid = 'nope'"}) {
        std::string err = sql->error(bad);
        EXPECT_NE(err, "") << bad;
    }
    EXPECT_EQ(sql->one("select Small from Types"), "200");

    // A text holding a NUL keeps its length through a scan.
    sql->run("update Types set Name = 'a' || char(0) || 'b', Notes = char(0)");
    EXPECT_EQ(sql->run("select hex(Name), hex(Notes) from Types"), (Rows{{"610062", "00"}}));
}

// Scans hand SQLite copies of their values: sorting, aggregates and joins, which keep values
// past the next row, give what the same rows give in a table of SQLite's own (no case
// differences in the data: the copy compares case-sensitively).
TEST_F(Statements, ScannedValuesOutliveTheirRow) {
    sql->run("begin");
    for (int i = 0; i < 300; ++i)
        sql->run("insert into Teltb (mNo, mName, mTel, AreaId) values (:no, :name, :tel, :area)",
                 {{":no", "M" + std::to_string(1000 - i)}, {":name", (i % 2 ? "会员" : "member ") + std::to_string(i % 37)},
                  {":tel", std::to_string(13900000000LL + i * 7919 % 150)}, {":area", i % 4}});
    sql->run("commit");
    sql->run("create temp table Copy as select * from Teltb");
    for (const char* q : {"select mNo, mName from %s order by mName, mNo desc",
                          "select max(mName), min(mNo), group_concat(mTel) from %s",
                          "select mName, count(*), max(mNo) from %s group by mName order by 3",
                          "select a.mNo, b.mNo from %s a join %s b on a.mTel = b.mTel and a.mNo < b.mNo order by 1, 2",
                          "select mNo from %s where mName like '会员1%%' order by mTel limit 5 offset 3"}) {
        char ours[400], theirs[400];
        std::snprintf(ours, sizeof ours, q, "Teltb", "Teltb");
        std::snprintf(theirs, sizeof theirs, q, "Copy", "Copy");
        Rows want = sql->run(theirs);
        EXPECT_FALSE(want.empty()) << q;
        EXPECT_EQ(sql->run(ours), want) << q;
    }
}
