// Values through SQL reach the engine's checks unchanged: impossible dates and numbers no
// Double holds are refused, Currency literals and texts are exact amounts.
#include "sqltestdb.h"

#include <gtest/gtest.h>

using sqltest::Sql;

TEST(SqlValues, RefusedOrExact) {
    std::string path = sqltest::freshPath();
    auto db = sqltest::makeDatabase(path);
    Sql sql(*db);
    for (const char* bad : {"insert into Types (Stamp) values ('2020-02-30')", "insert into Types (Stamp) values ('2021-04-31')",
                            "insert into Types (Big) values (1e999)", "insert into Types (Big) values (-1e999)",
                            "insert into Types (Ratio) values (1e999)", "insert into Types (Amount) values (1e999)",
                            "insert into Types (Amount) values ('922337203685477.5808')"})
        EXPECT_NE(sql.error(bad), "") << bad;
    EXPECT_EQ(sql.one("select count(*) from Types"), "0");
    sql.run("insert into Types (Amount) values (50000000000000.25), ('-922337203685477.5808'), ('12.34565'), (:a)",
            {{":a", "912345678901.2345"}});
    auto rows = sql.run("select Amount from Types order by Id");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "50000000000000.25");
    EXPECT_EQ(rows[1][0], "-922337203685477.5808");
    EXPECT_EQ(rows[2][0], "12.3456");  // rounded half to even
    EXPECT_EQ(rows[3][0], "912345678901.2345");
}
