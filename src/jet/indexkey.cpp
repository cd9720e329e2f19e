// Index key encoding (Access's own key bytes).
//
// Numbers become big-endian bytes with the sign handled so that unsigned byte order equals
// numeric order; text becomes sort weights. The Jet 4 weights below cover U+0001..U+00FF
// and were read from keys Access wrote for a text holding every one of those characters;
// anything else is refused, because a guessed key would leave an index Access cannot use.
#include "indexkey.h"

#include "text.h"

#include <cmath>
#include <cstring>
#include <cstdio>

namespace jet {
namespace {

// ---- General Legacy (Jet 4) character table ------------------------------------------------

enum : uint8_t { Unknown = 0, Plain = 1, Special = 2, Expansion = 3 };

// Plain and Expansion entries add to the primary weights in the same way; the kind matters to
// firstUnknown. Upper and lower case letters share an entry's values ('A' and 'a' are both 0x4A),
// so keys ignore case, while U+00C1 has the same primary 0x4A and differs only by its diacritic
// byte 0x0E.
struct CharWeight {
    uint8_t kind;
    uint8_t p0, p1;  // primary weight bytes (p1 = 0: one byte)
    uint8_t extra;   // Plain/Expansion: diacritic byte (0x02 = none); Special: special code
};

using u128 = unsigned __int128;

// Index = UTF-16 code unit U+0000..U+00FF. Expansion: a letter that sorts as two letters
// (Æ = AE, Þ = TH, ß = SS); it still counts as one position.

const CharWeight kLegacy[256] = {
    {0, 0x00, 0x00, 0x00}, {2, 0x00, 0x00, 0x03}, {2, 0x00, 0x00, 0x04}, {2, 0x00, 0x00, 0x05},  // U+0000
    {2, 0x00, 0x00, 0x06}, {2, 0x00, 0x00, 0x07}, {2, 0x00, 0x00, 0x08}, {2, 0x00, 0x00, 0x09},  // U+0004
    {2, 0x00, 0x00, 0x0A}, {1, 0x08, 0x03, 0x02}, {1, 0x08, 0x04, 0x02}, {1, 0x08, 0x05, 0x02},  // U+0008
    {1, 0x08, 0x06, 0x02}, {1, 0x08, 0x07, 0x02}, {2, 0x00, 0x00, 0x0B}, {2, 0x00, 0x00, 0x0C},  // U+000C
    {2, 0x00, 0x00, 0x0D}, {2, 0x00, 0x00, 0x0E}, {2, 0x00, 0x00, 0x0F}, {2, 0x00, 0x00, 0x10},  // U+0010
    {2, 0x00, 0x00, 0x11}, {2, 0x00, 0x00, 0x12}, {2, 0x00, 0x00, 0x13}, {2, 0x00, 0x00, 0x14},  // U+0014
    {2, 0x00, 0x00, 0x15}, {2, 0x00, 0x00, 0x16}, {2, 0x00, 0x00, 0x17}, {2, 0x00, 0x00, 0x18},  // U+0018
    {2, 0x00, 0x00, 0x19}, {2, 0x00, 0x00, 0x1A}, {2, 0x00, 0x00, 0x1B}, {2, 0x00, 0x00, 0x1C},  // U+001C
    {1, 0x07, 0x00, 0x02}, {1, 0x09, 0x00, 0x02}, {1, 0x0A, 0x00, 0x02}, {1, 0x0C, 0x00, 0x02},  // U+0020
    {1, 0x0E, 0x00, 0x02}, {1, 0x10, 0x00, 0x02}, {1, 0x12, 0x00, 0x02}, {2, 0x00, 0x00, 0x80},  // U+0024
    {1, 0x14, 0x00, 0x02}, {1, 0x16, 0x00, 0x02}, {1, 0x18, 0x00, 0x02}, {1, 0x2C, 0x00, 0x02},  // U+0028
    {1, 0x1A, 0x00, 0x02}, {2, 0x00, 0x00, 0x82}, {1, 0x1C, 0x00, 0x02}, {1, 0x1E, 0x00, 0x02},  // U+002C
    {1, 0x36, 0x00, 0x02}, {1, 0x38, 0x00, 0x02}, {1, 0x3A, 0x00, 0x02}, {1, 0x3C, 0x00, 0x02},  // U+0030
    {1, 0x3E, 0x00, 0x02}, {1, 0x40, 0x00, 0x02}, {1, 0x42, 0x00, 0x02}, {1, 0x44, 0x00, 0x02},  // U+0034
    {1, 0x46, 0x00, 0x02}, {1, 0x48, 0x00, 0x02}, {1, 0x20, 0x00, 0x02}, {1, 0x22, 0x00, 0x02},  // U+0038
    {1, 0x2E, 0x00, 0x02}, {1, 0x30, 0x00, 0x02}, {1, 0x32, 0x00, 0x02}, {1, 0x24, 0x00, 0x02},  // U+003C
    {1, 0x26, 0x00, 0x02}, {1, 0x4A, 0x00, 0x02}, {1, 0x4C, 0x00, 0x02}, {1, 0x4D, 0x00, 0x02},  // U+0040
    {1, 0x4F, 0x00, 0x02}, {1, 0x51, 0x00, 0x02}, {1, 0x53, 0x00, 0x02}, {1, 0x55, 0x00, 0x02},  // U+0044
    {1, 0x57, 0x00, 0x02}, {1, 0x59, 0x00, 0x02}, {1, 0x5B, 0x00, 0x02}, {1, 0x5C, 0x00, 0x02},  // U+0048
    {1, 0x5E, 0x00, 0x02}, {1, 0x60, 0x00, 0x02}, {1, 0x62, 0x00, 0x02}, {1, 0x64, 0x00, 0x02},  // U+004C
    {1, 0x66, 0x00, 0x02}, {1, 0x68, 0x00, 0x02}, {1, 0x69, 0x00, 0x02}, {1, 0x6B, 0x00, 0x02},  // U+0050
    {1, 0x6D, 0x00, 0x02}, {1, 0x6F, 0x00, 0x02}, {1, 0x71, 0x00, 0x02}, {1, 0x73, 0x00, 0x02},  // U+0054
    {1, 0x75, 0x00, 0x02}, {1, 0x76, 0x00, 0x02}, {1, 0x78, 0x00, 0x02}, {1, 0x27, 0x00, 0x02},  // U+0058
    {1, 0x29, 0x00, 0x02}, {1, 0x2A, 0x00, 0x02}, {1, 0x2B, 0x02, 0x02}, {1, 0x2B, 0x03, 0x02},  // U+005C
    {1, 0x2B, 0x07, 0x02}, {1, 0x4A, 0x00, 0x02}, {1, 0x4C, 0x00, 0x02}, {1, 0x4D, 0x00, 0x02},  // U+0060
    {1, 0x4F, 0x00, 0x02}, {1, 0x51, 0x00, 0x02}, {1, 0x53, 0x00, 0x02}, {1, 0x55, 0x00, 0x02},  // U+0064
    {1, 0x57, 0x00, 0x02}, {1, 0x59, 0x00, 0x02}, {1, 0x5B, 0x00, 0x02}, {1, 0x5C, 0x00, 0x02},  // U+0068
    {1, 0x5E, 0x00, 0x02}, {1, 0x60, 0x00, 0x02}, {1, 0x62, 0x00, 0x02}, {1, 0x64, 0x00, 0x02},  // U+006C
    {1, 0x66, 0x00, 0x02}, {1, 0x68, 0x00, 0x02}, {1, 0x69, 0x00, 0x02}, {1, 0x6B, 0x00, 0x02},  // U+0070
    {1, 0x6D, 0x00, 0x02}, {1, 0x6F, 0x00, 0x02}, {1, 0x71, 0x00, 0x02}, {1, 0x73, 0x00, 0x02},  // U+0074
    {1, 0x75, 0x00, 0x02}, {1, 0x76, 0x00, 0x02}, {1, 0x78, 0x00, 0x02}, {1, 0x2B, 0x09, 0x02},  // U+0078
    {1, 0x2B, 0x0B, 0x02}, {1, 0x2B, 0x0D, 0x02}, {1, 0x2B, 0x0F, 0x02}, {2, 0x00, 0x00, 0x1D},  // U+007C
    {2, 0x00, 0x00, 0x1E}, {2, 0x00, 0x00, 0x1F}, {2, 0x00, 0x00, 0x20}, {2, 0x00, 0x00, 0x21},  // U+0080
    {2, 0x00, 0x00, 0x22}, {2, 0x00, 0x00, 0x23}, {2, 0x00, 0x00, 0x24}, {2, 0x00, 0x00, 0x25},  // U+0084
    {2, 0x00, 0x00, 0x26}, {2, 0x00, 0x00, 0x27}, {2, 0x00, 0x00, 0x28}, {2, 0x00, 0x00, 0x29},  // U+0088
    {2, 0x00, 0x00, 0x2A}, {2, 0x00, 0x00, 0x2B}, {2, 0x00, 0x00, 0x2C}, {2, 0x00, 0x00, 0x2D},  // U+008C
    {2, 0x00, 0x00, 0x2E}, {2, 0x00, 0x00, 0x2F}, {2, 0x00, 0x00, 0x30}, {2, 0x00, 0x00, 0x31},  // U+0090
    {2, 0x00, 0x00, 0x32}, {2, 0x00, 0x00, 0x33}, {2, 0x00, 0x00, 0x34}, {2, 0x00, 0x00, 0x35},  // U+0094
    {2, 0x00, 0x00, 0x36}, {2, 0x00, 0x00, 0x37}, {2, 0x00, 0x00, 0x38}, {2, 0x00, 0x00, 0x39},  // U+0098
    {2, 0x00, 0x00, 0x3A}, {2, 0x00, 0x00, 0x3B}, {2, 0x00, 0x00, 0x3C}, {2, 0x00, 0x00, 0x3D},  // U+009C
    {1, 0x08, 0x02, 0x02}, {1, 0x2B, 0x10, 0x02}, {1, 0x34, 0xA6, 0x02}, {1, 0x34, 0xA7, 0x02},  // U+00A0
    {1, 0x34, 0xA8, 0x02}, {1, 0x34, 0xA9, 0x02}, {1, 0x2B, 0x11, 0x02}, {1, 0x34, 0xAA, 0x02},  // U+00A4
    {1, 0x2B, 0x12, 0x02}, {1, 0x34, 0xAB, 0x02}, {1, 0x4A, 0x00, 0x03}, {1, 0x33, 0x05, 0x02},  // U+00A8
    {1, 0x34, 0xAC, 0x02}, {2, 0x00, 0x00, 0x83}, {1, 0x34, 0xAD, 0x02}, {1, 0x2B, 0x13, 0x02},  // U+00AC
    {1, 0x34, 0xAE, 0x02}, {1, 0x33, 0x04, 0x02}, {1, 0x3A, 0x00, 0x02}, {1, 0x3C, 0x00, 0x02},  // U+00B0
    {1, 0x2B, 0x14, 0x02}, {1, 0x34, 0xAF, 0x02}, {1, 0x34, 0xB0, 0x02}, {1, 0x34, 0xB1, 0x02},  // U+00B4
    {1, 0x2B, 0x15, 0x02}, {1, 0x38, 0x00, 0x02}, {1, 0x64, 0x00, 0x03}, {1, 0x33, 0x07, 0x02},  // U+00B8
    {1, 0x37, 0x12, 0x02}, {1, 0x37, 0x16, 0x02}, {1, 0x37, 0x1A, 0x02}, {1, 0x2B, 0x16, 0x02},  // U+00BC
    {1, 0x4A, 0x00, 0x0F}, {1, 0x4A, 0x00, 0x0E}, {1, 0x4A, 0x00, 0x12}, {1, 0x4A, 0x00, 0x19},  // U+00C0
    {1, 0x4A, 0x00, 0x13}, {1, 0x4A, 0x00, 0x1A}, {3, 0x4A, 0x51, 0x02}, {1, 0x4D, 0x00, 0x1C},  // U+00C4
    {1, 0x51, 0x00, 0x0F}, {1, 0x51, 0x00, 0x0E}, {1, 0x51, 0x00, 0x12}, {1, 0x51, 0x00, 0x13},  // U+00C8
    {1, 0x59, 0x00, 0x0F}, {1, 0x59, 0x00, 0x0E}, {1, 0x59, 0x00, 0x12}, {1, 0x59, 0x00, 0x13},  // U+00CC
    {1, 0x4F, 0x00, 0x68}, {1, 0x62, 0x00, 0x19}, {1, 0x64, 0x00, 0x0F}, {1, 0x64, 0x00, 0x0E},  // U+00D0
    {1, 0x64, 0x00, 0x12}, {1, 0x64, 0x00, 0x19}, {1, 0x64, 0x00, 0x13}, {1, 0x33, 0x09, 0x02},  // U+00D4
    {1, 0x64, 0x00, 0x21}, {1, 0x6F, 0x00, 0x0F}, {1, 0x6F, 0x00, 0x0E}, {1, 0x6F, 0x00, 0x12},  // U+00D8
    {1, 0x6F, 0x00, 0x13}, {1, 0x76, 0x00, 0x0E}, {3, 0x6D, 0x57, 0x02}, {3, 0x6B, 0x6B, 0x02},  // U+00DC
    {1, 0x4A, 0x00, 0x0F}, {1, 0x4A, 0x00, 0x0E}, {1, 0x4A, 0x00, 0x12}, {1, 0x4A, 0x00, 0x19},  // U+00E0
    {1, 0x4A, 0x00, 0x13}, {1, 0x4A, 0x00, 0x1A}, {3, 0x4A, 0x51, 0x02}, {1, 0x4D, 0x00, 0x1C},  // U+00E4
    {1, 0x51, 0x00, 0x0F}, {1, 0x51, 0x00, 0x0E}, {1, 0x51, 0x00, 0x12}, {1, 0x51, 0x00, 0x13},  // U+00E8
    {1, 0x59, 0x00, 0x0F}, {1, 0x59, 0x00, 0x0E}, {1, 0x59, 0x00, 0x12}, {1, 0x59, 0x00, 0x13},  // U+00EC
    {1, 0x4F, 0x00, 0x68}, {1, 0x62, 0x00, 0x19}, {1, 0x64, 0x00, 0x0F}, {1, 0x64, 0x00, 0x0E},  // U+00F0
    {1, 0x64, 0x00, 0x12}, {1, 0x64, 0x00, 0x19}, {1, 0x64, 0x00, 0x13}, {1, 0x33, 0x0A, 0x02},  // U+00F4
    {1, 0x64, 0x00, 0x21}, {1, 0x6F, 0x00, 0x0F}, {1, 0x6F, 0x00, 0x0E}, {1, 0x6F, 0x00, 0x12},  // U+00F8
    {1, 0x6F, 0x00, 0x13}, {1, 0x76, 0x00, 0x0E}, {3, 0x6D, 0x57, 0x02}, {1, 0x76, 0x00, 0x13},  // U+00FC
};

// Must equal the `extra` value that unaccented table entries carry, since legacyTextAscending
// compares against it to decide which diacritic bytes can be dropped.
constexpr uint8_t kNoDiacritic = 0x02;

std::string hexChar(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    return buf;
}

[[noreturn]] void unencodable(const std::string& column, char32_t c, const char* why) {
    std::string text = "index key for column '" + column + "': character " + hexChar(c);
    // Control characters are reported by number alone. Others are also shown quoted, and those
    // from U+10000 up are split into a surrogate pair first: U+1F600 becomes D83D DE00.
    if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
        std::u16string one;
        if (c >= 0x10000) {
            one += char16_t(0xD800 + ((c - 0x10000) >> 10));
            one += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            one += char16_t(c);
        }
        text += " '" + utf16ToUtf8(one) + "'";
    }
    throw Error(Errc::Unencodable, text + " " + why);
}

// The characters of a text value as they enter the key: at most 255 UTF-16 units, trailing
// spaces removed.
std::u16string keyText(const std::string& utf8) {
    std::u16string u = utf8ToUtf16(utf8);
    // The cut comes before the trimming because it can expose new trailing spaces: with 255 units
    // ending in a space plus one more letter, the letter goes and then the space too. Characters
    // past the cut have no influence on the key and cannot make it fail.
    if (u.size() > 255) u.resize(255);
    while (!u.empty() && u.back() == u' ') u.pop_back();
    return u;
}

void appendComplemented(std::string& out, const std::string& bytes) {
    for (char b : bytes) out += char(~uint8_t(b));
}

// Flag byte of a non-NULL segment.
std::string flagByte(bool ascending) { return std::string(1, char(ascending ? 0x7F : 0x80)); }

// Flag byte, then the value bytes (complemented when descending).
std::string finish(const std::string& valueBytes, bool ascending) {
    // Complementing every value byte reverses the unsigned byte order, which is what makes a
    // descending column sort backwards. The flag is not complemented here, as flagByte already
    // chooses it by direction.
    std::string out = flagByte(ascending);
    if (ascending) return out + valueBytes;
    appendComplemented(out, valueBytes);
    return out;
}

// Returns the position (0-based) of the first character the table cannot encode, or -1.
long firstUnknown(const std::u16string& u, char32_t* which, const char** why) {
    // Stays set to the end of the text, so a special character is refused anywhere after an
    // expanding letter, not just next to it. "ßa-" fails at the hyphen, while "-ß" passes.
    bool afterExpansion = false;
    for (size_t i = 0; i < u.size(); ++i) {
        char16_t c = u[i];
        const CharWeight* w = c < 256 ? &kLegacy[c] : nullptr;
        if (!w || w->kind == Unknown) {
            // A valid surrogate pair is reported as the one character it forms; a lone surrogate
            // is reported as its own code unit. Either way the text is refused, as the table ends
            // at U+00FF.
            bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000;
            *which = pair ? 0x10000 + (char32_t(c - 0xD800) << 10) + (u[i + 1] - 0xDC00) : c;
            *why = "has no known General Legacy sort weight";
            return long(i);
        }
        // Where a special character's position lands after an expanding letter was never
        // seen in an Access-written key.
        if (w->kind == Special && afterExpansion) {
            *which = c;
            *why = "follows an expanding letter (Æ, Þ, ß); Access's key for that is not known";
            return long(i);
        }
        if (w->kind == Expansion) afterExpansion = true;
    }
    // The two output parameters are left untouched in this case.
    return -1;
}

// Text segment body (after the flag byte), ascending, General Legacy. A character without
// known weights (only comparison keys have them) sorts after every known one, by its
// case-folded code unit.
std::string legacyTextAscending(const std::u16string& u) {
    // Three streams are collected in one pass and joined at the end, so primary weights decide
    // first, then diacritics, then specials. "Ab-c" gives 4A 4C 4D, the separator 01, no
    // diacritics, then 01 01 01 and the hyphen's entry 80 0F 06 82.
    std::string primary, diacritics, specials;
    unsigned positions = 0;
    size_t lastDiacritic = 0;  // length of `diacritics` up to the last non-0x02 byte
    for (char16_t c : u) {
        if (c >= 256 || kLegacy[c].kind == Unknown) {
            // 0xFF is above every first weight byte in the table (the highest is 0x78). The two
            // bytes after it keep unknown characters in code unit order, and the character still
            // takes one diacritic byte and one position like a known one.
            char16_t f = char16_t(foldCase(c));
            primary += char(0xFF);
            primary += char(f >> 8);
            primary += char(f & 0xFF);
            diacritics += char(kNoDiacritic);
            ++positions;
            continue;
        }
        const CharWeight& w = kLegacy[c];
        if (w.kind == Special) {
            // A special character has no primary weight, so its place is recorded instead, as the
            // number of ordinary characters before it. The hyphen in "Ab-c" has two before it: 7 +
            // 4 * 2 = 15, stored as 80 0F. It does not advance the count, so adjacent specials
            // share a position and keep their text order.
            uint16_t pos = uint16_t(0x8000 | (7 + 4 * positions));
            specials += char(pos >> 8);
            specials += char(pos & 0xFF);
            specials += char(0x06);
            specials += char(w.extra);
            continue;
        }
        primary += char(w.p0);
        if (w.p1) primary += char(w.p1);
        diacritics += char(w.extra);
        if (w.extra != kNoDiacritic) lastDiacritic = diacritics.size();
        ++positions;
    }
    // Trailing "no diacritic" bytes are dropped, while those before an accent stay because they
    // mark its position. "éa" keeps 0E, "aé" keeps 02 0E, and unaccented text keeps nothing.
    diacritics.resize(lastDiacritic);
    std::string out = primary;
    out += char(0x01);
    out += diacritics;
    if (!specials.empty()) {
        // Written only when there are specials, so a text without them ends right after its
        // diacritics. textSegment adds the terminator.
        out += "\x01\x01\x01";
        out += specials;
    }
    return out;
}

// ---- General 97 (Jet 3), ASCII only --------------------------------------------------------

uint8_t general97Weight(char16_t c) {
    // Indexed by letter because the weights have gaps (0x62 is followed by 0x64) and cannot be
    // computed from the character. Both cases use the same entry.
    static const uint8_t letters[26] = {0x60, 0x61, 0x62, 0x64, 0x66, 0x67, 0x68, 0x69, 0x6A,
                                        0x6B, 0x6C, 0x6D, 0x6F, 0x70, 0x72, 0x73, 0x74, 0x75,
                                        0x76, 0x77, 0x78, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E};
    if (c >= u'a' && c <= u'z') return letters[c - u'a'];
    if (c >= u'A' && c <= u'Z') return letters[c - u'A'];
    if (c >= u'0' && c <= u'9') return uint8_t(0x56 + (c - u'0'));
    // The four punctuation ranges are numbered one after another, 0x11 to 0x31, although they are
    // apart in ASCII. They therefore sort before the digits (0x56 to 0x5F), which sort before the
    // letters.
    if (c >= 0x20 && c <= 0x2F) return uint8_t(0x11 + (c - 0x20));
    if (c >= 0x3A && c <= 0x40) return uint8_t(0x21 + (c - 0x3A));
    if (c >= 0x5B && c <= 0x60) return uint8_t(0x28 + (c - 0x5B));
    if (c >= 0x7B && c <= 0x7E) return uint8_t(0x2E + (c - 0x7B));
    // Zero means "no weight" and makes textSegment refuse the character. It covers control
    // characters, DEL and everything beyond ASCII, and cannot collide with a real weight since
    // those start at 0x11.
    return 0;
}

std::string textSegment(const Column& col, const Value& v, bool ascending, Format format) {
    std::u16string u = keyText(v.s);
    std::string body;
    // Jet 3 keys hold one weight per character and a zero terminator, with no diacritic or special
    // part. They return before the sort order check below, which applies to Jet 4 only. The
    // terminator goes through finish with the weights, so it is FF in a descending key.
    if (format == Format::Jet3) {
        for (char16_t c : u) {
            uint8_t w = general97Weight(c);
            if (!w) unencodable(col.name, c, "has no known General 97 sort weight");
            body += char(w);
        }
        body += char(0x00);
        return finish(body, ascending);
    }
    if (col.sortLcid != 0x0409 || col.sortVersion != 0)
        throw Error(Errc::Unencodable, "index key for column '" + col.name +
                                           "': only the General Legacy sort order (0x0409 version 0) "
                                           "is supported");
    char32_t bad = 0;
    const char* why = "";
    // This has to come before legacyTextAscending, which would not fail on an unknown character
    // but give it the made-up FF weight meant for comparisons, and that must not get into an
    // index.
    if (firstUnknown(u, &bad, &why) >= 0) unencodable(col.name, bad, why);
    // Descending: the terminator is complemented with the rest and a plain one follows.
    std::string out = finish(legacyTextAscending(u) + std::string(1, '\0'), ascending);
    // An empty text becomes 7F 01 00 ascending and 80 FE FF 00 descending.
    if (!ascending) out += char(0x00);
    return out;
}

// ---- Numbers and bytes ---------------------------------------------------------------------

std::string bigEndian(uint64_t v, int bytes) {
    // Writes the lowest `bytes` bytes of v from the end backwards and drops anything above them.
    // That is harmless for a negative number already checked against the column's range, as the
    // dropped bytes are only sign extension.
    std::string out(size_t(bytes), '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[size_t(i)] = char(v & 0xFF);
    return out;
}

std::string signedInteger(int64_t v, int bytes) {
    std::string b = bigEndian(uint64_t(v), bytes);
    // Flipping the sign bit moves negative numbers below positive ones in unsigned order. In two
    // bytes, -1 goes from FF FF to 7F FF, 0 becomes 80 00 and 1 becomes 80 01.
    b[0] = char(uint8_t(b[0]) ^ 0x80);
    return b;
}

std::string ieee(uint64_t bits, int bytes) {
    std::string b = bigEndian(bits, bytes);
    // Negative floating-point values grow in raw bits as they get smaller, so all their bits are
    // inverted; positive ones only get the top bit set. As 4-byte floats, -2.0 becomes 3F FF FF
    // FF, -1.0 becomes 40 7F FF FF and 1.0 becomes BF 80 00 00, which is numeric order.
    if (uint8_t(b[0]) & 0x80) {
        for (char& c : b) c = char(~uint8_t(c));
    } else {
        b[0] = char(uint8_t(b[0]) ^ 0x80);
    }
    return b;
}

std::string binaryChunks(const std::string& data, bool ascending) {
    // Data is cut into groups of eight bytes, the last one padded with zeros, each followed by a
    // marker byte. Three bytes AB CD EF become AB CD EF 00 00 00 00 00 03. Empty data yields
    // nothing at all, so the caller has to rule it out.
    std::string out;
    for (size_t at = 0; at < data.size(); at += 8) {
        size_t n = std::min<size_t>(8, data.size() - at);
        std::string chunk = data.substr(at, n);
        chunk.resize(8, '\0');
        bool last = at + 8 >= data.size();
        if (!ascending)
            for (char& c : chunk) c = char(~uint8_t(c));
        out += chunk;
        // 0x09 says that more data follows; otherwise the marker is the number of real bytes, 1 to
        // 8. It tells padding from real zeros and puts a longer value after its own eight-byte
        // beginning, as 9 is more than 8.
        uint8_t marker = last ? uint8_t(n) : 0x09;
        // Only the final marker is complemented, giving F7 to FE. The 0x09 between groups stays
        // plain and, being lower than those, still puts the longer value first in descending
        // order.
        if (last && !ascending) marker = uint8_t(~marker);
        out += char(marker);
    }
    return out;
}

[[noreturn]] void wrongKind(const Column& col) {
    throw Error(Errc::Constraint, "index key for column '" + col.name + "': value of the wrong kind");
}

int64_t integerValue(const Column& col, const Value& v, int64_t lo, int64_t hi) {
    int64_t n;
    // A Double is accepted when it is a whole number. The bound of 9.2e18 keeps the cast inside
    // int64_t, where it would otherwise be undefined; NaN fails the floor comparison and infinity
    // fails the bound. Fractions are refused, not rounded.
    if (v.kind == Value::Kind::Int || v.kind == Value::Kind::Bool) n = v.i;
    else if (v.kind == Value::Kind::Double && v.d == std::floor(v.d) && std::fabs(v.d) < 9.2e18) n = int64_t(v.d);
    else wrongKind(col);
    if (n < lo || n > hi)
        throw Error(Errc::Constraint, "index key for column '" + col.name + "': value out of range");
    return n;
}

double realValue(const Column& col, const Value& v) {
    // Dates are encoded through their double value like any other number. Money, Decimal and Bool
    // values are refused here.
    if (v.kind == Value::Kind::Double || v.kind == Value::Kind::DateTime) return v.d;
    if (v.kind == Value::Kind::Int) return double(v.i);
    wrongKind(col);
}

// Decimal text ("-12.5") scaled to the column's scale, as sign and 128-bit magnitude.
void decimalValue(const Column& col, const std::string& text, bool& negative, u128& mag) {
    size_t i = 0;
    negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    mag = 0;
    // `fraction` is -1 until the decimal point and then counts the decimals taken. With scale 2,
    // "-12.5" reads 12, then 125 with one decimal, and the padding loop below makes it 1250.
    int fraction = -1, digits = 0;
    const u128 limit = u128(1) << 96;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // A second point does not match here and falls through to the digit test, which refuses
        // it.
        if (c == '.' && fraction < 0) { fraction = 0; continue; }
        if (c < '0' || c > '9') wrongKind(col);
        // Once the scale is used up, further zeros are skipped and any other digit is an error, so
        // no precision is lost silently. With scale 1, "1.50" gives 15 and "1.55" throws.
        if (fraction >= 0 && fraction == col.scale) {
            if (c != '0') throw Error(Errc::Constraint, "index key for column '" + col.name + "': more decimals than the column's scale");
            continue;
        }
        mag = mag * 10 + unsigned(c - '0');
        ++digits;
        if (fraction >= 0) ++fraction;
        // Checked after each digit, so the magnitude is below 2^96 before every multiplication and
        // the next step cannot overflow 128 bits.
        if (mag >= limit) throw Error(Errc::Constraint, "index key for column '" + col.name + "': value out of range");
    }
    if (digits == 0) wrongKind(col);
    for (int f = fraction < 0 ? 0 : fraction; f < col.scale; ++f) {
        mag *= 10;
        if (mag >= limit) throw Error(Errc::Constraint, "index key for column '" + col.name + "': value out of range");
    }
    // "-0" must give the same key as "0", so zero carries no sign.
    if (mag == 0) negative = false;
}

std::string decimalSegment(const Column& col, const Value& v, bool ascending) {
    bool negative = false;
    u128 mag = 0;
    // Integers go through their decimal text, so they get the same scaling and range checks: 7 in
    // a column of scale 2 becomes 700.
    if (v.kind == Value::Kind::Decimal) decimalValue(col, v.s, negative, mag);
    else if (v.kind == Value::Kind::Int) decimalValue(col, std::to_string(v.i), negative, mag);
    else wrongKind(col);
    // One sign byte followed by the 16-byte magnitude, high half first. Ascending with scale 1,
    // 1.5 becomes 7F FF, fifteen zero bytes and 0F; -1.5 becomes 7F 00, fifteen FF bytes and F0,
    // so a larger negative magnitude sorts lower.
    std::string b(1, char(negative ? 0x80 : 0x00));
    b += bigEndian(uint64_t(mag >> 64), 8);
    b += bigEndian(uint64_t(mag), 8);
    if (negative == ascending)
        for (char& c : b) c = char(~uint8_t(c));
    b[0] = char(negative ? 0x00 : 0xFF);
    return flagByte(ascending) + b;
}

std::string guidTextOrder(const std::string& row) {
    std::string g = row;
    // Reverses the first three fields (4, 2 and 2 bytes) and leaves the last eight bytes alone: 33
    // 22 11 00 55 44 77 66 becomes 00 11 22 33 44 55 66 77. Indexes up to 7 are used unchecked;
    // encodeColumnSegment makes sure of 16 bytes.
    std::swap(g[0], g[3]);
    std::swap(g[1], g[2]);
    std::swap(g[4], g[5]);
    std::swap(g[6], g[7]);
    return g;
}

const Column& columnByNumber(const TableDef& def, uint16_t number, size_t& position) {
    // A column's number need not equal its place in the table, so it is searched for. The place
    // goes out through `position` because row values are in the order of def.columns.
    for (size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].number == number) {
            position = i;
            return def.columns[i];
        }
    throw Error(Errc::Corrupt, "index of table '" + def.name + "' names column number " +
                                   std::to_string(number) + ", which the table does not have");
}

}  // namespace

std::string encodeColumnSegment(const Column& col, const Value& v, bool ascending, Format format) {
    // Handled before the NULL test because a NULL here counts as false and still gets a flag byte.
    // Ascending, true is 7F 00 and false is 7F FF, so true sorts first; descending gives 80 FF and
    // 80 00.
    if (col.type == Type::Bool) {
        bool t = !v.isNull() && v.i != 0;
        return flagByte(ascending) + char(t == ascending ? 0x00 : 0xFF);
    }
    // A NULL is this one byte with no flag or value. 00 is below the ascending flag 7F and FF is
    // above the descending flag 80, so NULLs come first in ascending and last in descending order.
    if (v.isNull()) return std::string(1, char(ascending ? 0x00 : 0xFF));
    switch (col.type) {
    case Type::Byte:
        // The column is unsigned, so there is no sign bit to flip.
        return finish(std::string(1, char(integerValue(col, v, 0, 255))), ascending);
    case Type::Int:
        return finish(signedInteger(integerValue(col, v, INT16_MIN, INT16_MAX), 2), ascending);
    case Type::Long:
        return finish(signedInteger(integerValue(col, v, INT32_MIN, INT32_MAX), 4), ascending);
    case Type::Money:
        if (v.kind != Value::Kind::Money) wrongKind(col);
        return finish(signedInteger(v.i, 8), ascending);
    case Type::Float: {
        // Narrowed to four bytes first, so doubles that round to the same float get the same key.
        float f = float(realValue(col, v));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return finish(ieee(bits, 4), ascending);
    }
    case Type::Double:
    case Type::DateTime: {
        double d = realValue(col, v);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return finish(ieee(bits, 8), ascending);
    }
    case Type::Guid:
        if ((v.kind != Value::Kind::Guid && v.kind != Value::Kind::Binary) || v.s.size() != 16) wrongKind(col);
        // Sixteen bytes always make two groups: the flag, eight bytes, 09, eight bytes and 08, or
        // 19 bytes in all.
        return flagByte(ascending) + binaryChunks(guidTextOrder(v.s), ascending);
    case Type::Binary:
        if (v.kind != Value::Kind::Binary) wrongKind(col);
        // binaryChunks would add nothing for it and leave a bare flag byte as the segment.
        if (v.s.empty())
            throw Error(Errc::Unencodable, "index key for column '" + col.name + "': empty binary value");
        return flagByte(ascending) + binaryChunks(v.s, ascending);
    case Type::Numeric:
        return decimalSegment(col, v, ascending);
    case Type::Text:
    case Type::Memo:
        if (v.kind != Value::Kind::Text) wrongKind(col);
        return textSegment(col, v, ascending, format);
    default:
        throw Error(Errc::Unencodable, "index key for column '" + col.name + "': columns of this type cannot be indexed");
    }
}

std::string encodeIndexKey(const TableDef& def, const RealIndex& index, const std::vector<Value>& row, Format format) {
    std::string key;
    // Segments are joined in index column order with nothing between them, so the first column
    // decides unless it is equal. A Long 1 followed by a true Bool, both ascending, gives 7F 80 00
    // 00 01 7F 00.
    for (const IndexColumn& ic : index.columns) {
        size_t pos = 0;
        const Column& col = columnByNumber(def, ic.columnNumber, pos);
        if (pos >= row.size()) throw Error(Errc::Constraint, "index key: row has too few values for table '" + def.name + "'");
        key += encodeColumnSegment(col, row[pos], ic.ascending, format);
    }
    return key;
}

bool indexKeyAllNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& row) {
    for (const IndexColumn& ic : index.columns) {
        size_t pos = 0;
        const Column& col = columnByNumber(def, ic.columnNumber, pos);
        if (col.type == Type::Bool) return false;  // never NULL in an index
        // A value missing from a short row counts as NULL here, whereas encodeIndexKey throws for
        // it. An index without columns gives true.
        if (pos < row.size() && !row[pos].isNull()) return false;
    }
    return true;
}

bool textKeyEncodable(const std::string& utf8, char32_t* unknown) {
    char32_t bad = 0;
    const char* why = "";
    // Applies the same cut and trimming as textSegment, so a character past unit 255 does not
    // count. The column's sort order is not looked at. `unknown` may be null, is written only on
    // failure, and may also receive a special character refused for following an expanding letter.
    bool ok = firstUnknown(keyText(utf8), &bad, &why) < 0;
    if (!ok && unknown) *unknown = bad;
    return ok;
}

namespace {

// UTF-16 code units of UTF-8 text, one at a time; a malformed byte reads as U+FFFD.
class Utf16Units {
public:
    // Keeps pointers into the caller's bytes, which must stay alive while this is used.
    Utf16Units(const char* p, size_t n)
        : p_(reinterpret_cast<const unsigned char*>(p)), end_(p_ + n) {}
    bool next(char16_t& u) {
        // The second half of a surrogate pair waits here for the next call. Zero can mean "none"
        // because a low surrogate is at least 0xDC00.
        if (low_) {
            u = low_;
            low_ = 0;
            return true;
        }
        if (p_ >= end_) return false;
        uint32_t c = *p_++;
        if (c >= 0x80) c = continued(c);
        if (c >= 0x10000) {
            u = char16_t(0xD800 + ((c - 0x10000) >> 10));
            low_ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            u = char16_t(c);
        }
        return true;
    }

private:
    uint32_t continued(uint32_t lead) {
        int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
        // The lead byte is already consumed and p_ moves on only after success, so a bad sequence
        // costs one byte and the bytes after it are read afresh. E2 28 A1 gives U+FFFD, "(" and
        // U+FFFD.
        if (more < 0 || end_ - p_ < more) return 0xFFFD;
        // The shift leaves the lead byte's payload bits: mask 1F for one following byte, 0F for
        // two, 07 for three.
        uint32_t c = lead & (0x3F >> more);
        for (int k = 0; k < more; ++k) {
            if ((p_[k] & 0xC0) != 0x80) return 0xFFFD;
            c = (c << 6) | (p_[k] & 0x3F);
        }
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (a value that would fit in fewer bytes), values past U+10FFFF and
        // encoded surrogates.
        if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0xFFFD;
        p_ += more;
        return c;
    }
    const unsigned char* p_;
    const unsigned char* end_;
    char16_t low_ = 0;
};

size_t withoutTrailingSpaces(const char* utf8, size_t n) {
    while (n > 0 && utf8[n - 1] == ' ') --n;
    // Trimming by bytes is enough, since 0x20 never occurs inside a multi-byte UTF-8 character.
    // Unlike keyText, nothing is cut at 255 units.
    return n;
}

// The primary weight bytes of a sort key one at a time (legacyTextAscending's first part);
// -1 after the last.
class PrimaryBytes {
public:
    PrimaryBytes(const char* p, size_t n) : units_(p, n) {}
    int next() {
        // Loops because a special character yields no primary bytes and the next one must be read.
        // The bytes per character have to match legacyTextAscending exactly, or
        // compareTextSortKeys would order texts differently from their sort keys.
        while (at_ == size_) {
            char16_t c;
            if (!units_.next(c)) return -1;
            at_ = size_ = 0;
            if (c >= 256 || kLegacy[c].kind == Unknown) {
                char16_t f = char16_t(foldCase(c));
                bytes_[size_++] = 0xFF;
                bytes_[size_++] = uint8_t(f >> 8);
                bytes_[size_++] = uint8_t(f & 0xFF);
            } else if (kLegacy[c].kind != Special) {
                bytes_[size_++] = kLegacy[c].p0;
                if (kLegacy[c].p1) bytes_[size_++] = kLegacy[c].p1;
            }
        }
        return bytes_[at_++];
    }

private:
    Utf16Units units_;
    // Three bytes is the longest case, an unknown character.
    uint8_t bytes_[3] = {};
    int at_ = 0, size_ = 0;
};

}  // namespace

// Builds the bare key for comparisons: no flag byte, no terminator, no length limit and no refusal
// of unknown characters. `out` is replaced, and the per-thread buffer saves an allocation on
// repeated calls.
void textSortKey(const char* utf8, size_t n, std::string& out) {
    thread_local std::u16string u;
    u.clear();
    Utf16Units units(utf8, withoutTrailingSpaces(utf8, n));
    for (char16_t c; units.next(c);) u += c;
    out = legacyTextAscending(u);
}

int compareTextSortKeys(const char* a, size_t na, const char* b, size_t nb) {
    // Most texts differ in their primary weights: compared as they come, without building
    // keys, after the characters both begin with (which weigh the same in both).
    na = withoutTrailingSpaces(a, na);
    nb = withoutTrailingSpaces(b, nb);
    size_t same = 0;
    while (same < na && same < nb && a[same] == b[same]) ++same;
    auto continues = [](const char* p, size_t n, size_t k) {
        return k < n && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80;
    };
    // "é" (C3 A9) and "è" (C3 A8) share their first byte, so the common part would end inside a
    // character. Stepping back until neither side continues one lets both decoders start on a lead
    // byte.
    auto inside = [&](size_t k) { return continues(a, na, k) || continues(b, nb, k); };  // mid-character
    while (same > 0 && inside(same)) --same;  // start at a whole character
    PrimaryBytes pa(a + same, na - same), pb(b + same, nb - same);
    for (;;) {
        int x = pa.next(), y = pb.next();
        bool ended = x < 0 || y < 0;
        // Makes a text that ends first sort before a longer one, as in the full key, since every
        // first weight byte is above 0x01. When both end together the values are equal and the
        // loop stops.
        x = x < 0 ? 0x01 : x;  // the key's separator after the primary weights
        y = y < 0 ? 0x01 : y;
        if (x != y) return x < y ? -1 : 1;
        if (ended) break;
    }
    // Reached only when the primary weights are all equal, so the texts differ at most in case,
    // accents or specials. The keys are built from the whole texts again, not the tails. "coop"
    // and "co-op" are decided here: the hyphen's entry makes the second key longer, so it sorts
    // later.
    thread_local std::string ka, kb;
    textSortKey(a, na, ka);
    textSortKey(b, nb, kb);
    // std::string compares its bytes as unsigned, which the 0xFF and 0x80 bytes in these keys
    // depend on. "ABC" and "abc" give 0.
    int c = ka.compare(kb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace jet
