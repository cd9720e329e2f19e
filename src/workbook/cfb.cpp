#include "cfb.h"

#include "workbook.h"

#include <cstring>

namespace workbook {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

uint16_t u16(const char *p)
{
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}

uint32_t u32(const char *p)
{
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16
        | uint32_t(uint8_t(p[3])) << 24;
}

[[noreturn]] void damaged(const char *what)
{
    throw Error(QStringLiteral("文件已损坏，不能作为工作簿读取（%1）").arg(QString::fromLatin1(what)));
}

} // namespace

bool CompoundFile::hasSignature(const QByteArray &file)
{
    return file.size() >= 8 && std::memcmp(file.constData(), kSignature, 8) == 0;
}

CompoundFile::CompoundFile(const QByteArray &file) : file_(file)
{
    if (!hasSignature(file))
        damaged("no compound file");
    if (file.size() < 512)
        damaged("header cut short");
    const char *h = file.constData();
    sectorShift_ = u16(h + 0x1E);
    miniShift_ = u16(h + 0x20);
    if ((sectorShift_ != 9 && sectorShift_ != 12) || miniShift_ != 6)
        damaged("sector size");
    miniCutoff_ = u32(h + 0x38);
    readFat();
    readMiniFat(u32(h + 0x3C), u32(h + 0x40));
    readDirectory(u32(h + 0x30));
    if (entries_.empty() || entries_[0].type != 5)
        damaged("no root entry");
    // The mini stream lives in the root entry's chain of normal sectors.
    miniStream_ = readChain(entries_[0].start, entries_[0].size);
}

uint32_t CompoundFile::sectorCount() const
{
    const uint64_t size = uint64_t(file_.size());
    const uint64_t sectorSize = uint64_t(1) << sectorShift_;
    // Sector n starts at (n + 1) * size; a last sector cut short is still counted (some
    // writers leave it so), reads past the file's end are refused below.
    return size <= sectorSize ? 0 : uint32_t(std::min<uint64_t>((size - sectorSize + sectorSize - 1) / sectorSize, kMaxRegSect));
}

const char *CompoundFile::sector(uint32_t index) const
{
    const uint64_t sectorSize = uint64_t(1) << sectorShift_;
    const uint64_t offset = (uint64_t(index) + 1) << sectorShift_;
    if (index >= sectorCount() || offset + sectorSize > uint64_t(file_.size()))
        damaged("sector past the end of the file");
    return file_.constData() + offset;
}

void CompoundFile::readFat()
{
    const char *h = file_.constData();
    const uint32_t perSector = (1u << sectorShift_) / 4;
    const uint32_t fatSectors = u32(h + 0x2C);
    if (fatSectors > sectorCount())
        damaged("allocation table larger than the file");
    std::vector<uint32_t> fatList;
    for (uint32_t i = 0; i < 109 && fatList.size() < fatSectors; ++i)
        fatList.push_back(u32(h + 0x4C + 4 * i));
    // Further allocation-table sectors are listed in the DIFAT chain.
    uint32_t dif = u32(h + 0x44);
    std::vector<bool> seen(sectorCount(), false);
    while (fatList.size() < fatSectors) {
        if (dif >= sectorCount() || seen[dif])
            damaged("DIFAT chain");
        seen[dif] = true;
        const char *s = sector(dif);
        for (uint32_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
            fatList.push_back(u32(s + 4 * i));
        dif = u32(s + 4 * (perSector - 1));
    }
    fat_.reserve(size_t(fatSectors) * perSector);
    for (uint32_t f : fatList) {
        const char *s = sector(f);
        for (uint32_t i = 0; i < perSector; ++i)
            fat_.push_back(u32(s + 4 * i));
    }
}

std::vector<uint32_t> CompoundFile::chain(const std::vector<uint32_t> &fat, uint32_t start, uint64_t limit) const
{
    // Every sector at most once: a chain that comes back on itself is damage, not a loop.
    std::vector<uint32_t> out;
    std::vector<bool> seen(fat.size(), false);
    for (uint32_t s = start; s != kEndOfChain; s = fat[s]) {
        if (s >= fat.size() || seen[s])
            damaged(s == kFreeSect ? "chain ends in a free sector" : "sector chain");
        if (out.size() >= limit)
            break;
        seen[s] = true;
        out.push_back(s);
    }
    return out;
}

// The bytes of a stream from its sectors of 2^shift bytes, each at `base` + (n << shift) in
// `source` (the file for normal sectors, the mini stream for mini sectors).
QByteArray CompoundFile::gather(const std::vector<uint32_t> &fat, uint32_t start, uint64_t size,
                                const QByteArray &source, uint64_t base, uint32_t shift) const
{
    const uint64_t sectorSize = uint64_t(1) << shift;
    if (size > uint64_t(source.size()))
        damaged("stream larger than the file");
    const auto sectors = chain(fat, start, (size + sectorSize - 1) / sectorSize);
    if (uint64_t(sectors.size()) * sectorSize < size)
        damaged("stream shorter than its size");
    // Sectors one after another in the file (as most writers leave a stream): the stream is
    // a view of the file's bytes, not a copy.
    if (&source == &file_ && !sectors.empty()) {
        bool contiguous = true;
        for (size_t i = 1; i < sectors.size() && contiguous; ++i)
            contiguous = sectors[i] == sectors[i - 1] + 1;
        const uint64_t offset = base + (uint64_t(sectors[0]) << shift);
        if (contiguous && offset + size <= uint64_t(source.size()))
            return QByteArray::fromRawData(source.constData() + offset, qsizetype(size));
    }
    QByteArray out;
    out.reserve(qsizetype(size));
    for (uint32_t s : sectors) {
        const uint64_t n = std::min<uint64_t>(sectorSize, size - uint64_t(out.size()));
        // The last sector may be cut short where it is not needed in full.
        const uint64_t offset = base + (uint64_t(s) << shift);
        if (offset + n > uint64_t(source.size()))
            damaged("stream past the end of the file");
        out.append(source.constData() + offset, qsizetype(n));
    }
    return out;
}

QByteArray CompoundFile::readChain(uint32_t start, uint64_t size) const
{
    return gather(fat_, start, size, file_, uint64_t(1) << sectorShift_, sectorShift_);
}

void CompoundFile::readMiniFat(uint32_t first, uint32_t count)
{
    if (count == 0 || first == kEndOfChain)
        return;
    const uint64_t sectorSize = uint64_t(1) << sectorShift_;
    if (count > sectorCount())
        damaged("mini allocation table larger than the file");
    const QByteArray bytes = readChain(first, uint64_t(count) * sectorSize);
    miniFat_.resize(size_t(bytes.size()) / 4);
    for (size_t i = 0; i < miniFat_.size(); ++i)
        miniFat_[i] = u32(bytes.constData() + 4 * i);
}

void CompoundFile::readDirectory(uint32_t firstSector)
{
    const auto sectors = chain(fat_, firstSector, fat_.size());
    for (uint32_t s : sectors) {
        const char *p = sector(s);
        for (uint32_t off = 0; off + 128 <= (1u << sectorShift_); off += 128) {
            const char *e = p + off;
            Entry entry;
            const uint16_t nameBytes = std::min<uint16_t>(u16(e + 0x40), 64);
            for (uint16_t i = 0; i + 1 < nameBytes; i += 2) {
                const char16_t c = u16(e + i);
                if (c == 0)
                    break;
                entry.name.append(QChar(c));
            }
            entry.type = uint8_t(e[0x42]);
            entry.start = u32(e + 0x74);
            entry.size = u32(e + 0x78);
            // Version 4 files keep 64-bit sizes; version 3 files may leave junk in the high half.
            if (sectorShift_ == 12)
                entry.size |= uint64_t(u32(e + 0x7C)) << 32;
            entries_.push_back(entry);
        }
    }
}

QByteArray CompoundFile::readMini(uint32_t start, uint64_t size) const
{
    return gather(miniFat_, start, size, miniStream_, 0, miniShift_);
}

const CompoundFile::Entry *CompoundFile::find(const QString &name) const
{
    for (const Entry &e : entries_)
        if (e.type == 2 && e.name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

bool CompoundFile::hasStream(const QString &name) const
{
    return find(name) != nullptr;
}

bool CompoundFile::readStream(const QString &name, QByteArray &out) const
{
    const Entry *e = find(name);
    if (!e)
        return false;
    out = e->size < miniCutoff_ ? readMini(e->start, e->size) : readChain(e->start, e->size);
    return true;
}

} // namespace workbook
