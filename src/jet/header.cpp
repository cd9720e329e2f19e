/*
 * Turns the first page of a database file into a Header and reads, writes or checks the password
 * kept in it. Decoding works on an unmasked page, so a caller runs toggleHeaderMask first, then
 * decodeHeader, then the password functions with the resulting Header. After a password change the
 * page has to be toggled again before it goes back to disk. The mask is the same for all files and
 * is computed once.
 */
#include "header.h"

#include <cmath>
#include <cstring>

#include "datapage.h"
#include "text.h"

namespace jet {

namespace {

// All offsets count from the start of the page. The mask covers 0x18 up to at most 0x97, so the
// password (0x42 to 0x69) and the creation date (0x72 to 0x79) lie inside it.
constexpr size_t kMaskStart = 0x18;
constexpr size_t kPasswordAt = 0x42;
constexpr size_t kCreationAt = 0x72;

std::array<uint8_t, 128> computeMask() {
    const uint8_t key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    // RC4 key schedule, followed by its output loop. A change to either alters every mask byte.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % 4]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    std::array<uint8_t, 128> out{};
    for (int n = 0, i = 0, j = 0; n < 128; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        out[size_t(n)] = s[(s[i] + s[j]) & 0xFF];
    }
    return out;
}

size_t maskLength(uint8_t version) { return version == 0 ? 126 : 128; }

// Jet 4: the password field is XOR-ed with the integer part of the creation date.
std::array<uint8_t, 4> dateMask(const Header& h) {
    // A damaged header may hold any double (fuzzing find): out of range gives no mask.
    double t = std::trunc(h.creationDate);
    // The range test comes before the cast because converting NaN or an out-of-range double to
    // int32_t is undefined. A date of 38000.75 gives 38000.
    int32_t days = std::isfinite(t) && t >= -2147483648.0 && t <= 2147483647.0 ? int32_t(t) : 0;
    std::array<uint8_t, 4> m{};
    put32(m.data(), uint32_t(days));
    return m;
}

}  // namespace

const std::array<uint8_t, 128>& headerMask() {
    static const std::array<uint8_t, 128> mask = computeMask();
    return mask;
}

void toggleHeaderMask(std::vector<uint8_t>& page0) {
    if (page0.size() < kMaskStart + 128) return;
    const auto& m = headerMask();
    // The version byte at 0x14 lies before the masked region, so it reads the same on a masked and
    // an unmasked page, and both directions pick the same length.
    size_t n = maskLength(page0[0x14]);
    for (size_t i = 0; i < n; ++i) page0[kMaskStart + i] ^= m[i];
}

Header decodeHeader(const std::vector<uint8_t>& p, const std::string& path) {
    const std::string bad = "Unrecognized database format '" + path + "'.";
    // Covers the furthest read below, two bytes at 0x299.
    if (p.size() < 0x300) throw Error(Errc::NotAccess, bad);
    if (!(p[0] == 0 && p[1] == 1 && p[2] == 0 && p[3] == 0)) throw Error(Errc::NotAccess, bad);
    std::string engine(reinterpret_cast<const char*>(&p[4]), 15);
    if (engine == "MSISAM Database")
        throw Error(Errc::Encrypted, "The database '" + path + "' is encrypted (MSISAM) and cannot be read.");
    bool ace = engine == "Standard ACE DB";
    if (engine != "Standard Jet DB" && !ace) throw Error(Errc::NotAccess, bad);
    Header h;
    h.version = p[0x14];
    if (h.version > 6 || (ace && h.version < 2)) throw Error(Errc::NotAccess, bad);
    // The version decides this, not the signature: a "Standard Jet DB" file with version 2 or more
    // also counts as ACE.
    h.ace = h.version >= 2;
    h.format = h.version == 0 ? Format::Jet3 : Format::Jet4;
    h.pageSize = h.version == 0 ? 2048 : 4096;
    h.codePage = get16(&p[0x3C]);
    h.encryptionKey = get32(&p[0x3E]);
    if (h.format == Format::Jet3) {
        h.sortLcid = get16(&p[0x3A]);
    } else {
        h.sortLcid = get16(&p[0x6E]);
        h.sortVersion = p[0x71];
        std::memcpy(&h.creationDate, &p[kCreationAt], 8);
    }
    if (h.encryptionKey != 0 || (h.ace && get16(&p[0x299]) != 0))
        throw Error(Errc::Encrypted, "The database '" + path + "' is encrypted and cannot be read.");
    return h;
}

std::string decodePassword(const std::vector<uint8_t>& p, const Header& h) {
    if (h.format == Format::Jet3) {
        size_t n = 0;
        while (n < 20 && p[kPasswordAt + n] != 0) ++n;
        return decodeCodePageText(&p[kPasswordAt], n, h.codePage);
    }
    auto m = dateMask(h);
    uint8_t field[40];
    // On ACE pages the date is left out and the bytes are taken as they are.
    for (size_t i = 0; i < 40; ++i) field[i] = p[kPasswordAt + i] ^ (h.ace ? 0 : m[i % 4]);
    size_t units = 0;
    while (units < 20 && (field[2 * units] | field[2 * units + 1]) != 0) ++units;
    std::string out;
    appendUtf16leAsUtf8(out, field, units * 2);
    return out;
}

void encodePassword(std::vector<uint8_t>& p, const Header& h, const std::string& password) {
    if (h.format != Format::Jet4 || h.ace)
        throw Error(Errc::Unsupported, "Passwords are only written to Jet 4 files.");
    std::string bytes = utf8ToUtf16le(password);
    if (bytes.size() > 40) throw Error(Errc::Constraint, "The password is longer than 20 characters.");
    // Zero padding ends the password for decodePassword, which stops at the first zero unit, and
    // wipes the rest of a longer old one.
    bytes.resize(40, '\0');
    auto m = dateMask(h);
    for (size_t i = 0; i < 40; ++i) p[kPasswordAt + i] = uint8_t(bytes[i]) ^ m[i % 4];
}

bool passwordMatches(const std::vector<uint8_t>& p, const Header& h, const std::string& password) {
    // ACE files keep no usable password in the header (a password there means encryption).
    if (h.ace) return true;
    return decodePassword(p, h) == password;
}

}  // namespace jet
