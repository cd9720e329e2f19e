#pragma once
// The OLE compound-file container of Excel 97-2003 workbooks: a small FAT file system
// inside one file. Only reading whole streams is needed. Every sector number and size is
// checked against the file, and every chain is walked at most once per sector, so a damaged
// or hostile file is refused rather than followed into a loop or past its end.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace workbook {

class CompoundFile {
public:
    // Parses the header, the sector allocation tables and the directory. Throws Error.
    explicit CompoundFile(const QByteArray &file);

    static bool hasSignature(const QByteArray &file);

    // The bytes of the stream named `name` (compared without regard to case), or false when
    // the file has no such stream. Throws Error when the stream's chain is damaged. The
    // bytes may be a view of the file's (QByteArray::fromRawData): keep the file's bytes
    // while they are used.
    bool readStream(const QString &name, QByteArray &out) const;
    bool hasStream(const QString &name) const;

private:
    struct Entry {
        QString name;
        uint8_t type = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    uint32_t sectorCount() const;
    const char *sector(uint32_t index) const;
    std::vector<uint32_t> chain(const std::vector<uint32_t> &fat, uint32_t start, uint64_t limit) const;
    QByteArray gather(const std::vector<uint32_t> &fat, uint32_t start, uint64_t size, const QByteArray &source,
                      uint64_t base, uint32_t shift) const;
    QByteArray readChain(uint32_t start, uint64_t size) const;
    QByteArray readMini(uint32_t start, uint64_t size) const;
    void readFat();
    void readDirectory(uint32_t firstSector);
    void readMiniFat(uint32_t first, uint32_t count);
    const Entry *find(const QString &name) const;

    const QByteArray &file_;
    uint32_t sectorShift_ = 9;
    uint32_t miniShift_ = 6;
    uint32_t miniCutoff_ = 4096;
    std::vector<uint32_t> fat_;
    std::vector<uint32_t> miniFat_;
    std::vector<Entry> entries_;
    QByteArray miniStream_;
};

} // namespace workbook
