/*
 * Turns typed column values into export text and parses dates and GUIDs back into their stored
 * form. Dates are doubles counted from 1899-12-30 and pass through CivilTime in both directions,
 * with day numbers from 1970-01-01 as the middle step. formatValue picks the formatter by the
 * value's kind. parseDateTime tries a fixed-shape reader, then a looser scan, and checks the
 * ranges before any arithmetic. The functions share no mutable state, so they can be called in any
 * order.
 */
#include "valuetext.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jet {

namespace {

// Days between 1970-01-01 and a civil date (proleptic Gregorian).
int64_t daysFromEpoch(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080,
    // so 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down and
    // keep yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Inverse of daysFromEpoch, with the same March-based years. For z = 0, doe is 135080, yoe 369,
// doy 306 and mp 10, which is January; the last line then adds the year back to give 1970.
void civilFromEpoch(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(int64_t(yoe) + era * 400 + (m <= 2));
}

constexpr int64_t kEpochOffset = 25569;  // 1899-12-30 -> 1970-01-01

// 2020-02-30 is no date: refused, not carried over into March.
int daysInMonth(int year, int month) {
    // The month must be 1..12, since it indexes the table unchecked. 1900 has 28 days in February,
    // 2000 has 29.
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Non-finite or huge input yields the default CivilTime, 1899-12-30 00:00:00, because converting
// such a double to an integer could be undefined.
CivilTime civilFromDays(double days) {
    CivilTime t;
    if (!std::isfinite(days) || std::fabs(days) > 3e6) return t;
    double ip = std::trunc(days);
    int64_t day = int64_t(ip);
    // The remainder has the sign of the input, and its size is the time of day: -1.25 is day -1 at
    // 06:00, that is 1899-12-29 06:00. Rounding absorbs binary error in fractions such as 1/86400.
    int64_t secs = int64_t(std::llround(std::fabs(days - ip) * 86400.0));
    if (secs >= 86400) {
        secs -= 86400;
        day += days < 0 ? -1 : 1;
    }
    civilFromEpoch(day - kEpochOffset, t.year, t.month, t.day);
    t.hour = int(secs / 3600);
    t.minute = int(secs / 60 % 60);
    t.second = int(secs % 60);
    return t;
}

// The fields are taken as valid; parseDateTime checks them first. 1899-12-29 06:00 becomes -1 -
// 0.25 = -1.25, which civilFromDays reads back.
double daysFromCivil(const CivilTime& t) {
    int64_t day = daysFromEpoch(t.year, unsigned(t.month), unsigned(t.day)) + kEpochOffset;
    double frac = (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
    // Before 1899-12-30 the fraction still counts forward from midnight.
    return day >= 0 ? double(day) + frac : double(day) - frac;
}

namespace {

// "yyyy-mm-dd hh:mm:ss", the form the SQL layer binds every date in: read without sscanf,
// which cost more than the rest of a row's conversion. false when s has another form.
bool plainDateTime(const std::string& s, CivilTime& t) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    // The array's size includes the terminating NUL, hence the -1: exactly 19 characters match. t
    // stays untouched until the whole shape has matched.
    if (s.size() != sizeof shape - 1) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (shape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != shape[i]) return false;
    auto num = [&s](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    // Only digits are known here, not ranges, so month 13 gets this far and is refused by
    // parseDateTime.
    t.year = num(0, 4), t.month = num(5, 2), t.day = num(8, 2);
    t.hour = num(11, 2), t.minute = num(14, 2), t.second = num(17, 2);
    return true;
}

// The other forms: a date alone, or with a time ('T' or a space between, seconds optional).
bool scannedDateTime(const std::string& s, CivilTime& t) {
    char sep = 0;
    int n = 0;
    int got = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &t.year, &t.month, &t.day, &sep,
                          &t.hour, &t.minute, &t.second, &n);
    // %c accepts any character, so a count of 3 means the C string ended right after the day.
    // Comparing the scanned length with size() then refuses text behind an embedded NUL.
    if (got == 3) {
        t.hour = t.minute = t.second = 0;
        int m = 0;
        std::sscanf(s.c_str(), "%*4d-%*2d-%*2d%n", &m);
        return size_t(m) == s.size();
    }
    if (got == 6 || got == 7) {
        if (got == 6) t.second = 0;
        return sep == ' ' || sep == 'T';
    }
    return false;
}

}  // namespace

bool parseDateTime(const std::string& s, double& days) {
    CivilTime t;
    if (!plainDateTime(s, t) && !scannedDateTime(s, t)) return false;
    // The month is tested before daysInMonth uses it as an index. The tests for negatives are
    // needed because %2d accepts a sign. days is written only on success.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
        t.hour > 23 || t.minute > 59 || t.second > 59 || t.hour < 0 || t.minute < 0 || t.second < 0)
        return false;
    days = daysFromCivil(t);
    return true;
}

std::string formatDateTime(double days) {
    CivilTime t = civilFromDays(days);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// Without a precision argument to_chars gives the shortest text that round-trips, independent of
// locale; 40 bytes hold any double in that form.
std::string formatDouble(double d) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Kept apart from formatDouble because widening first would expose binary digits: 0.1f would print
// as 0.10000000149011612.
std::string formatFloat(float f) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, r.ptr);
}

std::string formatMoney(int64_t scaled) {
    bool neg = scaled < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive
    // counterpart does not fit in the signed type.
    uint64_t u = neg ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
    std::string s = std::to_string(u / 10000);
    uint64_t frac = u % 10000;
    if (frac) {
        char buf[8];
        // Padding to four digits keeps leading zeros: -1 gives "-0.0001", while 125000 has
        // fraction 5000, trimmed to "12.5".
        std::snprintf(buf, sizeof buf, "%04u", unsigned(frac));
        std::string f(buf);
        while (!f.empty() && f.back() == '0') f.pop_back();
        s += "." + f;
    }
    return neg ? "-" + s : s;
}

// The first three groups are stored little-endian, so their bytes print reversed; the last eight
// print in order. Input of another length falls back to plain hex.
std::string formatGuid(const std::string& b) {
    if (b.size() != 16) return hexLower(b);
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    char buf[48];
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  p[3], p[2], p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10], p[11], p[12],
                  p[13], p[14], p[15]);
    return buf;
}

// Braces and dashes are skipped wherever they stand, so 32 bare digits also pass. out changes only
// on success.
bool parseGuid(const std::string& text, std::string& out) {
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += c;
        else if (c != '{' && c != '}' && c != '-')
            return false;
    }
    if (hex.size() != 32) return false;
    uint8_t v[16];
    for (int i = 0; i < 16; ++i) v[i] = uint8_t(std::stoi(hex.substr(size_t(2 * i), 2), nullptr, 16));
    // The same permutation as in formatGuid; it swaps bytes symmetrically, so it is its own
    // inverse.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    out.assign(16, '\0');
    for (int i = 0; i < 16; ++i) out[size_t(i)] = char(v[order[i]]);
    return true;
}

std::string hexLower(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string formatValue(const Column& c, const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Bool: return v.i ? "1" : "0";
    case Value::Kind::Int: return std::to_string(v.i);
    // A Float column's value is held as a double and narrowed again to get its short text.
    case Value::Kind::Double: return c.type == Type::Float ? formatFloat(float(v.d)) : formatDouble(v.d);
    case Value::Kind::Money: return formatMoney(v.i);
    case Value::Kind::DateTime: return formatDateTime(v.d);
    case Value::Kind::Text: return v.s;
    case Value::Kind::Binary: return hexLower(v.s);
    case Value::Kind::Guid: return formatGuid(v.s);
    case Value::Kind::Decimal: return v.s;
    }
    return {};
}

}  // namespace jet
