// Index key bytes: fixed types (table-driven), worked examples of Access-written keys,
// text rules, and refusal of characters whose weights are unknown.
#include "indexkey.h"
#include "valuetext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace jet;

namespace {

// Appends byte by byte, so zero bytes are kept; building a string from a plain literal would stop
// at the first one.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += char(x);
    return s;
}

// The name "c" matters: the test for refused characters looks for it in the error message.
// Precision and scale have a meaning for Numeric columns; the other types here leave the defaults.
Column column(Type t, uint8_t precision = 18, uint8_t scale = 0) {
    Column c;
    c.name = "c";
    c.type = t;
    c.precision = precision;
    c.scale = scale;
    return c;
}

// The number is held as text in s, so a value such as -12.5 reaches the encoder without passing
// through a double.
Value decimal(const char* text) {
    Value v;
    v.kind = Value::Kind::Decimal;
    v.s = text;
    return v;
}

// Takes the 16 bytes in the order a row stores them; putting them into key order is the encoder's
// work.
Value guid(const std::string& row) {
    Value v;
    v.kind = Value::Kind::Guid;
    v.s = row;
    return v;
}

// Returns the complete segment, with the flag byte in front and the terminator at the end.
std::string text4(const std::string& utf8, bool ascending = true) {
    return encodeColumnSegment(column(Type::Text), Value::text(utf8), ascending, Format::Jet4);
}

struct FixedCase {
    const char* what;
    Column col;
    Value value;
    bool ascending;
    std::string want;
};

}  // namespace

// Ascending segments start with 0x7F, descending ones with 0x80 and complemented value bytes; a
// null is a lone 0x00 or 0xFF. Integers are big-endian with the sign bit flipped, so that bytes
// sort like numbers: -23 is FFFFFFE9 and becomes 7FFFFFE9. Floating-point values flip just the
// sign bit when positive, and all bits when negative: -1.1 is BFF199999999999A and becomes
// 400E666666666665.
TEST(IndexKey, FixedTypes) {
    // In row order the first three GUID fields are little-endian. The key reverses them, so 7B 9B
    // C4 0F becomes 0F C4 9B 7B, and leaves the last eight bytes in order.
    const std::string g = bytes({0x7B, 0x9B, 0xC4, 0x0F, 0x56, 0xE6, 0x28, 0x42, 0xAE, 0xDC, 0xDF, 0x8B, 0xDF, 0x4C, 0x4A, 0x64});
    // Binary data goes out in blocks of 8 bytes. A block is followed by 0x09 when more data comes,
    // else it is padded with zeros and followed by its used length: 3 bytes give 1 2 3, five zeros
    // and 3. Descending order complements data, padding and final length but leaves the 0x09 as it
    // is. Decimals are a sign byte and a 16-byte magnitude scaled to the column: -12.5 at scale 2
    // is 1250, or 04E2, complemented to FB1D.
    const std::vector<FixedCase> cases = {
        {"long 0", column(Type::Long), Value::integer(0), true, bytes({0x7F, 0x80, 0, 0, 0})},
        {"long -23", column(Type::Long), Value::integer(-23), true, bytes({0x7F, 0x7F, 0xFF, 0xFF, 0xE9})},
        {"long 1 descending", column(Type::Long), Value::integer(1), false, bytes({0x80, 0x7F, 0xFF, 0xFF, 0xFE})},
        {"long max", column(Type::Long), Value::integer(2147483647), true, bytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"integer -1", column(Type::Int), Value::integer(-1), true, bytes({0x7F, 0x7F, 0xFF})},
        {"byte 200", column(Type::Byte), Value::integer(200), true, bytes({0x7F, 0xC8})},
        {"byte 200 descending", column(Type::Byte), Value::integer(200), false, bytes({0x80, 0x37})},
        {"double 1.1", column(Type::Double), Value::real(1.1), true,
         bytes({0x7F, 0xBF, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A})},
        {"double -1.1", column(Type::Double), Value::real(-1.1), true,
         bytes({0x7F, 0x40, 0x0E, 0x66, 0x66, 0x66, 0x66, 0x66, 0x65})},
        {"single 1.5", column(Type::Float), Value::real(1.5), true, bytes({0x7F, 0xBF, 0xC0, 0x00, 0x00})},
        {"date 2.5", column(Type::DateTime), Value::dateTime(2.5), true,
         bytes({0x7F, 0xC0, 0x04, 0, 0, 0, 0, 0, 0})},
        {"money 1.1", column(Type::Money), Value::money(11000), true, bytes({0x7F, 0x80, 0, 0, 0, 0, 0, 0x2A, 0xF8})},
        {"boolean true", column(Type::Bool), Value::boolean(true), true, bytes({0x7F, 0x00})},
        {"boolean false", column(Type::Bool), Value::boolean(false), true, bytes({0x7F, 0xFF})},
        {"boolean null is false", column(Type::Bool), Value::null(), true, bytes({0x7F, 0xFF})},
        {"boolean true descending", column(Type::Bool), Value::boolean(true), false, bytes({0x80, 0xFF})},
        {"null ascending", column(Type::Long), Value::null(), true, bytes({0x00})},
        {"null descending", column(Type::Text), Value::null(), false, bytes({0xFF})},
        {"guid", column(Type::Guid), guid(g), true,
         bytes({0x7F, 0x0F, 0xC4, 0x9B, 0x7B, 0xE6, 0x56, 0x42, 0x28, 0x09, 0xAE, 0xDC, 0xDF, 0x8B, 0xDF, 0x4C, 0x4A,
                0x64, 0x08})},
        {"binary 3 bytes", column(Type::Binary), Value::binary(bytes({1, 2, 3})), true,
         bytes({0x7F, 1, 2, 3, 0, 0, 0, 0, 0, 3})},
        {"binary 9 bytes descending", column(Type::Binary), Value::binary(std::string(9, '\x01')), false,
         bytes({0x80, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0x09, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                0xFE})},
        {"decimal 1", column(Type::Numeric, 18, 0), decimal("1"), true,
         bytes({0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"decimal -12.5 scale 2", column(Type::Numeric, 18, 2), decimal("-12.5"), true,
         bytes({0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB,
                0x1D})},
    };
    // Comparing in hex keeps a failure readable, since the keys contain zero and unprintable
    // bytes.
    for (const FixedCase& c : cases)
        EXPECT_EQ(hexLower(encodeColumnSegment(c.col, c.value, c.ascending, Format::Jet4)), hexLower(c.want)) << c.what;
}

TEST(IndexKey, FixedKeysSortLikeTheirValues) {
    // Must stay in ascending order, because the loop compares neighbours and relies on that to
    // cover the whole list. The two values of 1e300 magnitude lie outside the range of a single,
    // so the Float pass also requires out-of-range numbers to sort at the ends.
    const std::vector<double> values = {-1e300, -2.5, -1, -0.001, 0, 1e-9, 1, 2.5, 1e300};
    for (Type t : {Type::Double, Type::Float})
        for (size_t i = 1; i < values.size(); ++i) {
            // std::string compares its characters as unsigned bytes, so < here is the byte order
            // of the keys.
            std::string a = encodeColumnSegment(column(t), Value::real(values[i - 1]), true, Format::Jet4);
            std::string b = encodeColumnSegment(column(t), Value::real(values[i]), true, Format::Jet4);
            EXPECT_LT(a, b) << values[i - 1] << " vs " << values[i];
            a = encodeColumnSegment(column(t), Value::real(values[i - 1]), false, Format::Jet4);
            b = encodeColumnSegment(column(t), Value::real(values[i]), false, Format::Jet4);
            EXPECT_GT(a, b) << "descending " << values[i - 1] << " vs " << values[i];
        }
    // The null byte 0x00 is below the 0x7F flag, so null sorts before even the smallest Long.
    // Descending, 0xFF is above 0x80 and null comes last.
    EXPECT_LT(encodeColumnSegment(column(Type::Long), Value::null(), true, Format::Jet4),
              encodeColumnSegment(column(Type::Long), Value::integer(INT32_MIN), true, Format::Jet4));
    EXPECT_GT(encodeColumnSegment(column(Type::Long), Value::null(), false, Format::Jet4),
              encodeColumnSegment(column(Type::Long), Value::integer(INT32_MIN), false, Format::Jet4));
}

// The cases are a number above 255 for a Byte, one above 32767 for an Int, text in a Long column,
// more decimals than the scale allows, which must not be rounded away, and a 5-byte binary value
// for a GUID.
TEST(IndexKey, BadValuesAreRefused) {
    EXPECT_THROW(encodeColumnSegment(column(Type::Byte), Value::integer(256), true, Format::Jet4), Error);
    EXPECT_THROW(encodeColumnSegment(column(Type::Int), Value::integer(40000), true, Format::Jet4), Error);
    EXPECT_THROW(encodeColumnSegment(column(Type::Long), Value::text("1"), true, Format::Jet4), Error);
    EXPECT_THROW(encodeColumnSegment(column(Type::Numeric, 18, 1), decimal("1.25"), true, Format::Jet4), Error);
    EXPECT_THROW(encodeColumnSegment(column(Type::Guid), Value::binary("short"), true, Format::Jet4), Error);
}

// Keys Access wrote into jet4-unicode-compression.mdb and the catalog of every Jet 4 file.
TEST(IndexKey, AccessWrittenTextKeys) {
    struct Case {
        const char* text;
        std::string want;  // after the 0x7F flag
    };
    // Some literals are split after a hex escape because the escape takes in all hex digits that
    // follow: "\x03" joined with "DirData" in one literal would read the D as part of the number.
    // In the accented examples the bytes after the first 0x01 follow the letters, with 0x13 for a
    // letter with an umlaut and 0x02 for a plain one before it; plain letters after the last
    // accent add nothing.
    const std::vector<Case> cases = {
        {"only ascii chars", bytes({0x64, 0x62, 0x5E, 0x76, 0x07, 0x4A, 0x6B, 0x4D, 0x59, 0x59, 0x07, 0x4D, 0x57, 0x4A, 0x69,
                                    0x6B, 0x01, 0x00})},
        {"\xC3\xBCmlaut", bytes({0x6F, 0x60, 0x5E, 0x4A, 0x6F, 0x6D, 0x01, 0x13, 0x00})},
        {"\xC3\xA4\xC3\xA4kk\xC3\xB6si\xC3\xA4",
         bytes({0x4A, 0x4A, 0x5C, 0x5C, 0x64, 0x6B, 0x59, 0x4A, 0x01, 0x13, 0x13, 0x02, 0x02, 0x13, 0x02, 0x02, 0x13, 0x00})},
        {"MSysAccessStorage_ROOT", bytes({0x60, 0x6B, 0x76, 0x6B, 0x4A, 0x4D, 0x4D, 0x51, 0x6B, 0x6B, 0x6B, 0x6D, 0x64, 0x69,
                                          0x4A, 0x55, 0x51, 0x2B, 0x03, 0x69, 0x64, 0x64, 0x6D, 0x01, 0x00})},
        {"\x03"
         "DirData",
         bytes({0x4F, 0x59, 0x69, 0x4F, 0x4A, 0x6D, 0x4A, 0x01, 0x01, 0x01, 0x01, 0x80, 0x07, 0x06, 0x05, 0x00})},
        {"3L9\x1d"
         "52\x02_AB(\xC2\xA5\x05!!V",
         bytes({0x3C, 0x5E, 0x48, 0x40, 0x3A, 0x2B, 0x03, 0x4A, 0x4C, 0x14, 0x34, 0xA9, 0x09, 0x09, 0x71, 0x01, 0x01, 0x01,
                0x01, 0x80, 0x13, 0x06, 0x1A, 0x80, 0x1B, 0x06, 0x04, 0x80, 0x2F, 0x06, 0x07, 0x00})},
        {"Office Theme.thmx", bytes({0x64, 0x53, 0x53, 0x59, 0x4D, 0x51, 0x07, 0x6D, 0x57, 0x51, 0x60, 0x51, 0x1C, 0x6D, 0x57,
                                     0x60, 0x75, 0x01, 0x00})},
    };
    // want leaves out the flag, so it is put back in front here.
    for (const Case& c : cases) EXPECT_EQ(hexLower(text4(c.text)), hexLower("\x7F" + c.want)) << c.text;
}

TEST(IndexKey, TextRules) {
    // The whole keys are equal, not just their first part, so an index on such a column cannot
    // tell these two strings apart.
    EXPECT_EQ(text4("Tables"), text4("TABLES")) << "case-insensitive";
    EXPECT_EQ(text4("\xC3\x84"), text4("\xC3\xA4")) << "diacritics ignore case too";
    EXPECT_EQ(text4("abc   "), text4("abc")) << "trailing spaces removed";
    EXPECT_NE(text4("  abc"), text4("abc")) << "leading spaces kept";
    // The strings differ in character 256 alone, which is past the cut, so they share one key.
    EXPECT_EQ(text4(std::string(255, 'a') + "b"), text4(std::string(255, 'a') + "c")) << "cut to 255 characters";
    // After the weights of a and b the shorter key has the separator 0x01, which is below the
    // weight of c.
    EXPECT_LT(text4("ab"), text4("abc"));
    // In ASCII "B" comes before "a", so this holds just because keys use weights and not character
    // codes.
    EXPECT_LT(text4("a"), text4("B"));
    // Apostrophe and hyphen carry no primary weight: they only add a special part.
    std::string hyphen = text4("a-b");
    // 0x4A and 0x4C, the weights of a and b, stand next to each other as in "ab"; the hyphen shows
    // up after the separators.
    EXPECT_EQ(hexLower(hyphen), hexLower(bytes({0x7F, 0x4A, 0x4C, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0B, 0x06, 0x82, 0x00})));
    // It is kept at the end of the text, unlike the ordinary trailing spaces above.
    EXPECT_EQ(hexLower(text4("a\xC2\xA0")), hexLower(bytes({0x7F, 0x4A, 0x08, 0x02, 0x01, 0x00}))) << "no-break space";
    EXPECT_EQ(hexLower(text4("\xC3\x86")), hexLower(bytes({0x7F, 0x4A, 0x51, 0x01, 0x00}))) << "AE ligature expands";
    // Descending: the ascending bytes and terminator complemented, then 0x00.
    EXPECT_EQ(hexLower(text4("ab", false)), hexLower(bytes({0x80, 0xB5, 0xB3, 0xFE, 0xFF, 0x00})));
}

TEST(IndexKey, UnknownCharactersAreRefusedWithTheirName) {
    // The third string starts with letters that can be encoded, so one unknown character is enough
    // to refuse the whole text. The last one lies outside the 16-bit range and takes a surrogate
    // pair in UTF-16.
    for (const char* s : {"\xE4\xB8\xAD\xE6\x96\x87", "\xD0\x9C\xD0\xB8\xD1\x80", "ok\xE2\x82\xAC", "\xC3\x9F-x",
                          "\xF0\x9F\x98\x80"}) {
        try {
            text4(s);
            // Not fatal, so the remaining strings are still tried.
            ADD_FAILURE() << "encoded " << s;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::Unencodable);
            EXPECT_NE(std::string(e.what()).find("'c'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("U+"), std::string::npos) << e.what();
        }
        // The predicate must agree with the encoder: whatever throws above has to be reported as
        // not encodable here.
        EXPECT_FALSE(textKeyEncodable(s));
    }
    char32_t which = 0;
    // The out parameter receives the character that cannot be encoded, not its position: the two
    // letters in front are passed over and U+4E2D is returned.
    EXPECT_FALSE(textKeyEncodable("ab\xE4\xB8\xAD", &which));
    EXPECT_EQ(which, char32_t(0x4E2D));
    EXPECT_FALSE(textKeyEncodable("\xF0\x9F\x98\x80", &which));
    EXPECT_EQ(which, char32_t(0x1F600)) << "a surrogate pair is named as one character";
    try {
        text4("x\xE4\xB8\xAD");
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("U+4E2D '\xE4\xB8\xAD'"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(textKeyEncodable("Member 12, O'Neil (VIP)"));

    Column other = column(Type::Text);
    // "abc" encodes under the default sort order, so the refusal comes from the column's sort
    // order and not from the text.
    other.sortLcid = 0x0804;
    EXPECT_THROW(encodeColumnSegment(other, Value::text("abc"), true, Format::Jet4), Error);
}

// Jet 3 keys use other weights than Jet 4 and, for these ASCII words, have no 0x01 separator:
// flag, one byte per letter, 0x00. "Tables" and "Table1" differ in the sixth weight alone, 0x76
// against 0x57.
TEST(IndexKey, General97Ascii) {
    // Keys from the Jet 3 sample's catalog.
    EXPECT_EQ(hexLower(encodeColumnSegment(column(Type::Text), Value::text("Tables"), true, Format::Jet3)),
              hexLower(bytes({0x7F, 0x77, 0x60, 0x61, 0x6D, 0x66, 0x76, 0x00})));
    EXPECT_EQ(hexLower(encodeColumnSegment(column(Type::Text), Value::text("Table1"), true, Format::Jet3)),
              hexLower(bytes({0x7F, 0x77, 0x60, 0x61, 0x6D, 0x66, 0x57, 0x00})));
    // The same accented letters that Jet 4 keys accept are outside what the Jet 3 encoder handles,
    // so it throws instead of storing a wrong key.
    EXPECT_THROW(encodeColumnSegment(column(Type::Text), Value::text("\xC3\xA9"), true, Format::Jet3), Error);
}

TEST(IndexKey, WholeKeysAndAllNull) {
    TableDef def;
    def.name = "t";
    Column a = column(Type::Long);
    a.number = 0;
    a.name = "a";
    Column b = column(Type::Text);
    // The number 3 differs from the column's position 1 on purpose of the lookup: index columns
    // name a column by number, while row values are found by position in def.columns.
    b.number = 3;
    b.name = "b";
    def.columns = {a, b};
    RealIndex ix;
    // b comes first and ascending, then a descending. The key therefore starts with the text
    // segment 7F 75 01 00, followed by 80 7F FF FF FE for the value 1, although a is the first
    // value in the row.
    ix.columns = {{3, true}, {0, false}};
    std::vector<Value> row = {Value::integer(1), Value::text("x")};
    EXPECT_EQ(hexLower(encodeIndexKey(def, ix, row, Format::Jet4)),
              hexLower(bytes({0x7F, 0x75, 0x01, 0x00, 0x80, 0x7F, 0xFF, 0xFF, 0xFE})));
    // A single value that is not null is enough to make the key count as not all null.
    EXPECT_FALSE(indexKeyAllNull(def, ix, row));
    EXPECT_TRUE(indexKeyAllNull(def, ix, {Value::null(), Value::null()}));
    // No column has the number 9, so building the key must throw instead of leaving that part out.
    ix.columns = {{9, true}};
    EXPECT_THROW(encodeIndexKey(def, ix, row, Format::Jet4), Error);
}
