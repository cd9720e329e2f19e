#pragma once
// A small writer of our own for .xls files: the compound-file container and BIFF records,
// enough to build exactly the byte layouts the reader must cope with (strings split over
// CONTINUE records, BIFF5 code pages, protection, damaged sector chains) and the fuzzer's
// seeds. Plain C++.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace workbook::test {

inline std::string le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }
inline std::string f64(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return le32(uint32_t(b)) + le32(uint32_t(b >> 32));
}
inline std::string record(uint16_t type, const std::string &body)
{
    return le16(type) + le16(uint16_t(body.size())) + body;
}
// BIFF8 string: compressed (8-bit) when every character is below 256, else UTF-16.
inline std::string str8(const std::u16string &s, bool shortLength = false)
{
    bool wide = false;
    for (char16_t c : s)
        wide |= c > 0xFF;
    std::string out = shortLength ? std::string(1, char(s.size())) : le16(uint16_t(s.size()));
    out += char(wide ? 1 : 0);
    for (char16_t c : s)
        out += wide ? le16(c) : std::string(1, char(c));
    return out;
}
inline std::string cellHead(uint16_t row, uint16_t col, uint16_t xf = 15) { return le16(row) + le16(col) + le16(xf); }

// A BIFF8 workbook stream: globals (shared strings `sstRecords`, already built, go after
// the formats), then one worksheet per entry of `sheets` (its cell records).
inline std::string biff8Stream(const std::vector<std::string> &sheets, const std::string &sstRecords = {},
                               const std::string &extraGlobals = {}, uint16_t version = 0x0600)
{
    const std::string bofGlobals = record(0x0809, le16(version) + le16(0x0005) + std::string(12, '\0'));
    std::string xfs;
    for (int i = 0; i < 16; ++i)
        xfs += record(0x00E0, le16(0) + le16(0) + std::string(16, '\0'));
    xfs += record(0x00E0, le16(0) + le16(14) + std::string(16, '\0'));  // 16: a date
    std::string head = bofGlobals + extraGlobals + xfs + sstRecords;
    // BOUNDSHEET records hold the sheets' stream offsets: lay out once to learn the length.
    auto bound = [&](uint32_t offset, size_t i) {
        std::u16string name = u"Sheet" + std::u16string(1, char16_t(u'1' + i));
        std::string body = le32(offset) + std::string(1, '\0') + std::string(1, '\0');
        if (version == 0x0600)
            body += str8(name, true);
        else
            body += std::string(1, char(name.size())) + std::string(name.begin(), name.end());
        return record(0x0085, body);
    };
    size_t boundLength = 0;
    for (size_t i = 0; i < sheets.size(); ++i)
        boundLength += bound(0, i).size();
    const std::string eof = record(0x000A, {});
    uint32_t offset = uint32_t(head.size() + boundLength + eof.size());
    std::string bounds, bodies;
    for (size_t i = 0; i < sheets.size(); ++i) {
        bounds += bound(offset, i);
        const std::string body = record(0x0809, le16(version) + le16(0x0010) + std::string(12, '\0')) + sheets[i] + eof;
        bodies += body;
        offset += uint32_t(body.size());
    }
    return head + bounds + eof + bodies;
}

// A version-3 compound file (512-byte sectors) holding the given streams. Streams are padded
// to 4096 bytes so that none lives in the mini stream.
inline std::string compoundFile(const std::vector<std::pair<std::u16string, std::string>> &streams)
{
    const uint32_t kSector = 512;
    std::vector<std::string> data;
    for (const auto &s : streams) {
        std::string d = s.second;
        if (d.size() < 4096)
            d.resize(4096, '\0');
        d.resize((d.size() + kSector - 1) / kSector * kSector, '\0');
        data.push_back(d);
    }
    uint32_t dataSectors = 0;
    for (const auto &d : data)
        dataSectors += uint32_t(d.size() / kSector);
    const uint32_t dirEntries = uint32_t(streams.size()) + 1;
    const uint32_t dirSectors = (dirEntries * 128 + kSector - 1) / kSector;
    uint32_t fatSectors = 1;
    while ((dataSectors + dirSectors + fatSectors) > fatSectors * (kSector / 4))
        ++fatSectors;
    std::vector<uint32_t> fat;
    for (uint32_t i = 0; i < fatSectors; ++i)
        fat.push_back(0xFFFFFFFD);
    std::vector<uint32_t> starts;
    for (const auto &d : data) {
        const uint32_t n = uint32_t(d.size() / kSector);
        starts.push_back(uint32_t(fat.size()));
        for (uint32_t i = 0; i < n; ++i)
            fat.push_back(i + 1 < n ? uint32_t(fat.size()) + 1 : 0xFFFFFFFE);
    }
    const uint32_t dirStart = uint32_t(fat.size());
    for (uint32_t i = 0; i < dirSectors; ++i)
        fat.push_back(i + 1 < dirSectors ? uint32_t(fat.size()) + 1 : 0xFFFFFFFE);
    fat.resize(fatSectors * (kSector / 4), 0xFFFFFFFF);

    std::string h = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + le16(0x3E) + le16(3) + le16(0xFFFE)
        + le16(9) + le16(6) + std::string(6, '\0') + le32(0) + le32(fatSectors) + le32(dirStart) + le32(0)
        + le32(4096) + le32(0xFFFFFFFE) + le32(0) + le32(0xFFFFFFFE) + le32(0);
    for (uint32_t i = 0; i < 109; ++i)
        h += le32(i < fatSectors ? i : 0xFFFFFFFF);
    auto entry = [](const std::u16string &name, uint8_t type, uint32_t child, uint32_t right, uint32_t start, uint32_t size) {
        std::string e;
        for (char16_t c : name)
            e += le16(c);
        e.resize(64, '\0');
        e += le16(uint16_t((name.size() + 1) * 2));
        e += char(type);
        e += char(1);  // black
        e += le32(0xFFFFFFFF) + le32(right) + le32(child);
        e += std::string(16 + 4 + 16, '\0');
        e += le32(start) + le32(size) + le32(0);
        return e;
    };
    std::string dir = entry(u"Root Entry", 5, streams.empty() ? 0xFFFFFFFF : 1, 0xFFFFFFFF, 0xFFFFFFFE, 0);
    for (size_t i = 0; i < streams.size(); ++i)
        dir += entry(streams[i].first, 2, 0xFFFFFFFF, i + 1 < streams.size() ? uint32_t(i + 2) : 0xFFFFFFFF, starts[i],
                     uint32_t(std::max<size_t>(streams[i].second.size(), 4096)));
    dir.resize(dirSectors * kSector, '\0');
    std::string fatBytes;
    for (uint32_t v : fat)
        fatBytes += le32(v);
    std::string out = h + fatBytes;
    for (const auto &d : data)
        out += d;
    return out + dir;
}

inline std::string xlsFile(const std::string &workbookStream, const std::u16string &streamName = u"Workbook")
{
    return compoundFile({{streamName, workbookStream}});
}

} // namespace workbook::test
