#include "text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace jet {

namespace {

inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence; invalid bytes become U+FFFD.
char32_t nextUtf8(const std::string& s, size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    char32_t c = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return c;
}

// Windows-1252 code points for 0x80..0x9F.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

namespace {

// Calls put(unit) for each UTF-16 code unit of a UTF-8 string.
template <typename Put>
void forEachUtf16Unit(const std::string& s, Put put) {
    for (size_t i = 0; i < s.size();) {
        char32_t c = nextUtf8(s, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            put(char16_t(0xD800 + (c >> 10)));
            put(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            put(char16_t(c));
        }
    }
}

// UTF-16LE bytes of a UTF-8 string at o (room: 2 bytes per input byte, as no UTF-8 byte
// yields more than one unit); returns the end. `narrow`: false when a unit is 0 or above
// 0xFF (the text cannot be stored compressed).
char* utf8ToUtf16leAt(const std::string& s, char* o, bool& narrow) {
    narrow = true;
    forEachUtf16Unit(s, [&](char16_t c) {
        narrow = narrow && c != 0 && c <= 0xFF;
        *o++ = char(c & 0xFF);
        *o++ = char(c >> 8);
    });
    return o;
}

// True when every byte is ASCII other than NUL: UTF-16 is then one unit a byte, each the byte.
bool plainAscii(const std::string& s) {
    size_t i = 0, n = s.size();
    const char* p = s.data();
    for (uint64_t x; i + 8 <= n; i += 8) {
        std::memcpy(&x, p + i, 8);
        if (((x - 0x0101010101010101ULL) | x) & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i)
        if (p[i] == 0 || (static_cast<unsigned char>(p[i]) & 0x80)) return false;
    return true;
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    forEachUtf16Unit(s, [&](char16_t c) { out += c; });
    return out;
}

std::string utf16ToUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

namespace {

// Writes the UTF-8 form of `units` UTF-16LE code units at o (room: 3 bytes a unit) and
// returns the end. With FindNul, *nul is set when a unit is U+0000.
template <bool FindNul = false>
char* utf16leToUtf8(const uint8_t* p, size_t units, char* o, bool* nul = nullptr) {
    for (size_t i = 0; i < units; ++i) {
        char32_t c = char32_t(p[2 * i] | (p[2 * i + 1] << 8));
        if (c < 0x80) {
            if (FindNul && c == 0) *nul = true;
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c >= 0xE000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        } else {
            char32_t d = i + 1 < units ? char32_t(p[2 * i + 2] | (p[2 * i + 3] << 8)) : 0;
            if (c < 0xDC00 && d >= 0xDC00 && d < 0xE000) {
                char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                *o++ = char(0xF0 | (cp >> 18));
                *o++ = char(0x80 | ((cp >> 12) & 0x3F));
                *o++ = char(0x80 | ((cp >> 6) & 0x3F));
                *o++ = char(0x80 | (cp & 0x3F));
                ++i;
            } else {  // lone surrogate
                *o++ = char(0xEF);
                *o++ = char(0xBF);
                *o++ = char(0xBD);
            }
        }
    }
    return o;
}

// Compressed Jet 4 text (after FF FE): one byte per character; a 0x00 byte toggles to
// two-byte UTF-16LE characters and back. Room at o: 2 bytes per input byte. With
// ReadPast, `readable` (at least n) bytes may be read at p: the last ASCII characters of
// a run are then copied eight at a time too, which writes up to 8 bytes past the room.
template <bool ReadPast = false>
char* compressedToUtf8(const uint8_t* p, size_t n, char* o, size_t readable = 0) {
    size_t i = 0;
    while (i < n) {
        // compressed run; eight ASCII characters (no 0x00, no high bit) at a time first
        for (uint64_t x; i + 8 <= n; i += 8) {
            std::memcpy(&x, p + i, 8);
            if (((x - 0x0101010101010101ULL) | x) & 0x8080808080808080ULL) break;
            std::memcpy(o, &x, 8);
            o += 8;
        }
        if (ReadPast && i + 8 > n && i + 8 <= readable) {  // the last few
            uint64_t x;
            std::memcpy(&x, p + i, 8);
            uint64_t other = ((x - 0x0101010101010101ULL) | x) & 0x8080808080808080ULL;
            size_t ascii = other ? size_t(__builtin_ctzll(other)) / 8 : 8;  // exact up to the first other
            ascii = std::min(ascii, n - i);
            std::memcpy(o, &x, 8);
            o += ascii;
            i += ascii;
        }
        while (i < n && p[i] != 0) {
            uint8_t b = p[i++];
            if (b < 0x80) {
                *o++ = char(b);
            } else {
                *o++ = char(0xC0 | (b >> 6));
                *o++ = char(0x80 | (b & 0x3F));
            }
        }
        if (i >= n) break;
        ++i;  // switch to two-byte characters
        size_t start = i;
        while (i + 1 < n && p[i] != 0) i += 2;
        o = utf16leToUtf8(p + start, (i - start) / 2, o);
        if (i + 1 >= n) break;
        ++i;  // switch back
    }
    return o;
}

}  // namespace

void appendUtf16leAsUtf8(std::string& out, const uint8_t* p, size_t n) {
    size_t at = out.size();
    out.resize(at + n / 2 * 3);  // enough for every unit but surrogate pairs (4 bytes / 2 units)
    out.resize(size_t(utf16leToUtf8(p, n / 2, &out[at]) - out.data()));
}

char* jet4TextToUtf8(const uint8_t* p, size_t n, char* out) {
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return compressedToUtf8(p + 2, n - 2, out);
    return utf16leToUtf8(p, n / 2, out);
}

char* jet4TextToUtf8(const uint8_t* p, size_t n, char* out, bool& holdsNul, size_t readable) {
    // In compressed text a 0x00 byte switches modes, and two-byte characters whose low byte
    // is 0x00 end a two-byte run: neither is a character.
    holdsNul = false;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return compressedToUtf8<true>(p + 2, n - 2, out, std::max(readable, n) - 2);
    return utf16leToUtf8<true>(p, n / 2, out, &holdsNul);
}

std::string decodeJet4Text(const uint8_t* p, size_t n) {
    std::string out(jet4TextRoom(n), '\0');
    out.resize(size_t(jet4TextToUtf8(p, n, &out[0]) - out.data()));
    return out;
}

std::string encodeJet4Text(const std::string& utf8, bool allowCompression) {
    const bool ascii = plainAscii(utf8);
    if (ascii && allowCompression && utf8.size() > 2) return "\xFF\xFE" + utf8;
    std::string out(utf8.size() * 2, '\0');
    bool narrow = false;
    out.resize(size_t(utf8ToUtf16leAt(utf8, &out[0], narrow) - out.data()));
    if (!allowCompression || !narrow || out.size() <= 4) return out;
    std::string packed(out.size() / 2 + 2, '\0');  // one byte a character after FF FE
    packed[0] = char(0xFF);
    packed[1] = char(0xFE);
    for (size_t k = 0; k < out.size() / 2; ++k) packed[k + 2] = out[2 * k];
    return packed;
}

size_t utf16Length(const std::string& utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();) {
        uint64_t x;
        if (i + 8 <= utf8.size() && (std::memcpy(&x, utf8.data() + i, 8), (x & 0x8080808080808080ULL) == 0)) {
            n += 8;  // eight ASCII characters
            i += 8;
            continue;
        }
        n += nextUtf8(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

namespace {

std::string decodeSingleByte(const uint8_t* p, size_t n, uint16_t codePage) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (b < 0x80)
            out += char(b);
        else if (b < 0xA0 && codePage == 1252)
            appendUtf8(out, kCp1252High[b - 0x80]);
        else
            appendUtf8(out, b);
    }
    return out;
}

// Other code pages (e.g. 936, GBK, of Chinese Access 97 files) through iconv; bytes it
// cannot convert become U+FFFD.
bool decodeWithIconv(const uint8_t* p, size_t n, uint16_t codePage, std::string& out) {
    std::string name = "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == iconv_t(-1)) return false;
    out.clear();
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    std::string buf(n * 4 + 16, '\0');
    while (inLeft > 0) {
        char* o = &buf[0];
        size_t oLeft = buf.size();
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        if (r == size_t(-1)) {
            if (errno == E2BIG) continue;
            out += "\xEF\xBF\xBD";  // skip one undecodable byte
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string decodeCodePageText(const uint8_t* p, size_t n, uint16_t codePage) {
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
    if (ascii) return std::string(reinterpret_cast<const char*>(p), n);
    std::string out;
    if (codePage != 1252 && codePage != 0 && decodeWithIconv(p, n, codePage, out)) return out;
    return decodeSingleByte(p, n, codePage);
}

std::string utf8ToUtf16le(const std::string& s) {
    std::string out(s.size() * 2, '\0');
    bool narrow = false;
    out.resize(size_t(utf8ToUtf16leAt(s, &out[0], narrow) - out.data()));
    return out;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The scripts whose case Access folds.
uint32_t foldCase(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if (c <= 0xDE && c != 0xD7) return c + 0x20;                   // Latin-1
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;   // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                 // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;               // full-width Latin
    return c;
}

}  // namespace jet
