/*
 * Turns the bytes of a stored row into typed values and back. Reading starts in RowFields::parse,
 * which works backwards from the row's end to find the null mask and the variable offsets;
 * decodeRow then fetches the fields through it, and decodeField reads a long value in full before
 * decodeFixedOrVar interprets its bytes. For writing, coerceValue checks a value against its
 * column and converts it to the kind encodeValue expects, and encodeRow lays the encoded fields
 * out as a Jet4 row. Long values reach encodeRow as fields already stored, in the form
 * longValueFields lifts from an existing row.
 */
#include "row.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "datapage.h"
#include "text.h"
#include "valuetext.h"

namespace jet {

namespace {

// Whether UTF-8 text has more than n UTF-16 units. No text has more units than bytes, so the
// byte count settles most cases without decoding.
bool longerThan(const std::string& utf8, size_t n) { return utf8.size() > n && utf16Length(utf8) > n; }

[[noreturn]] void badRow(const std::string& what) {
    throw Error(Errc::Corrupt, "A row is damaged (" + what + ").");
}

using u128 = unsigned __int128;

// A Numeric is a sign byte followed by a 128-bit magnitude in four 32-bit words, the most
// significant word first. The magnitude is an integer; the column's scale says where the decimal
// point goes. encodeValue writes the same layout.
std::string decimalText(const uint8_t* p, uint8_t scale) {
    u128 v = 0;
    for (int w = 0; w < 4; ++w) v = (v << 32) | get32(p + 1 + 4 * w);
    std::string digits;
    if (v == 0) digits = "0";
    while (v) {
        digits.insert(digits.begin(), char('0' + int(v % 10)));
        v /= 10;
    }
    // Zeros are put in front until a digit stands before the point: 5 at scale 2 becomes "005",
    // then "0.05". Trailing zeros go afterwards, so 1250 at scale 2 reads "12.5", and "0.00" loses
    // its point too and ends as "0".
    if (scale > 0) {
        if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
        digits.insert(digits.size() - scale, ".");
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    // The sign bit is ignored for zero, so the text "-0" cannot arise.
    bool neg = (p[0] & 0x80) && digits != "0";
    return neg ? "-" + digits : digits;
}

// Copies the bytes instead of casting the pointer, because a field may start at an address not
// aligned for T. The caller must have checked that sizeof(T) bytes are there.
template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The counterpart of badRow for values on their way in: the error names the column and is a
// constraint failure, not corruption. The cause lets a caller tell a value that is too long from
// other refusals.
[[noreturn]] void refuse(const Column& c, const std::string& why, Cause cause = Cause::Other) {
    throw Error(Errc::Constraint, cause, "Column '" + c.name + "': " + why + ".");
}

// The number must reach to the end of the text and fit 64 bits: "12.0" fails at its point. errno
// is cleared first because strtoll sets it on overflow but does not reset it on success. On
// failure `out` keeps its old value.
bool parseInt(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end) return false;
    out = v;
    return true;
}

// strtod also accepts "inf" and "nan", which the finiteness test turns away. An underflow such as
// 1e-400 may set ERANGE as well, but its result is near zero and passes.
bool parseReal(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    // ERANGE with a huge result: the text names a number no Double holds (1e999).
    return *end == 0 && std::isfinite(out) && !(errno == ERANGE && std::fabs(out) > 1);
}

constexpr u128 kMoneyMax = u128(std::numeric_limits<int64_t>::max());  // 922337203685477.5807

// An amount as decimal text ("-12.34567") in units of 1/10,000, exact over the whole range
// of Currency. More than four decimals are rounded, a half to the even unit, as the OLE
// Automation conversions Jet uses do (banker's rounding). False when malformed or out of
// range.
bool parseMoneyText(const std::string& s, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    u128 units = 0;
    int decimals = 0;  // decimals taken into `units` (at most 4)
    bool dot = false, digits = false, dropped = false;
    int firstDropped = -1;  // the fifth decimal
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (ch == '.' && !dot) {
            dot = true;
            continue;
        }
        if (ch < '0' || ch > '9') return false;
        digits = true;
        // From the fifth decimal on, digits no longer enter `units`; what is kept is the fifth
        // digit and whether anything nonzero follows it, which is enough to round correctly.
        if (dot && decimals == 4) {
            if (firstDropped < 0)
                firstDropped = ch - '0';
            else if (ch != '0')
                dropped = true;  // something after the fifth decimal
            continue;
        }
        units = units * 10 + u128(ch - '0');
        if (dot) ++decimals;
        if (units > kMoneyMax * 10) return false;  // far out of range (and no overflow)
    }
    if (!digits) return false;
    // Brings shorter fractions to four decimals: "12.3" arrives as 123 with one decimal and
    // becomes 123000. The 128-bit type has ample room for this even at the largest value the loop
    // lets through.
    for (; decimals < 4; ++decimals) units *= 10;
    // An exact half goes to the even unit: "0.00005" stays 0 and "0.00015" becomes 2, while
    // "0.000051" is more than half and becomes 1.
    if (firstDropped > 5 || (firstDropped == 5 && (dropped || (units & 1)))) ++units;
    // The negative side reaches one unit further, as int64_t does. The negation below is done
    // unsigned because the magnitude of the lowest value has no positive int64_t.
    const u128 limit = neg ? kMoneyMax + 1 : kMoneyMax;
    if (units > limit) return false;
    out = neg ? int64_t(uint64_t(0) - uint64_t(units)) : int64_t(units);
    return true;
}

// A Double as an amount: through its shortest decimal, so that 50000000000000.25 is that
// amount and not the nearest product of binary fractions.
bool moneyFromDouble(double d, int64_t& out) {
    // This bound is coarse; parseMoneyText applies the exact limits to the decimal text.
    if (!std::isfinite(d) || std::fabs(d) >= 1e16) return false;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) return false;
    return parseMoneyText(std::string(buf, r.ptr), out);
}

// Exact decimal text -> (negative, 128-bit unscaled value at `scale`). False if malformed,
// too precise for the scale, or beyond `precision` digits.
bool parseDecimal(const std::string& s, uint8_t precision, uint8_t scale, bool& neg, u128& out) {
    size_t i = 0;
    neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    std::string intPart, frac;
    bool dot = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (ch == '.' && !dot) dot = true;
        else if (ch >= '0' && ch <= '9') (dot ? frac : intPart) += ch;
        else return false;
    }
    if (intPart.empty() && frac.empty()) return false;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (frac.size() > scale) return false;
    frac.resize(scale, '0');
    std::string all = intPart + frac;
    // Leading zeros do not count against the precision, so "0001.5" needs two digits at scale 1.
    size_t first = all.find_first_not_of('0');
    all = first == std::string::npos ? "0" : all.substr(first);
    if (all.size() > precision && all != "0") return false;
    out = 0;
    for (char ch : all) out = out * 10 + u128(ch - '0');
    // "-0" is stored without a sign.
    if (out == 0) neg = false;
    return true;
}

// Fixed-length text is padded with spaces, as Access pads it. Zero bytes at the end are
// what earlier versions of this engine padded with: no character of the value.
void trimFixedText(std::string& s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == '\0') --end;
    s.resize(end);
}

// The value as a fixed-length field holds it: padded with spaces to the column's length.
std::string padFixedText(const Column& c, std::string s) {
    // The column's length is in bytes and a UTF-16 unit takes two, hence the halving. Counting
    // units and not characters keeps a surrogate pair at its stored size.
    size_t chars = utf16Length(s);
    if (chars < c.length / 2u) s.append(c.length / 2u - chars, ' ');
    return s;
}

}  // namespace

void tooShort(const Column& c) { badRow("column '" + c.name + "' is too short"); }

// Takes the complete bytes of one field; a Memo must already have been read through decodeField.
// Numeric, Guid and the eight-byte types need their full size and raise a damaged-row error when
// shorter, while text and binary take whatever length is given.
Value decodeFixedOrVar(const Column& c, const RowCodec& codec, const uint8_t* p, size_t n) {
    Value v;
    auto need = [&](size_t k) {
        if (n < k) tooShort(c);
    };
    switch (c.type) {
    case Type::Bool: v = Value::boolean(n > 0 && p[0]); break;
    case Type::Byte:
    case Type::Int:
    case Type::Long: v = Value::integer(decodeInteger(c, p, n)); break;
    case Type::Money: need(8); v = Value::money(load<int64_t>(p)); break;
    case Type::Float: need(4); v = Value::real(load<float>(p)); break;
    case Type::Double: need(8); v = Value::real(load<double>(p)); break;
    case Type::DateTime: need(8); v = Value::dateTime(load<double>(p)); break;
    case Type::Text:
    case Type::Memo:
        v.kind = Value::Kind::Text;
        if (codec.format == Format::Jet4)
            v.s = decodeJet4Text(p, n);
        else
            v.s = decodeCodePageText(p, n, codec.codePage);
        // Removes zero bytes only; the spaces that pad the field remain part of the value.
        if (c.isFixed()) trimFixedText(v.s);
        break;
    case Type::Guid:
        need(16);
        v.kind = Value::Kind::Guid;
        v.s.assign(reinterpret_cast<const char*>(p), 16);
        break;
    case Type::Numeric:
        need(17);
        v.kind = Value::Kind::Decimal;
        v.s = decimalText(p, c.scale);
        break;
    default:
        v = Value::binary(std::string(reinterpret_cast<const char*>(p), n));
        break;
    }
    return v;
}

// Both formats keep their bookkeeping at the end of the row: the null mask is last, before it the
// count of variable columns, and before that the offsets in reverse order, voff[0] nearest the
// count. Jet4 uses two-byte numbers, the other format single bytes with a jump table. The `row`
// bytes are not copied, so they must outlive this object.
void RowFields::parse(const TableDef& def, Format format, const uint8_t* row, size_t len) {
    const bool j4 = format == Format::Jet4;
    const size_t head = j4 ? 2 : 1;
    if (len < head + 1) badRow("too short");
    row_ = row;
    len_ = len;
    head_ = uint32_t(head);
    // The row's own column count sizes the mask, not the definition's, because the mask can be
    // found only by the size it was written with.
    ncols_ = j4 ? get16(row) : row[0];
    maskLen_ = (ncols_ + 7) / 8;
    if (head + maskLen_ > len) badRow("null mask outside the row");
    mask_ = row + len - maskLen_;
    nv_ = 0;
    voff_ = voffStack_;
    // A table without variable columns has no count or offsets in its rows; the bytes before the
    // mask must not be read as such.
    if (def.varColumns == 0) return;
    size_t at = len - maskLen_;
    if (j4) {
        if (at < head + 2) badRow("no variable column count");
        nv_ = get16(row + at - 2);
        // There is one offset more than there are variable columns: the last marks the end of the
        // data, so field k runs from voff[k] to voff[k + 1].
        if (at < head + 2 + 2 * (nv_ + 1)) badRow("variable offsets outside the row");
    } else {
        if (at < head + 1) badRow("no variable column count");
        nv_ = row[at - 1];
    }
    // Wide rows move the offsets to the heap, which also covers a damaged count, since nv_ comes
    // from the row itself.
    if (nv_ + 1 > 64) {
        voffHeap_.resize(nv_ + 1);
        voff_ = voffHeap_.data();
    }
    if (j4) {
        for (uint32_t k = 0; k <= nv_; ++k) voff_[k] = get16(row + at - 4 - 2 * k);
        return;
    }
    size_t last = len - 1;  // index of the row's last byte
    // A single byte reaches offset 255 only, so longer rows carry one jump entry per further 256
    // bytes, between the offsets and the count. In a row of 300 bytes, last is 299 and there is
    // one entry.
    uint32_t jumps = uint32_t(last / 256);
    if (at < 1 + jumps + nv_ + 1 + head) badRow("variable offsets outside the row");
    // Computed before a dummy entry is discounted, because the dummy still occupies its byte.
    size_t colPtr = last - maskLen_ - jumps - 1;  // voff[0]
    // A jump entry too many is a dummy when the data cannot reach that far.
    if (jumps > 0 && (colPtr - nv_) / 256 < jumps) --jumps;
    uint32_t used = 0;
    // A jump entry holds the index of the first offset that lies in the next block of 256. With
    // the entry 2, voff[0] and voff[1] are taken as they are, and a byte of 10 for voff[2] means
    // 266. Several entries may name the same index, hence the inner loop.
    for (uint32_t k = 0; k <= nv_; ++k) {
        while (used < jumps && k == row[last - maskLen_ - used - 1]) ++used;
        voff_[k] = row[colPtr - k] + 256u * used;
    }
}

void RowFields::outside(const Column& c) {
    badRow(std::string(c.isFixed() ? "fixed" : "variable") + " column '" + c.name + "' outside the row");
}

Value decodeField(const Column& c, const RowCodec& codec, const uint8_t* p, size_t n, LongValueReader& lv) {
    // What the row holds for a long value is its stored field, which the reader turns into the
    // contents. OLE contents are returned as raw bytes; Memo contents are then decoded as text.
    if (c.isLongValue()) {
        std::string bytes = lv.readLongValue(p, n);
        if (c.type == Type::OLE) return Value::binary(std::move(bytes));
        return decodeFixedOrVar(c, codec, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    return decodeFixedOrVar(c, codec, p, n);
}

void decodeRow(const TableDef& def, const RowCodec& codec, const uint8_t* row, size_t len,
               LongValueReader& lv, std::vector<Value>& out) {
    RowFields fields;
    fields.parse(def, codec.format, row, len);
    const bool j4 = codec.format == Format::Jet4;
    // `out` can be reused from row to row: existing values are overwritten in place, and the text
    // path below appends to the cleared string and so can use the memory it already has.
    out.resize(def.columns.size());
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        Value& v = out[i];
        const uint8_t* p;
        size_t n;
        if (c.type == Type::Bool) {
            // A yes/no column has no field of its own; its bit in the null mask is the value, so
            // it never reads as NULL.
            v = Value::boolean(fields.present(c));
        } else if (!fields.find(c, p, n)) {
            v = Value();
        } else if (c.type == Type::Text && !c.isFixed() && j4) {
            // The hot path of every export: decode in place.
            v.kind = Value::Kind::Text;
            v.s.clear();
            if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
                v.s = decodeJet4Text(p, n);
            else
                appendUtf16leAsUtf8(v.s, p, n & ~size_t(1));
        } else {
            v = decodeField(c, codec, p, n, lv);
        }
    }
}

// Expects a value that has been through coerceValue. The integer casts check no range: 300 for a
// Byte column would be written as 44.
std::string encodeValue(const Column& c, const Value& v) {
    std::string out;
    auto raw = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    switch (c.type) {
    case Type::Byte: { uint8_t x = uint8_t(v.i); raw(&x, 1); break; }
    case Type::Int: { int16_t x = int16_t(v.i); raw(&x, 2); break; }
    case Type::Long: { int32_t x = int32_t(v.i); raw(&x, 4); break; }
    case Type::Money: { int64_t x = v.i; raw(&x, 8); break; }
    case Type::Float: { float x = float(v.d); raw(&x, 4); break; }
    case Type::Double: case Type::DateTime: { double x = v.d; raw(&x, 8); break; }
    // A Memo of more than 1024 UTF-16 units is likewise stored without compression, whatever the
    // column asks for.
    case Type::Text: case Type::Memo:
        // A fixed-length field is plain UTF-16 filling the field (no compression).
        out = encodeJet4Text(v.s, c.unicodeCompression() && !c.isFixed() &&
                                      !(c.type == Type::Memo && longerThan(v.s, 1024)));
        break;
    case Type::Numeric: {
        bool neg;
        u128 m;
        if (!parseDecimal(v.s, c.precision, c.scale, neg, m)) refuse(c, "the number does not fit");
        uint8_t b[17];
        b[0] = neg ? 0x80 : 0x00;
        // Most significant word first, as decimalText reads it: 1250 leaves the first three words
        // zero and puts 1250 in the last.
        for (int w = 0; w < 4; ++w) put32(b + 1 + 4 * w, uint32_t(m >> (32 * (3 - w))));
        raw(b, 17);
        break;
    }
    default: out = v.s; break;  // Binary, OLE, GUID: bytes as given
    }
    // A fixed field must fill its place exactly. Text has normally been padded with spaces by
    // coerceValue; anything still short is filled with zero bytes, which trimFixedText removes
    // again on reading.
    if (c.isFixed() && c.type != Type::Bool) {
        uint32_t size = fixedSize(c);
        if (out.size() > size) refuse(c, "the value is too long", Cause::TooLong);
        out.resize(size, '\0');
    }
    return out;
}

// NULL passes through unchanged for every type. The result has the kind that encodeValue reads for
// the column, and a value that does not fit is refused here, before a row is built.
Value coerceValue(const Column& c, const Value& v) {
    using K = Value::Kind;
    if (v.isNull()) return v;
    // Converts without rounding: a Money of 50000 units is 5, while 12345 units is refused. The
    // bound on a Double comes before the cast, because casting a number outside int64_t is
    // undefined.
    auto asInt = [&](int64_t lo, int64_t hi) {
        int64_t n = 0;
        if (v.kind == K::Int || v.kind == K::Bool) n = v.i;
        else if (v.kind == K::Double && std::trunc(v.d) == v.d && std::fabs(v.d) < 9.2e18) n = int64_t(v.d);
        else if (v.kind == K::Money && v.i % 10000 == 0) n = v.i / 10000;
        else if ((v.kind == K::Text || v.kind == K::Decimal) && parseInt(v.s, n)) {}
        else refuse(c, "the value is not a whole number");
        if (n < lo || n > hi) refuse(c, "the number is out of range");
        return Value::integer(n);
    };
    auto asReal = [&]() {
        double d = 0;
        if (v.kind == K::Double || v.kind == K::DateTime) d = v.d;
        else if (v.kind == K::Int || v.kind == K::Bool) d = double(v.i);
        else if (v.kind == K::Money) d = double(v.i) / 10000.0;
        else if ((v.kind == K::Text || v.kind == K::Decimal) && parseReal(v.s, d)) {}
        else refuse(c, "the value is not a number");
        if (!std::isfinite(d)) refuse(c, "the number is out of range");
        return d;
    };
    switch (c.type) {
    case Type::Bool:
        if (v.kind == K::Text) {
            if (v.s == "1" || equalsIgnoreCase(v.s, "true") || equalsIgnoreCase(v.s, "yes")) return Value::boolean(true);
            if (v.s == "0" || equalsIgnoreCase(v.s, "false") || equalsIgnoreCase(v.s, "no")) return Value::boolean(false);
            refuse(c, "the value is not a yes/no value");
        }
        return Value::boolean(asReal() != 0);
    case Type::Byte: return asInt(0, 255);
    case Type::Int: return asInt(-32768, 32767);
    case Type::Long: return asInt(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case Type::Money: {
        if (v.kind == K::Money) return v;
        if (v.kind == K::Int) {
            if (std::llabs(v.i) > 922337203685477LL) refuse(c, "the amount is out of range");
            return Value::money(v.i * 10000);
        }
        int64_t units = 0;
        if (v.kind == K::Text || v.kind == K::Decimal) {
            // Text goes straight to units without passing through a Double, so amounts with many
            // digits stay exact.
            if (!parseMoneyText(v.s, units)) refuse(c, "the value is not an amount");
            return Value::money(units);
        }
        if (!moneyFromDouble(asReal(), units)) refuse(c, "the amount is out of range");
        return Value::money(units);
    }
    case Type::Float:
    case Type::Double: {
        // A Float keeps its Double precision in the value; encodeValue narrows it. The range is
        // checked here because a larger number would not survive that cast.
        double d = asReal();
        if (c.type == Type::Float && std::fabs(d) > std::numeric_limits<float>::max()) refuse(c, "the number is out of range");
        return Value::real(d);
    }
    case Type::DateTime: {
        // The upper bound below is exclusive so that times on the last day pass: 2958465.75 is
        // accepted.
        double days = 0;
        if (v.kind == K::Text) {
            if (!parseDateTime(v.s, days)) refuse(c, "the value is not a date");
        } else {
            days = asReal();
        }
        // Access keeps the years 100 to 9999.
        if (days < -657434.0 || days >= 2958466.0) refuse(c, "the date is out of range");
        return Value::dateTime(days);
    }
    case Type::Text:
    case Type::Memo: {
        Value t;
        t.kind = K::Text;
        switch (v.kind) {
        case K::Text: case K::Decimal: t.s = v.s; break;
        case K::Binary: t.s = v.s; break;
        default: t.s = formatValue(c, v); break;
        }
        if (c.type == Type::Text) {
            // The limit counts UTF-16 units: a length of 20 bytes allows ten, of which a character
            // outside the basic plane takes two. A Memo has no limit here. Fixed text is padded
            // after the check, so the padding cannot cause a refusal.
            size_t maxChars = c.length / 2;
            if (longerThan(t.s, maxChars))
                refuse(c, "the text is longer than " + std::to_string(maxChars) + " characters", Cause::TooLong);
            if (c.isFixed()) t.s = padFixedText(c, std::move(t.s));
        }
        return t;
    }
    case Type::Guid: {
        Value g;
        g.kind = K::Guid;
        if ((v.kind == K::Guid || v.kind == K::Binary) && v.s.size() == 16) g.s = v.s;
        else if (v.kind == K::Text && parseGuid(v.s, g.s)) {}
        else refuse(c, "the value is not a GUID");
        return g;
    }
    case Type::Numeric: {
        Value n;
        n.kind = K::Decimal;
        if (v.kind == K::Text || v.kind == K::Decimal) n.s = v.s;
        else if (v.kind == K::Int) n.s = std::to_string(v.i);
        else if (v.kind == K::Money) n.s = formatMoney(v.i);
        else if (v.kind == K::Double) n.s = formatDouble(v.d);
        else refuse(c, "the value is not a number");
        // Parsed just to see whether it fits; the value stays decimal text, and encodeValue parses
        // it again into the stored form.
        bool neg;
        u128 m;
        if (!parseDecimal(n.s, c.precision, c.scale, neg, m)) refuse(c, "the number does not fit");
        return n;
    }
    case Type::Binary:
    case Type::OLE: {
        if (v.kind != K::Binary && v.kind != K::Text) refuse(c, "the value is not binary data");
        // For binary columns the length is compared in bytes, not halved as for text. OLE data has
        // no limit here.
        if (c.type == Type::Binary && v.s.size() > c.length) refuse(c, "the value is too long", Cause::TooLong);
        return Value::binary(v.s);
    }
    default:
        refuse(c, "columns of this type cannot be written");
    }
}

// The order is column count, fixed part, variable data, padding, end of data, offsets in reverse,
// variable count and null mask. Columns are matched to `values` by position, but their mask bits
// go by column number and their variable data by varIndex. `longFields` must have an entry for a
// long value that is not NULL, or at() throws.
std::vector<uint8_t> encodeRow(const TableDef& def, const std::vector<Value>& values,
                               const std::vector<std::string>& longFields, size_t minLength) {
    const uint32_t ncols = def.maxColumns;
    const uint32_t nv = def.varColumns;
    const size_t maskLen = (ncols + 7) / 8;
    std::vector<uint8_t> mask(maskLen, 0);
    auto setBit = [&](uint16_t n) { mask[n >> 3] |= uint8_t(1u << (n & 7)); };

    uint32_t fixedLen = 0;
    // The fixed part reaches to the end of the furthest fixed field. Its size does not depend on
    // the values: a NULL leaves its place zeroed, and the clear mask bit marks it as NULL.
    for (const auto& c : def.columns)
        if (c.isFixed() && c.type != Type::Bool) fixedLen = std::max(fixedLen, c.fixedOffset + fixedSize(c));
    std::vector<uint8_t> row(2 + fixedLen, 0);
    put16(row.data(), uint16_t(ncols));

    // Variable slots in slot order.
    std::vector<const std::string*> slot(nv, nullptr);
    // Sized once before the loop, because `slot` keeps pointers to these strings until the
    // variable data is written.
    std::vector<std::string> encoded(def.columns.size());
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        // Columns beyond the end of `values` are written as NULL.
        const Value& v = i < values.size() ? values[i] : Value();
        if (c.type == Type::Bool) {
            // For a yes/no column the bit is the value, so a NULL is stored as false.
            if (!v.isNull() && v.i) setBit(c.number);
            continue;
        }
        if (v.isNull()) continue;
        setBit(c.number);
        if (!c.isLongValue()) encoded[i] = encodeValue(c, v);
        const std::string* field = c.isLongValue() ? &longFields.at(i) : &encoded[i];  // long values come stored
        if (c.isFixed()) {
            std::memcpy(&row[2 + c.fixedOffset], field->data(), std::min<size_t>(field->size(), fixedSize(c)));
        } else {
            slot[c.varIndex] = field;
        }
    }
    if (nv > 0) {
        size_t varBytes = 0;
        for (const std::string* f : slot) varBytes += f ? f->size() : 0;
        row.reserve(std::max(row.size() + varBytes + 2 * nv + 4, minLength) + maskLen);
        std::vector<uint16_t> voff(nv);
        for (uint32_t k = 0; k < nv; ++k) {
            // An empty slot takes the offset of what follows and so has length zero. With four
            // fixed bytes, five bytes in slot 0 and nothing in slot 1, the offsets are 6 and 11
            // and the data ends at 11.
            voff[k] = uint16_t(row.size());
            if (slot[k]) row.insert(row.end(), slot[k]->begin(), slot[k]->end());
        }
        // Taken before the padding, so that the last field does not grow by the added zeros.
        uint16_t eod = uint16_t(row.size());
        // End of data, offsets, count and mask. Two variable columns and a one-byte mask make 2 +
        // 4 + 2 + 1 = 9, so for a minimum of 40 the data is padded to 31 bytes.
        size_t trailer = 2 + 2 * nv + 2 + maskLen;
        if (minLength > row.size() + trailer) row.resize(minLength - trailer, 0);
        uint8_t b[2];
        put16(b, eod);
        row.insert(row.end(), b, b + 2);
        // Written from last to first, because readers step backwards from the count and expect
        // voff[0] next to it.
        for (uint32_t k = nv; k-- > 0;) {
            put16(b, voff[k]);
            row.insert(row.end(), b, b + 2);
        }
        put16(b, uint16_t(nv));
        row.insert(row.end(), b, b + 2);
        if (eod > 0x1FFF) throw Error(Errc::Constraint, "The record is too large.");
    } else if (minLength > row.size() + maskLen) {
        // The padding goes before the mask, which must stay last because it is located from the
        // row's end.
        row.resize(minLength - maskLen, 0);
    }
    row.insert(row.end(), mask.begin(), mask.end());
    return row;
}

// The row's stored long-value fields, by column position (empty for other columns).
std::vector<std::string> longValueFields(const TableDef& def, const uint8_t* row, size_t len) {
    // Reads the Jet4 layout and returns the shape encodeRow takes as `longFields`, so a row can be
    // rebuilt with its long values left where they are stored. Where the offsets do not fit the
    // row, fields stay empty and no error is raised.
    std::vector<std::string> out(def.columns.size());
    const uint32_t ncols = get16(row);
    const size_t maskLen = (ncols + 7) / 8;
    if (def.varColumns == 0 || len < 2 + maskLen + 2) return out;
    const uint8_t* mask = row + len - maskLen;
    size_t at = len - maskLen;
    uint32_t nv = get16(row + at - 2);
    if (at < 4 + 2 * (nv + 1)) return out;
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const Column& c = def.columns[i];
        // Bounded by the counts in the row itself; a column of the definition that the row does
        // not reach is left empty.
        if (!c.isLongValue() || c.isFixed() || c.number >= ncols || c.varIndex >= nv) continue;
        if (!((mask[c.number >> 3] >> (c.number & 7)) & 1)) continue;
        // The next offset ends the field; for the last variable column it is the end of data,
        // which is why the check above asks for nv + 1 offsets.
        uint32_t a = get16(row + at - 4 - 2 * c.varIndex), b = get16(row + at - 4 - 2 * (c.varIndex + 1));
        if (a <= b && b <= len) out[i].assign(reinterpret_cast<const char*>(row + a), b - a);
    }
    return out;
}

}  // namespace jet
