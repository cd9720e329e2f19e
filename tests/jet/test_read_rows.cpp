// Row and value decoding against table definitions: rows written under older definitions,
// the Jet 3 jump table, compressed text, dates and decimals.
#include <gtest/gtest.h>

#include "datapage.h"
#include "row.h"
#include "text.h"
#include "valuetext.h"

namespace {

using jet::Column;
using jet::TableDef;
using jet::Type;
using jet::Value;

// Fills the reader argument that decodeRow takes. The tables decoded here hold just Long and Text
// columns, so no expectation rests on the empty string it returns.
class NoLongValues : public jet::LongValueReader {
public:
    std::string readLongValue(const uint8_t*, size_t) override { return {}; }
};

// The offset counts bytes within the row's fixed-length values: with 4-byte Longs, A sits at 0 and
// C at 4.
Column fixedLong(const char* name, uint16_t number, uint16_t offset) {
    Column c;
    c.name = name;
    c.type = Type::Long;
    c.number = number;
    c.fixedOffset = offset;
    c.length = 4;
    c.flags = 0x03;
    return c;
}

// The slot numbers the variable-length columns separately from the column number: in the
// four-column table below, D is column 3 but slot 1.
Column varText(const char* name, uint16_t number, uint16_t slot) {
    Column c;
    c.name = name;
    c.type = Type::Text;
    c.number = number;
    c.varIndex = slot;
    c.length = 100;
    c.flags = 0x02;
    c.extFlags = 0x01;
    return c;
}

// Both counts are passed in rather than taken from cols.size(), because a deleted column leaves
// the list while its number and slot still count.
TableDef def(std::vector<Column> cols, uint16_t maxColumns, uint16_t varColumns) {
    TableDef d;
    d.name = "t";
    d.columns = std::move(cols);
    d.maxColumns = maxColumns;
    d.varColumns = varColumns;
    return d;
}

// Values come back in the order of d.columns, not by column number. A jet::Error from decodeRow
// passes through to the caller.
std::vector<Value> decode(const TableDef& d, const std::vector<uint8_t>& row, jet::Format f = jet::Format::Jet4) {
    NoLongValues lv;
    std::vector<Value> out;
    jet::decodeRow(d, {f, 1252}, row.data(), row.size(), lv, out);
    return out;
}

TEST(ReadRows, RowsWrittenUnderOlderDefinitions) {
    TableDef v1 = def({fixedLong("A", 0, 0), varText("B", 1, 0)}, 2, 1);
    auto oldRow = jet::encodeRow(v1, {Value::integer(5), Value::text("abc")}, {});

    // Two columns added later: old rows read them as NULL.
    TableDef v2 = def({fixedLong("A", 0, 0), varText("B", 1, 0), fixedLong("C", 2, 4), varText("D", 3, 1)}, 4, 2);
    auto got = decode(v2, oldRow);
    EXPECT_EQ(got[0].i, 5);
    EXPECT_EQ(got[1].s, "abc");
    EXPECT_TRUE(got[2].isNull());
    EXPECT_TRUE(got[3].isNull());

    // Column B deleted afterwards: its number and slot stay reserved, the others still read.
    auto newRow = jet::encodeRow(v2, {Value::integer(6), Value::text("gone"), Value::integer(7), Value::text("d")}, {});
    // Three columns remain but the counts stay 4 and 2, and C and D keep offset 4 and slot 1.
    // Giving D slot 0 would make it read B's "gone".
    TableDef v3 = def({fixedLong("A", 0, 0), fixedLong("C", 2, 4), varText("D", 3, 1)}, 4, 2);
    got = decode(v3, newRow);
    EXPECT_EQ(got[0].i, 6);
    EXPECT_EQ(got[1].i, 7);
    EXPECT_EQ(got[2].s, "d");
    // The old row still holds "abc" in slot 0. D must not pick it up and has to read as NULL.
    got = decode(v3, oldRow);
    EXPECT_EQ(got[0].i, 5);
    EXPECT_TRUE(got[1].isNull());
    EXPECT_TRUE(got[2].isNull());
}

TEST(ReadRows, PaddedRowsKeepTheirValues) {
    TableDef d = def({fixedLong("A", 0, 0), varText("B", 1, 0)}, 2, 1);
    // The last argument asks for a row of 80 bytes, far more than these values need; the filler
    // must not end up in "xy".
    auto row = jet::encodeRow(d, {Value::integer(-9), Value::text("xy")}, {}, 80);
    ASSERT_EQ(row.size(), 80u);
    auto got = decode(d, row);
    EXPECT_EQ(got[0].i, -9);
    EXPECT_EQ(got[1].s, "xy");
}

TEST(ReadRows, Jet3JumpTable) {
    // ncols, 300 + 2 bytes of variable data, eod, offsets, one jump entry, nv, null mask.
    std::vector<uint8_t> row = {2};
    row.insert(row.end(), 300, 'x');
    row.push_back('y');
    row.push_back('z');
    // Offsets are single bytes stored last column first: end of data 303 (47), B at 301 (45), A at
    // 1. The jump entry 1 means that from slot 1 on 256 is added, so 45 becomes 301 and 47 becomes
    // 303. A then spans 300 bytes and B spans 2.
    const uint8_t trailer[] = {303 & 0xFF, 301 & 0xFF, 1, /*jump*/ 1, /*nv*/ 2, /*mask*/ 0x03};
    row.insert(row.end(), trailer, trailer + sizeof trailer);
    Column a = varText("A", 0, 0), b = varText("B", 1, 1);
    TableDef d = def({a, b}, 2, 2);
    auto got = decode(d, row, jet::Format::Jet3);
    EXPECT_EQ(got[0].s, std::string(300, 'x'));
    EXPECT_EQ(got[1].s, "yz");
}

TEST(ReadRows, TextEncodings) {
    // FF FE marks compressed text. The 0x00 after 'b' switches to two-byte characters, so 2D 4E
    // reads as U+4E2D, and the next 0x00 switches back to single bytes for 'c'.
    const uint8_t mixed[] = {0xFF, 0xFE, 'a', 'b', 0x00, 0x2D, 0x4E, 0x00, 'c'};
    EXPECT_EQ(jet::decodeJet4Text(mixed, sizeof mixed), "ab中c");
    // Without the FF FE marker the bytes are plain UTF-16LE. The pair D83D DE00 must join into one
    // four-byte UTF-8 character.
    const uint8_t plain[] = {0x2D, 0x4E, 0x87, 0x65, 0x3D, 0xD8, 0x00, 0xDE};  // 中文 + U+1F600
    EXPECT_EQ(jet::decodeJet4Text(plain, sizeof plain), "中文\xF0\x9F\x98\x80");
    // Writing: compressed only for 3+ characters all in U+0001..U+00FF.
    EXPECT_EQ(jet::encodeJet4Text("abc", true), std::string("\xFF\xFE" "abc"));
    // With the two-byte marker, "ab" would take 4 bytes either way, so compression gains only from
    // three characters on (5 bytes against 6). The explicit length keeps the embedded zero bytes
    // in the expected string.
    EXPECT_EQ(jet::encodeJet4Text("ab", true), std::string("a\0b\0", 4));
    EXPECT_EQ(jet::encodeJet4Text("abc", false), std::string("a\0b\0c\0", 6));
    for (std::string s : {"王小明", "mixed 中 text", "ümlaut", ""}) {
        std::string enc = jet::encodeJet4Text(s, true);
        EXPECT_EQ(jet::decodeJet4Text(reinterpret_cast<const uint8_t*>(enc.data()), enc.size()), s);
    }
    const uint8_t cp1252[] = {'a', 0x80, 0xE9};
    EXPECT_EQ(jet::decodeCodePageText(cp1252, 3, 1252), "a€é");
    // The undecodable byte becomes U+FFFD, and the text before it is kept.
    const uint8_t gbk[] = {0xD6, 0xD0, 0xCE, 0xC4, 'x', 0xFF};  // 中文x + a byte GBK lacks
    EXPECT_EQ(jet::decodeCodePageText(gbk, 6, 936), "中文x\xEF\xBF\xBD");
}

TEST(ReadRows, DatesAndNumbers) {
    // Days count from 1899-12-30, and the fraction is a time of day even when the number is
    // negative: -1.25 is one day back, then 06:00 forward. 36526.999999 lies within a tenth of a
    // second of midnight, so rounding must carry into the next date.
    struct Case {
        double days;
        const char* text;
    } cases[] = {{0, "1899-12-30 00:00:00"},     {-1.25, "1899-12-29 06:00:00"},
                 {1.5, "1899-12-31 12:00:00"},   {45351.0 + 49510.0 / 86400, "2024-02-29 13:45:10"},
                 {36526.999999, "2000-01-02 00:00:00"}, {-693593, "0001-01-01 00:00:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(jet::formatDateTime(c.days), c.text) << c.days;
        // The round trip compares texts, not doubles, since a value rounded to whole seconds does
        // not parse back to the same number.
        double back = 0;
        ASSERT_TRUE(jet::parseDateTime(c.text, back));
        EXPECT_EQ(jet::formatDateTime(back), c.text);
    }
    double d;
    EXPECT_FALSE(jet::parseDateTime("2024-13-01", d));
    EXPECT_FALSE(jet::parseDateTime("yesterday", d));
    // The full form is checked as strictly as the others: no impossible day or time.
    for (const char* bad : {"2023-02-29 10:00:00", "2024-01-01 24:00:00", "2024-01-01 10:60:00", "2024-00-10 10:00:00"})
        EXPECT_FALSE(jet::parseDateTime(bad, d)) << bad;
    // The other forms: date alone, 'T', no seconds.
    for (const char* other : {"2024-02-29", "2024-02-29T00:00:00", "2024-02-29 00:00"}) {
        ASSERT_TRUE(jet::parseDateTime(other, d)) << other;
        EXPECT_EQ(jet::formatDateTime(d), "2024-02-29 00:00:00") << other;
    }
    EXPECT_EQ(jet::formatDouble(0.1), "0.1");
    // Widened to double, 1.1f would print as 1.10000002384..., so floats need their own shortest
    // form.
    EXPECT_EQ(jet::formatFloat(1.1f), "1.1");
    // Money is an integer count of ten-thousandths: 125000 / 10000 gives 12.5, with trailing zeros
    // dropped.
    EXPECT_EQ(jet::formatMoney(-1), "-0.0001");
    EXPECT_EQ(jet::formatMoney(125000), "12.5");

    Column dec;
    dec.name = "N";
    dec.type = Type::Numeric;
    dec.precision = 18;
    dec.scale = 2;
    dec.flags = 0x03;
    // Decoded text carries no padding to the scale, hence "-12.5" and not "-12.50". The 14-digit
    // case does not fit in 32 bits once scaled.
    for (const char* text : {"-12.5", "0", "123456789012.34", "0.05"}) {
        std::string bytes = jet::encodeValue(dec, jet::coerceValue(dec, Value::text(text)));
        Value v = jet::decodeFixedOrVar(dec, {}, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(v.s, text);
    }
    EXPECT_THROW(jet::coerceValue(dec, Value::text("1.234")), jet::Error);  // beyond the scale
}

TEST(ReadRows, DamagedRowsThrow) {
    TableDef d = def({fixedLong("A", 0, 0), varText("B", 1, 0)}, 2, 1);
    auto row = jet::encodeRow(d, {Value::integer(5), Value::text("abcdef")}, {});
    // The cuts cover an empty row, rows that end before A's four bytes are complete, and one that
    // loses the end of the trailer.
    for (size_t cut : {size_t(0), size_t(1), size_t(3), row.size() - 3}) {
        std::vector<uint8_t> shorter(row.begin(), row.begin() + long(cut));
        EXPECT_THROW(decode(d, shorter), jet::Error) << cut;
    }
    auto bad = row;
    // This is the high byte of a little-endian 16-bit offset, which becomes at least 0xF000
    // (61440).
    bad[bad.size() - 4] = 0xF0;  // an offset past the row
    EXPECT_THROW(decode(d, bad), jet::Error);
}

}  // namespace
