// Text conversions: UTF-8 <-> UTF-16LE, Jet 4 Unicode compression, Jet 3 code pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jet {

std::u16string utf8ToUtf16(const std::string& s);
std::string utf16ToUtf8(const std::u16string& s);
// Appends the UTF-8 form of UTF-16LE bytes.
void appendUtf16leAsUtf8(std::string& out, const uint8_t* p, size_t n);

// A Jet 4 text value (compressed when it starts with FF FE) as UTF-8.
std::string decodeJet4Text(const uint8_t* p, size_t n);
// The same written at `out`, which has room for jet4TextRoom(n) bytes (readers that reuse
// one buffer); returns the end of the text.
char* jet4TextToUtf8(const uint8_t* p, size_t n, char* out);
inline size_t jet4TextRoom(size_t n) { return 2 * n; }
// The same, also telling whether the text holds a NUL character (only plain, uncompressed
// text can). When `readable` bytes past p may be read (more than n), up to 8 bytes past
// jet4TextRoom(n) may be written at out.
char* jet4TextToUtf8(const uint8_t* p, size_t n, char* out, bool& holdsNul, size_t readable = 0);
// Stored bytes of a Jet 4 text value; compressed when allowed and every character is in
// U+0001..U+00FF and there are more than two of them.
std::string encodeJet4Text(const std::string& utf8, bool allowCompression);
// UTF-16 length of a UTF-8 text (for column length checks).
size_t utf16Length(const std::string& utf8);

// A Jet 3 text value in the database code page (1252 and Latin-1 handled) as UTF-8.
std::string decodeCodePageText(const uint8_t* p, size_t n, uint16_t codePage);

// Plain UTF-16LE bytes (names in table definitions).
std::string utf8ToUtf16le(const std::string& s);

bool equalsIgnoreCase(const std::string& a, const std::string& b);

// Lower-case partner of a code point for the scripts whose case Access folds (ASCII,
// Latin-1, Greek, Cyrillic, full-width Latin).
uint32_t foldCase(uint32_t c);

}  // namespace jet
