/*
 * Converts between the binary MR2 property blob and PropertySet values, and turns the column
 * properties into rules for row values. parsePropertyBlob and encodePropertyBlob are the two
 * directions; they share one layout, in which properties refer to their names by position in a
 * name list. columnRules parses a blob and matches its named sets to the columns of a TableDef,
 * keeping a default as unevaluated text. evaluateDefault computes that text anew at each call, so
 * a clock or GUID default differs from row to row. checkColumnRules only tests values and fills
 * nothing in, so a default must be in place before it runs if it is to satisfy a rule.
 */
#include "colprops.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

#include "datapage.h"
#include "row.h"
#include "text.h"
#include "valuetext.h"

namespace jet {

namespace {

// The chunk types the parser acts on; it steps over a chunk of another type by its length.
constexpr uint16_t kNameList = 0x0080, kObjectChunk = 0x0000, kColumnChunk = 0x0001;

// `why` is a clause without a capital or full stop, since it is set inside the sentence.
[[noreturn]] void malformed(const std::string& why) {
    throw Error(Errc::Corrupt, "A property blob is damaged: " + why + ".");
}

std::string utf16leToUtf8(const uint8_t* p, size_t n) {
    std::string out;
    // An odd last byte is half a UTF-16 unit and is dropped: 5 bytes are read as 4.
    appendUtf16leAsUtf8(out, p, n & ~size_t(1));
    return out;
}

// Reads the records of one object or column chunk: body = name record, then properties.
PropertySet readChunk(const uint8_t* p, size_t n, const std::vector<std::string>& names) {
    if (n < 6) malformed("a chunk is too short for its name");
    uint32_t nameRecord = get32(p);
    uint16_t nameLen = get16(p + 4);
    // The name record's length counts its own 6 header bytes, and the properties start right after
    // it. For the name "ID", nameLen is 4 and nameRecord at least 10.
    if (nameRecord < 6 || nameRecord > n || size_t(6) + nameLen > nameRecord) malformed("a name record does not fit");
    PropertySet set;
    set.name = utf16leToUtf8(p + 6, nameLen);
    for (size_t at = nameRecord; at < n;) {
        if (at + 8 > n) malformed("a property record does not fit");
        uint16_t len = get16(p + at);
        uint16_t nameIndex = get16(p + at + 4), valueLen = get16(p + at + 6);
        // A record is 2 bytes of length, the ddl flag, the type, 2 bytes of name index, 2 of value
        // length, then the value. The length counts those 8 header bytes, so a one-byte value
        // needs at least 9. Refusing less than 8 also keeps the loop moving, as a length of 0
        // would never advance `at`.
        if (len < 8 || at + len > n || size_t(8) + valueLen > len) malformed("a property record does not fit");
        // Names are resolved at once, so the name list has to come before the chunks that use it;
        // otherwise `names` is still empty and any index fails here.
        if (nameIndex >= names.size()) malformed("a property names no entry of the name list");
        Property prop;
        prop.ddl = p[at + 2] != 0;
        prop.type = Type(p[at + 3]);
        prop.name = names[nameIndex];
        prop.value.assign(reinterpret_cast<const char*>(p + at + 8), valueLen);
        set.properties.push_back(std::move(prop));
        at += len;
    }
    return set;
}

std::vector<std::string> readNames(const uint8_t* p, size_t n) {
    std::vector<std::string> names;
    for (size_t at = 0; at < n;) {
        if (at + 2 > n) malformed("the name list is cut short");
        uint16_t len = get16(p + at);
        if (at + 2 + len > n) malformed("a name runs past the name list");
        // Empty names are kept too, because a property finds its name by position and dropping one
        // would shift those after it.
        names.push_back(utf16leToUtf8(p + at + 2, len));
        at += 2 + size_t(len);
    }
    return names;
}

// Low byte first, whatever the host's byte order: 0x0080 is written as 80 00.
void appendU16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

void appendU32(std::string& s, uint32_t v) {
    appendU16(s, uint16_t(v & 0xFFFF));
    appendU16(s, uint16_t(v >> 16));
}

void appendChunk(std::string& out, uint16_t type, const std::string& body) {
    // The length includes the chunk's own 6 header bytes, as parsePropertyBlob expects; an empty
    // body gives 6.
    appendU32(out, uint32_t(body.size() + 6));
    appendU16(out, type);
    out += body;
}

// The first match wins, ignoring case. The pointer leads into `set` and is good only while that
// set lives unchanged.
const Property* find(const PropertySet& set, const char* name) {
    for (const auto& p : set.properties)
        if (equalsIgnoreCase(p.name, name)) return &p;
    return nullptr;
}

// Only the first byte counts, and an empty value is false.
bool truthy(const Property& p) { return !p.value.empty() && p.value[0] != 0; }

// A property of another type gives empty text, which columnRules takes as no default.
std::string propertyText(const Property& p) {
    if (p.type == Type::Text || p.type == Type::Memo)
        return utf16leToUtf8(reinterpret_cast<const uint8_t*>(p.value.data()), p.value.size());
    return {};
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// A quoted text literal ("a""b" or 'a''b'); false when `s` is not exactly one.
bool unquote(const std::string& s, std::string& out) {
    if (s.size() < 2 || (s[0] != '"' && s[0] != '\'') || s.back() != s[0]) return false;
    const char q = s[0];
    out.clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (s[i] == q) {
            // A quote inside must be doubled, and its partner may not be the closing quote. In
            // "a""b" the quote at 2 pairs with the one at 3 and a"b results; three quotes in a row
            // fail, as the middle one has only the closing quote to pair with. On failure `out`
            // may hold part of the text.
            if (i + 2 >= s.size() || s[i + 1] != q) return false;
            ++i;
        }
        out.push_back(s[i]);
    }
    return true;
}

// An optional sign, digits and at most one point: -.5 passes, while 1e5 and a lone point do not.
bool isNumber(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool digits = false, point = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) digits = true;
        else if (s[i] == '.' && !point) point = true;
        else return false;
    }
    return digits;
}

std::string lower(std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The local date and time now, as days since 1899-12-30.
double localNow(bool withTime, bool withDate) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    CivilTime c;
    // With the date or time left out, those fields keep CivilTime's defaults, as they do in
    // parseDateLiteral.
    if (withDate) {
        c.year = tm.tm_year + 1900;
        c.month = tm.tm_mon + 1;
        c.day = tm.tm_mday;
    }
    if (withTime) {
        c.hour = tm.tm_hour;
        c.minute = tm.tm_min;
        c.second = tm.tm_sec;
    }
    return daysFromCivil(c);
}

// A random (version 4) GUID in row byte order, as GenGUID() gives one.
std::string randomGuid() {
    // Each thread seeds and advances its own generator, so no lock is needed.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    std::string b(16, '\0');
    for (size_t i = 0; i < 16; i += 8) {
        uint64_t r = gen();
        for (size_t k = 0; k < 8; ++k) b[i + k] = char((r >> (8 * k)) & 0xFF);
    }
    // The high half of this byte becomes the version, 4 (0xAB turns into 0x4B), and the top two
    // bits of the next become the variant, binary 10 (0xFF turns into 0xBF).
    b[7] = char((uint8_t(b[7]) & 0x0F) | 0x40);  // Data3 is little-endian: its high byte is [7]
    b[8] = char((uint8_t(b[8]) & 0x3F) | 0x80);
    return b;
}

// A date literal as Access writes it: #m/d/yyyy#, with a time h:mm[:ss] [AM|PM] or alone;
// ISO #yyyy-mm-dd[ hh:mm[:ss]]# too.
bool parseDateLiteral(const std::string& e, double& days) {
    if (e.size() < 3 || e.front() != '#' || e.back() != '#') return false;
    std::string in = trimmed(e.substr(1, e.size() - 2));
    // The slash form is tried only on text that parseDateTime refuses.
    if (parseDateTime(in, days)) return true;
    CivilTime t;
    int n = 0;
    unsigned m = 0, d = 0, y = 0, h = 0, mi = 0, sec = 0;
    char ampm[3] = {0, 0, 0};
    const char* p = in.c_str();
    bool date = std::sscanf(p, "%u/%u/%u%n", &m, &d, &y, &n) == 3;
    if (date) {
        // A year below 100 is refused, not assigned to a century.
        if (m < 1 || m > 12 || d < 1 || d > 31 || y < 100 || y > 9999) return false;
        t.year = int(y);
        t.month = int(m);
        t.day = int(d);
        // %n gave the length of the date, so `p` now stands at the time, if there is one. For
        // 1/15/2024 3:05 PM it moves 9 characters.
        p += n;
    }
    while (*p == ' ') ++p;
    if (*p) {
        int k = 0;
        if (std::sscanf(p, "%u:%u%n", &h, &mi, &k) != 2) return false;
        p += k;
        if (*p == ':') {
            if (std::sscanf(p, ":%u%n", &sec, &k) != 1) return false;
            p += k;
        }
        while (*p == ' ') ++p;
        if (*p) {
            if (std::sscanf(p, "%2[AaPp]%*[Mm]%n", ampm, &k) != 1 || p[k] != '\0' || h < 1 || h > 12) return false;
            // On the 12-hour clock 12 counts as 0 before PM adds its 12 hours: 12 AM gives 0, 12
            // PM gives 12 and 3 PM gives 15.
            if (h == 12) h = 0;
            if (ampm[0] == 'P' || ampm[0] == 'p') h += 12;
        }
        if (h > 23 || mi > 59 || sec > 59) return false;
        t.hour = int(h);
        t.minute = int(mi);
        t.second = int(sec);
    } else if (!date) {
        // Neither a date nor a time, as when only blanks stand between the # signs.
        return false;
    }
    days = daysFromCivil(t);
    return true;
}

std::string fieldName(const TableDef& def, const Column& c) { return def.name + "." + c.name; }

}  // namespace

std::vector<PropertySet> parsePropertyBlob(const std::string& blob) {
    std::vector<PropertySet> out;
    // A blob without the signature, an empty one included, gives no sets and no error; damage
    // after the signature throws. The explicit length 4 keeps the NUL in the comparison.
    if (blob.size() < 4 || blob.compare(0, 4, std::string("MR2\0", 4)) != 0) return out;
    const auto* p = reinterpret_cast<const uint8_t*>(blob.data());
    std::vector<std::string> names;
    for (size_t at = 4; at < blob.size();) {
        if (at + 6 > blob.size()) malformed("a chunk header is cut short");
        uint32_t len = get32(p + at);
        uint16_t type = get16(p + at + 4);
        // Compared with the bytes left, not by adding to `at`, so a huge length cannot wrap
        // around. The minimum of 6 keeps `n` from going below zero and the loop advancing.
        if (len < 6 || len > blob.size() - at) malformed("a chunk runs past the blob");
        const uint8_t* body = p + at + 6;
        size_t n = len - 6;
        if (type == kNameList)
            names = readNames(body, n);
        else if (type == kObjectChunk || type == kColumnChunk)
            out.push_back(readChunk(body, n, names));
        at += len;
    }
    return out;
}

std::string encodePropertyBlob(const std::vector<PropertySet>& sets) {
    std::vector<std::string> names;
    // Gives a name's position, adding it at first use. The match is exact, so spellings that
    // differ in case get separate entries.
    auto indexOf = [&](const std::string& name) {
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) return uint16_t(it - names.begin());
        names.push_back(name);
        return uint16_t(names.size() - 1);
    };
    std::string chunks;
    for (const auto& set : sets) {
        std::string body, name = utf8ToUtf16le(set.name);
        appendU32(body, uint32_t(6 + name.size()));
        appendU16(body, uint16_t(name.size()));
        body += name;
        for (const auto& prop : set.properties) {
            appendU16(body, uint16_t(8 + prop.value.size()));
            body.push_back(char(prop.ddl ? 1 : 0));
            body.push_back(char(prop.type));
            appendU16(body, indexOf(prop.name));
            appendU16(body, uint16_t(prop.value.size()));
            body += prop.value;
        }
        // The type follows from the name: a set without one is written as the object's own chunk.
        appendChunk(chunks, set.name.empty() ? kObjectChunk : kColumnChunk, body);
    }
    std::string list;
    for (const auto& n : names) {
        std::string u = utf8ToUtf16le(n);
        appendU16(list, uint16_t(u.size()));
        list += u;
    }
    std::string out("MR2\0", 4);
    // The chunks had to be built first, since that fills `names`, but the list goes out ahead of
    // them because readChunk looks names up as it reads.
    appendChunk(out, kNameList, list);
    return out + chunks;
}

Property boolProperty(const std::string& name, bool value) {
    return {name, Type::Bool, std::string(1, value ? '\x01' : '\0'), true};
}

Property textProperty(const std::string& name, const std::string& utf8) {
    return {name, Type::Memo, utf8ToUtf16le(utf8), true};
}

std::vector<ColumnRule> columnRules(const TableDef& def, const std::string& blob) {
    // One rule per column, at the same position as in def.columns; checkColumnRules relies on
    // this. A column without properties keeps the ColumnRule defaults.
    std::vector<ColumnRule> rules(def.columns.size());
    for (const auto& set : parsePropertyBlob(blob)) {
        if (set.name.empty()) continue;
        int i = def.columnIndex(set.name);
        if (i < 0) continue;  // properties of a column that was deleted
        ColumnRule& r = rules[size_t(i)];
        const Column& c = def.columns[size_t(i)];
        if (const Property* p = find(set, "Required")) r.required = truthy(*p);
        // Set only where the property is present and false, and only on text and memo columns.
        if (const Property* p = find(set, "AllowZeroLength"))
            r.noZeroLength = !truthy(*p) && (c.type == Type::Text || c.type == Type::Memo);
        if (const Property* p = find(set, "DefaultValue")) {
            r.defaultText = trimmed(propertyText(*p));
            r.hasDefault = !r.defaultText.empty();
        }
    }
    return rules;
}

Value evaluateDefault(const TableDef& def, const Column& c, const std::string& expression) {
    std::string e = trimmed(expression);
    if (!e.empty() && e[0] == '=') e = trimmed(e.substr(1));
    // Keywords are compared in lower case, while literals are read from `e` so that their case
    // survives. The quotes are still part of `l`, so "null" in quotes is a text and not NULL.
    const std::string l = lower(e);
    Value v;
    std::string text;
    if (l == "null") return Value::null();
    if (unquote(e, text)) v = Value::text(text);
    else if (isNumber(e)) v = Value::text(e);
    else if (l == "true" || l == "yes" || l == "on") v = Value::boolean(true);
    else if (l == "false" || l == "no" || l == "off") v = Value::boolean(false);
    else if (l == "date()") v = Value::dateTime(localNow(false, true));
    else if (l == "now()") v = Value::dateTime(localNow(true, true));
    else if (l == "time()") v = Value::dateTime(localNow(true, false));
    else if (double days; parseDateLiteral(e, days)) v = Value::dateTime(days);
    else if (l == "genguid()" && c.type == Type::Guid) {
        v.kind = Value::Kind::Guid;
        v.s = randomGuid();
        return v;
    } else {
        throw Error(Errc::Unsupported, "The default value " + e + " of the field '" + fieldName(def, c) +
                                           "' is an expression this program cannot evaluate; give the field a value.");
    }
    // A Yes/No default on a number column is Access's -1 for True.
    if (v.kind == Value::Kind::Bool && c.type != Type::Bool && c.type != Type::Text && c.type != Type::Memo)
        v = Value::integer(v.i ? -1 : 0);
    try {
        return coerceValue(c, v);
    } catch (const Error& err) {
        // Reported under the same code as an expression that cannot be evaluated, with the field
        // and default named and the cause kept at the end.
        throw Error(Errc::Unsupported, "The default value " + e + " of the field '" + fieldName(def, c) +
                                           "' does not fit the field: " + err.what());
    }
}

void checkColumnRules(const TableDef& def, const std::vector<ColumnRule>& rules, const std::vector<Value>& values) {
    for (size_t i = 0; i < rules.size() && i < values.size(); ++i) {
        const ColumnRule& r = rules[i];
        const Column& c = def.columns[i];
        // Yes/No and AutoNumber columns never store NULL: the engine fills them in.
        if (r.required && values[i].isNull() && c.type != Type::Bool && !c.isAutoNumber())
            throw Error(Errc::Constraint, Cause::Required,
                        "The field '" + fieldName(def, c) +
                            "' cannot contain a Null value because the Required property for this "
                            "field is set to True. Enter a value in this field.");
        // NULL is not a zero-length string and passes here; only Required refuses it. The first
        // broken rule throws, so later columns go untested.
        if (r.noZeroLength && values[i].kind == Value::Kind::Text && values[i].s.empty())
            throw Error(Errc::Constraint, Cause::Required,
                        "Field '" + fieldName(def, c) + "' cannot be a zero-length string.");
    }
}

}  // namespace jet
