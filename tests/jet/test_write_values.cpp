// Values as they are stored: impossible dates and numbers are refused rather than changed,
// Currency is exact over its whole range, fixed-length text is padded as Access pads it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <random>

#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

// The column order must match kAmount to kCode below, since store() addresses columns by position.
jet::TableSpec valuesSpec() {
    jet::ColumnSpec code{"Code", jet::Type::Text, 6};
    code.fixedLength = true;
    return {"V",
            {{"Id", jet::Type::Long},
             {"Amount", jet::Type::Money},
             {"Ratio", jet::Type::Double},
             {"Small", jet::Type::Float},
             {"Stamp", jet::Type::DateTime},
             code},
            {}};
}

// googletest builds a new fixture for each test, so ids start again at 1 in a newly created file,
// while rows inserted within one test share the table.
class WriteValues : public ::testing::Test {
protected:
    void SetUp() override {
        file = jettest::scratchDir() + "/values.mdb";
        jet::Database::create(file, "", {valuesSpec()});
        db = jet::Database::open(file);
    }
    // The stored value of column `col` after inserting `v` there; false when refused.
    bool store(size_t col, const Value& v, Value& stored) {
        jet::Table& t = db->table("V");
        std::vector<Value> row(t.def().columns.size());
        // The id is taken before the insert is tried, so a refused row uses up its number and the
        // next row still gets a fresh one.
        row[0] = Value::integer(++n);
        row[col] = v;
        jet::RowId id;
        try {
            id = t.insert(row);
        } catch (const jet::Error& e) {
            // Only a Constraint error counts as a refusal. Another code records a test failure
            // here, though the method still returns false so that the caller can go on.
            EXPECT_EQ(e.code(), jet::Errc::Constraint) << e.what();
            return false;
        }
        std::vector<Value> back;
        EXPECT_TRUE(t.read(id, back));
        stored = back[col];
        return true;
    }
    std::string file;
    std::unique_ptr<jet::Database> db;
    int n = 0;
};

constexpr size_t kAmount = 1, kRatio = 2, kSmall = 3, kStamp = 4, kCode = 5;
// The smallest int64 is itself an expected amount below (-922337203685477.5808), so the marker has
// to be a different number.
constexpr int64_t kRefused = std::numeric_limits<int64_t>::min() + 1;  // no amount in the cases

TEST_F(WriteValues, CurrencyIsExactOverItsWholeRange) {
    // Expected amounts count units of 1/10,000, so 0.1 is 1000. At five decimals 1.00005 is
    // 10000.5 units and goes to the even 10000, 1.00015 is 10001.5 and goes to 10002, while
    // 1.000051 is past the half and goes up to 10001. 922337203685477.58074 is above the largest
    // amount as written but rounds back onto it, so the range has to be judged after rounding.
    struct Case {
        Value in;
        int64_t units;  // kRefused: refused
    } cases[] = {
        {Value::text("50000000000000.25"), 500000000000002500},
        {Value::real(50000000000000.25), 500000000000002500},
        {Value::real(0.1), 1000},
        {Value::real(-12.3456), -123456},
        {Value::real(921000000000000.0), 9210000000000000000},
        {Value::text("922337203685477.5807"), std::numeric_limits<int64_t>::max()},
        {Value::text("-922337203685477.5808"), std::numeric_limits<int64_t>::min()},
        {Value::text("922337203685477.5808"), kRefused},
        {Value::text("-922337203685477.5809"), kRefused},
        {Value::text("99999999999999999999999"), kRefused},
        {Value::real(9.3e14), kRefused},
        // Input is rounded to 1/10,000, a half to the even unit.
        {Value::text("1.00005"), 10000},
        {Value::text("1.00015"), 10002},
        {Value::text("1.000051"), 10001},
        {Value::text("-1.00005"), -10000},
        {Value::text("-1.000051"), -10001},
        {Value::text("922337203685477.58074"), std::numeric_limits<int64_t>::max()},
        {Value::text("+.5"), 5000},
        {Value::text("007"), 70000},
        {Value::text(""), kRefused},
        {Value::text("."), kRefused},
        {Value::text("1e3"), kRefused},
        {Value::text("12,5"), kRefused},
        {Value::real(std::numeric_limits<double>::infinity()), kRefused},
        {Value::real(std::nan("")), kRefused},
    };
    for (const Case& c : cases) {
        Value stored;
        std::string what = c.in.kind == Value::Kind::Text ? "'" + c.in.s + "'" : std::to_string(c.in.d);
        bool ok = store(kAmount, c.in, stored);
        if (c.units == kRefused) {
            EXPECT_FALSE(ok) << what << " stored as " << stored.i;
            continue;
        }
        ASSERT_TRUE(ok) << what;
        EXPECT_EQ(stored.i, c.units) << what;
    }
    // Amounts above 9e11 with four decimals, as text: every one exact.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 66; ++i) {
        // The middle term is a multiple of 1000 below 9e18 and the last adds at most 9999, so the
        // sum runs from 9e15 to about 9.009e18 and fits an int64. A double cannot hold every whole
        // number beyond 2^53, about 9.007e15, so a detour through one would show up as wrong low
        // digits.
        int64_t units = int64_t(9000000000000000LL + rng() % 9000000000000000000ULL / 1000 * 1000 + rng() % 10000);
        char text[40];
        std::snprintf(text, sizeof text, "%" PRId64 ".%04" PRId64, units / 10000, units % 10000);
        Value stored;
        ASSERT_TRUE(store(kAmount, Value::text(text), stored)) << text;
        EXPECT_EQ(stored.i, units) << text;
    }
}

TEST_F(WriteValues, ImpossibleDatesAndNumbersAreRefused) {
    // 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one.
    // 0099-12-31 is the day before 0100-01-01, the earliest date accepted below.
    for (const char* bad : {"2020-02-30", "2021-04-31", "2021-02-29", "2020-13-01", "2020-00-10", "2020-01-32",
                            "2020-06-31 10:00:00", "0099-12-31", "1900-02-29"}) {
        Value stored;
        EXPECT_FALSE(store(kStamp, Value::text(bad), stored)) << bad << " stored as " << stored.d;
    }
    for (const char* good : {"2020-02-29", "2000-02-29", "2021-04-30 23:59:59", "0100-01-01", "9999-12-31"}) {
        Value stored;
        EXPECT_TRUE(store(kStamp, Value::text(good), stored)) << good;
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (size_t col : {kRatio, kSmall, kStamp})
        for (const Value& bad : {Value::real(inf), Value::real(-inf), Value::real(std::nan("")), Value::text("1e999"),
                                 Value::text("-1e999"), Value::text("inf"), Value::text("nan")}) {
            Value stored;
            EXPECT_FALSE(store(col, bad, stored)) << "column " << col << " value " << bad.d << " '" << bad.s << "'";
        }
    for (const Value& bad : {Value::real(1e39), Value::real(3e6)}) {  // beyond a Single; after the year 9999
        Value stored;
        // The comparison with 1e7 picks the column: 1e39 goes to the Single, whose largest value
        // is about 3.4e38, and 3e6, read as a count of days, goes to the date column.
        EXPECT_FALSE(store(bad.d > 1e7 ? kSmall : kStamp, bad, stored)) << bad.d;
    }
    Value stored;
    ASSERT_TRUE(store(kRatio, Value::text("1e-999"), stored));  // too small to tell from 0
    EXPECT_EQ(stored.d, 0.0);
    ASSERT_TRUE(store(kRatio, Value::real(1.7976931348623157e308), stored));
    EXPECT_EQ(stored.d, 1.7976931348623157e308);
}

// Access pads a fixed-length text with spaces; the engine and both independent readers see
// the same padded value, never a U+0000.
TEST_F(WriteValues, FixedLengthTextIsPaddedWithSpaces) {
    // The width counts characters, not bytes: the two Chinese characters take six bytes in UTF-8
    // yet still get four spaces.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "      "}, {"abc", "abc   "}, {"中文", "中文    "}, {"abcdef", "abcdef"}};
    for (const auto& [in, padded] : cases) {
        Value stored;
        ASSERT_TRUE(store(kCode, Value::text(in), stored)) << in;
        EXPECT_EQ(stored.s, padded) << "'" << in << "'";
    }
    Value stored;
    // Seven characters are refused, not cut. No row results, so the readers below still find
    // exactly one row per case.
    EXPECT_FALSE(store(kCode, Value::text("abcdefg"), stored));
    db.reset();

    auto r = jettest::run({jettest::jetTool(), "check", file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (jettest::haveCommand("mdb-export")) {
        auto rows = jettest::mdbExport(file, "V");
        // mdb-export writes a header first, hence one row more and the shift by one; the dump
        // below has no header.
        ASSERT_EQ(rows.size(), cases.size() + 1);
        for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rows[i + 1].at(kCode), cases[i].second) << i;
    }
    if (!jettest::witnessDir().empty() && jettest::haveCommand("node")) {
        auto lines = jettest::witnessDump(file, "V");
        ASSERT_EQ(lines.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_NE(lines[i].find("\"Code\":\"" + cases[i].second + "\""), std::string::npos) << lines[i];
    }
}

}  // namespace
