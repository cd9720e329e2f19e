// How statements read the engine's tables: a write that leaves columns unchanged keeps them
// exactly as stored, and a read inside a transaction that writes sees what a read outside it
// sees (scans with no filter decode their columns ahead; writing statements do not).
#include "sqltestdb.h"

#include <gtest/gtest.h>

#include <cstring>

using sqltest::Sql;
using Rows = std::vector<std::vector<std::string>>;

namespace {

class Scans : public ::testing::Test {
protected:
    void SetUp() override {
        db = sqltest::makeDatabase(sqltest::freshPath());
        sql = std::make_unique<Sql>(*db);
    }
    std::vector<jet::Value> storedRow(const std::string& table) {
        auto c = db->table(table).scan();
        EXPECT_TRUE(c->next());
        return c->values();
    }

    std::unique_ptr<jet::Database> db;
    std::unique_ptr<Sql> sql;
};

bool sameValue(const jet::Value& a, const jet::Value& b) {
    return a.kind == b.kind && a.i == b.i && std::memcmp(&a.d, &b.d, sizeof a.d) == 0 && a.s == b.s;
}

// SQLite sees a date to the second and a Single as the decimal Access shows: written back,
// either would change. An UPDATE must leave every column it does not set as it was.
TEST_F(Scans, AnUpdateKeepsTheColumnsItLeavesExactly) {
    sql->run("insert into Types (Flag, Small, Amount, Ratio, Big, Stamp, Name, Raw, Uid, Exact, Notes) values "
             "(-1, 200, 12.3456, 0.1, 1e-7, julianday('2024-02-29 12:00:00.123'), 'Ab', x'00ff', "
             "'{0fc49b7b-e656-4228-aedc-df8bdf4c4a64}', '-12.5', 'memo')");
    const std::vector<jet::Value> before = storedRow("Types");
    const size_t small = size_t(db->table("Types").def().columnIndex("Small"));
    struct Case {
        const char* name;
        std::vector<const char*> statements;
        int small;  // what they leave in Small
    } cases[] = {
        {"alone", {"update Types set Small = 1"}, 1},
        {"with a filter", {"update Types set Small = 2 where Name = 'ab'"}, 2},
        {"in a transaction after a read", {"begin", "select * from Types", "update Types set Small = 3", "commit"}, 3},
        {"after another write", {"begin", "update Types set Small = 4", "update Types set Small = 5", "commit"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* s : c.statements) sql->run(s);
        const std::vector<jet::Value> after = storedRow("Types");
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after[small].i, c.small);
        for (size_t k = 0; k < before.size(); ++k) {
            if (k == small) continue;
            EXPECT_TRUE(sameValue(after[k], before[k])) << db->table("Types").def().columns[k].name;
        }
    }
}

// Inside a transaction that has written, scans read column by column; outside, the same
// statements read every column ahead. Both give the same rows.
TEST_F(Scans, ReadsInsideAWritingTransactionMatchReadsOutside) {
    for (int i = 0; i < 500; ++i)
        sql->run("insert into Teltb (mNo, mName, mTel, AreaId) values (:no, :name, :tel, :area)",
                 {{":no", "M" + std::to_string(i)}, {":name", (i % 3 ? "会员" : "member ") + std::to_string(i)},
                  {":tel", std::to_string(13900000000LL + i)}, i % 7 ? sqltest::Param(":area", i % 5) : sqltest::Param::null(":area")});
    const char* reads[] = {"select * from Teltb", "select mName, mNo from Teltb order by mTel desc",
                           "select AreaId, count(*), max(mName) from Teltb group by AreaId", "select rowid, * from Teltb limit 7"};
    std::vector<Rows> outside;
    for (const char* q : reads) outside.push_back(sql->run(q));
    sql->run("begin");
    sql->run("update Areatb set Area = Area");
    for (size_t k = 0; k < std::size(reads); ++k) EXPECT_EQ(sql->run(reads[k]), outside[k]) << reads[k];
    sql->run("commit");
    EXPECT_EQ(outside[0].size(), 500u);
}

}  // namespace
