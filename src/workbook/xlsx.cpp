// Excel 2007 workbooks (.xlsx): a zip package of XML parts. The workbook part names the
// sheets in tab order, its relationships tell worksheets from chart sheets, the styles part
// gives each cell format's number format, the shared-strings part the texts. The small parts
// go through Qt's XML stream reader; the two bulk ones (shared strings, the worksheet)
// through our XmlScan, many times faster on their megabytes.
#include "sheet.h"
#include "xmlscan.h"

#include <QBuffer>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/unzip.h>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <map>
#include <system_error>
#include <thread>

namespace workbook {
namespace {

// Largest part read: a package far beyond any real sheet is refused, not inflated.
constexpr qint64 kMaxPart = qint64(1) << 29;
// Most threads a bulk part is read on at once, and the least each reads.
constexpr qsizetype kMaxStretches = 4;
std::atomic<qsizetype> stretchBytes{qsizetype(2) << 20};

[[noreturn]] void damaged(const QString &what)
{
    throw Error(QStringLiteral("文件已损坏，不能作为工作簿读取（%1）").arg(what));
}

uint8_t errorCode(QStringView name)
{
    static const std::pair<const char *, uint8_t> codes[] = {
        {"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F}, {"#REF!", 0x17},
        {"#NAME?", 0x1D}, {"#NUM!", 0x24}, {"#N/A", 0x2A}};
    for (const auto &c : codes)
        if (name == QLatin1String(c.first))
            return c.second;
    return 0x2A;
}

template <size_t N>
bool same(QByteArrayView v, const char (&s)[N])
{
    return v.size() == qsizetype(N - 1) && std::memcmp(v.data(), s, N - 1) == 0;
}

// "AB12" -> column 27, row 12 (1-based); false when it is no cell reference.
bool parseRef(QByteArrayView ref, uint32_t &row, uint32_t &col)
{
    qsizetype i = 0;
    uint64_t c = 0, r = 0;
    for (; i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z')); ++i) {
        c = c * 26 + uint64_t((ref[i] & ~0x20) - 'A' + 1);
        if (c > 16384)
            return false;
    }
    const qsizetype letters = i;
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) {
        r = r * 10 + uint64_t(ref[i] - '0');
        if (r > 1048576)
            return false;
    }
    if (i != ref.size() || (letters == 0 && i == 0))
        return false;
    row = uint32_t(r);
    col = uint32_t(c);
    return true;
}

class XlsxReader : public Reader {
public:
    explicit XlsxReader(const QByteArray &file) : bytes_(file), buffer_(&bytes_), zip_(&buffer_)
    {
        if (!zip_.open(QuaZip::mdUnzip))
            damaged(QStringLiteral("zip"));
        const QString workbookPath = officeDocument();
        base_ = workbookPath.left(workbookPath.lastIndexOf(QLatin1Char('/')) + 1);
        readRelationships(relsPathOf(workbookPath));
        readWorkbook(workbookPath);
        if (const auto it = targets_.find(stylesId_); it != targets_.end())
            readStyles(it->second);
    }

    // The shared strings and the worksheet, the two bulk parts, are inflated and read at the
    // same time (the strings on a thread of their own, with a zip reader of its own); cells
    // name shared strings by index until both are done.
    Sheet firstSheet() override
    {
        const QString *sheetPath = nullptr;
        for (const QString &id : sheetIds_) {
            const auto type = types_.find(id);
            if (type != types_.end() && type->second.endsWith(QLatin1String("/worksheet"))) {
                sheetPath = &targets_[id];
                break;
            }
        }
        if (!sheetPath)
            throw Error(QStringLiteral("工作簿中没有工作表"));
        std::shared_ptr<TextStore> shared;
        std::exception_ptr sharedFailure;
        std::thread strings;
        if (const auto it = targets_.find(sharedStringsId_); it != targets_.end()) {
            strings = std::thread([this, path = it->second, &shared, &sharedFailure] {
                try {
                    shared = readSharedStrings(path);
                } catch (...) {
                    sharedFailure = std::current_exception();
                }
            });
        }
        Sheet sheet;
        std::exception_ptr sheetFailure;
        try {
            sheet = readSheet(*sheetPath);
        } catch (...) {
            sheetFailure = std::current_exception();
        }
        if (strings.joinable())
            strings.join();
        if (sheetFailure)
            std::rethrow_exception(sheetFailure);
        if (sharedFailure)
            std::rethrow_exception(sharedFailure);
        const size_t n = shared ? shared->size() : 0;
        for (const Cell &c : sheet.cells)
            if (c.kind == CellKind::Text && c.code == kSharedText && c.text >= n)
                damaged(*sheetPath + QLatin1String(": shared string missing"));
        sheet.shared = std::move(shared);
        return sheet;
    }

private:
    // The bytes of one part, or false when the package lacks it.
    bool part(const QString &path, QByteArray &out)
    {
        return readPart(zip_, path, out);
    }

    // The current part in one call of libdeflate (two to three times zlib's speed on a
    // whole buffer), and the CRC it must have (the caller checks it, with libdeflate's
    // fast CRC); false, with nothing decided, where the part is anything but plainly stored
    // or deflated with sizes that hold: the general way below then reads it and tells what
    // is wrong.
    static bool inflateWhole(QuaZip &zip, QByteArray &out, uint32_t &crc)
    {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info) || (info.flags & 1) || (info.method != 0 && info.method != 8))
            return false;
        const quint64 usize = info.uncompressedSize, csize = info.compressedSize;
        if (usize > quint64(kMaxPart) || csize > quint64(kMaxPart) || usize > csize * 1100 + 65536)
            return false;
        QuaZipFile f(&zip);
        int method = 0, level = 0;
        if (!f.open(QIODevice::ReadOnly, &method, &level, true))
            return false;
        // The stored bytes as they lie in the package held in memory (where the zip reader
        // reads from a buffer), else read out of it.
        QByteArrayView packed;
        QByteArray copy;
        const auto *buffer = qobject_cast<const QBuffer *>(zip.getIoDevice());
        const quint64 at = unzGetCurrentFileZStreamPos64(zip.getUnzFile());
        if (buffer && at <= quint64(buffer->data().size()) && csize <= quint64(buffer->data().size()) - at) {
            packed = QByteArrayView(buffer->data().constData() + at, qsizetype(csize));
        } else {
            copy = QByteArray(qsizetype(csize), Qt::Uninitialized);
            qsizetype got = 0;
            while (got < copy.size()) {
                const qint64 n = f.read(copy.data() + got, copy.size() - got);
                if (n <= 0)
                    return false;
                got += qsizetype(n);
            }
            packed = copy;
        }
        f.close();
        if (method == 0) {
            if (csize != usize)
                return false;
            out = packed.toByteArray();
        } else {
            out = QByteArray(qsizetype(usize), Qt::Uninitialized);
            struct Free { void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); } };
            const std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
            // Without an actual-size result the output must fill the buffer exactly.
            if (!d || libdeflate_deflate_decompress(d.get(), packed.data(), size_t(csize), out.data(), size_t(usize), nullptr) != LIBDEFLATE_SUCCESS)
                return false;
        }
        crc = info.crc;
        return true;
    }

    static bool crcHolds(QByteArrayView bytes, uint32_t crc)
    {
        return libdeflate_crc32(0, bytes.data(), size_t(bytes.size())) == crc;
    }

    static bool readPart(QuaZip &zip, const QString &path, QByteArray &out)
    {
        QString name = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
        if (!zip.setCurrentFile(name, QuaZip::csInsensitive))
            return false;
        uint32_t crc = 0;
        if (inflateWhole(zip, out, crc) && crcHolds(out, crc))
            return true;
        readStreaming(zip, name, out);
        return true;
    }

    // A bulk part given to `read(bytes)` while its CRC is worked out beside it on a thread
    // of its own; when the CRC fails (or the part is not plain), the bytes of the general
    // way go to `read` again, so a damaged part fails as it always did. False when the
    // package lacks the part.
    template <typename Read>
    static bool readBulkPart(QuaZip &zip, const QString &path, Read &&read)
    {
        const QString name = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
        if (!zip.setCurrentFile(name, QuaZip::csInsensitive))
            return false;
        QByteArray bytes;
        uint32_t crc = 0;
        if (inflateWhole(zip, bytes, crc)) {
            bool holds = false;
            std::thread check;
            try {
                check = std::thread([&] { holds = crcHolds(bytes, crc); });
            } catch (const std::system_error &) {
                holds = crcHolds(bytes, crc);  // no thread to be had: before the reading
            }
            try {
                read(bytes);
            } catch (...) {
                if (check.joinable())
                    check.join();
                if (holds)
                    throw;
            }
            if (check.joinable())
                check.join();
            if (holds)
                return true;
        }
        readStreaming(zip, name, bytes);
        read(bytes);
        return true;
    }

    // The current part through QuaZip's streaming read, which checks everything (sizes,
    // CRC) and throws what is wrong.
    static void readStreaming(QuaZip &zip, const QString &name, QByteArray &out)
    {
        QuaZipFile f(&zip);
        if (!f.open(QIODevice::ReadOnly))
            damaged(name);
        // Straight into one buffer of the size the package states (a hint only: a false one
        // costs a resize, never a read past the buffer), believed no further than deflate can
        // inflate what is stored (about 1,000 to 1).
        const qint64 plausible = std::max<qint64>(f.csize(), 0) * 1100 + 65536;
        const qint64 stated = std::clamp<qint64>(f.usize(), 0, std::min(plausible, kMaxPart));
        out.resize(qsizetype(stated) + 1);
        qsizetype used = 0;
        for (;;) {
            if (used == out.size()) {
                if (out.size() > kMaxPart)
                    throw Error(QStringLiteral("工作簿太大，不能读取"));
                out.resize(std::min<qsizetype>(out.size() * 2, kMaxPart + 1));
            }
            const qint64 n = f.read(out.data() + used, out.size() - used);
            if (n < 0)
                damaged(name);
            if (n == 0)
                break;
            used += qsizetype(n);
        }
        out.resize(used);
        if (f.getZipError() != UNZ_OK)
            damaged(name);
        f.close();
        if (f.getZipError() != UNZ_OK)  // the CRC of what was read
            damaged(name);
    }

    QByteArray requiredPart(const QString &path)
    {
        QByteArray out;
        if (!part(path, out))
            damaged(path);
        return out;
    }

    static QString relsPathOf(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return path.left(slash + 1) + QLatin1String("_rels/") + path.mid(slash + 1) + QLatin1String(".rels");
    }

    QString resolve(const QString &target) const
    {
        if (target.startsWith(QLatin1Char('/')))
            return target.mid(1);
        QStringList parts = (base_ + target).split(QLatin1Char('/'));
        QStringList out;
        for (const QString &p : parts) {
            if (p == QLatin1String(".."))
                { if (!out.isEmpty()) out.removeLast(); }
            else if (p != QLatin1String("."))
                out.append(p);
        }
        return out.join(QLatin1Char('/'));
    }

    static void check(const QXmlStreamReader &xml, const QString &path)
    {
        if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
            damaged(path + QLatin1String(": ") + xml.errorString());
        if (xml.hasError())
            damaged(path);
    }

    QString officeDocument()
    {
        QByteArray rels;
        if (!part(QStringLiteral("_rels/.rels"), rels))
            throw Error(QStringLiteral("文件不是 Excel 工作簿（压缩包中没有工作簿）"));
        QXmlStreamReader xml(rels);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship")
                && xml.attributes().value(QLatin1String("Type")).endsWith(QLatin1String("/officeDocument"))) {
                const QString t = xml.attributes().value(QLatin1String("Target")).toString();
                return t.startsWith(QLatin1Char('/')) ? t.mid(1) : t;
            }
        }
        check(xml, QStringLiteral("_rels/.rels"));
        throw Error(QStringLiteral("文件不是 Excel 工作簿（压缩包中没有工作簿）"));
    }

    void readRelationships(const QString &path)
    {
        QByteArray rels;
        if (!part(path, rels))
            return;
        QXmlStreamReader xml(rels);
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship")) {
                const auto a = xml.attributes();
                const QString id = a.value(QLatin1String("Id")).toString();
                const QString type = a.value(QLatin1String("Type")).toString();
                targets_[id] = resolve(a.value(QLatin1String("Target")).toString());
                types_[id] = type;
                if (type.endsWith(QLatin1String("/sharedStrings")))
                    sharedStringsId_ = id;
                else if (type.endsWith(QLatin1String("/styles")))
                    stylesId_ = id;
            }
        }
        check(xml, path);
    }

    void readWorkbook(const QString &path)
    {
        QXmlStreamReader xml(requiredPart(path));
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("sheet")) {
                for (const QXmlStreamAttribute &a : xml.attributes())
                    if (a.name() == QLatin1String("id"))
                        sheetIds_.push_back(a.value().toString());
            } else if (xml.name() == QLatin1String("workbookPr")) {
                const auto v = xml.attributes().value(QLatin1String("date1904"));
                date1904_ = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (xml.name() == QLatin1String("fileSharing") || xml.name() == QLatin1String("workbookProtection")) {
                // Protection of the structure or against writing: the values are readable.
            }
        }
        check(xml, path);
    }

    // An unsigned attribute value; the plain digits a package writes read without Qt's
    // general parser, anything else through it (same result, 0 and !ok when no number).
    static uint number(QByteArrayView v, bool *ok = nullptr)
    {
        uint n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (!v.isEmpty() && ec == std::errc() && end == v.data() + v.size()) {
            if (ok)
                *ok = true;
            return n;
        }
        return v.toUInt(ok);
    }

    // The UTF-8 of a text element in runs: plain runs as they lie in the part, without a
    // copy, or (read the long way) the whole text joined into one. Reused from text to text,
    // its room kept.
    struct Utf8Text {
        std::vector<QByteArrayView> runs;
        QByteArray joined;
        void clear() { runs.clear(); }
        // The runs as one (a copy only where there are several).
        QByteArray utf8() const
        {
            if (runs.size() == 1)
                return QByteArray::fromRawData(runs[0].data(), runs[0].size());
            QByteArray all;
            for (QByteArrayView r : runs)
                all.append(r);
            return all;
        }
    };

    // The text of the element the scanner is on (<si> or <is>): its <t> parts, rich-text
    // runs included, phonetic runs (<rPh>) left out.
    static void richText(XmlScan &xml, Utf8Text &text)
    {
        text.clear();
        if (!xml.selfClosing())
            richTextBody(xml, text);
    }

    // The same from just past a start tag that did not close itself.
    static void richTextBody(XmlScan &xml, Utf8Text &text)
    {
        text.clear();
        const char *start = xml.position();
        if (plainRuns(xml, text))
            return;
        text.clear();
        text.joined.truncate(0);
        xml.moveTo(start);
        int depth = 1;
        while (depth > 0) {
            switch (xml.next()) {
            case XmlScan::StartElement:
                if (xml.nameIs("t"))
                    text.joined.append(xml.elementBytes());
                else if (xml.nameIs("rPr") || xml.nameIs("rPh") || xml.nameIs("phoneticPr"))
                    xml.skipElement();  // a run's formatting, phonetic runs: no text of the cell
                else if (!xml.selfClosing())
                    ++depth;
                break;
            case XmlScan::EndElement:
                --depth;
                break;
            case XmlScan::Text:
                break;
            case XmlScan::End:
                damaged(QStringLiteral("text not closed"));
            }
        }
        text.runs.push_back(text.joined);
    }

    // A text run's "<t>" or "<t xml:space="preserve">" at `p`: where its characters begin,
    // else null.
    static const char *runStart(const char *p, const char *end)
    {
        static constexpr char kPreserve[] = "<t xml:space=\"preserve\">";
        if (end - p >= 3 && std::memcmp(p, "<t>", 3) == 0)
            return p + 3;
        if (end - p >= qsizetype(sizeof kPreserve - 1) && std::memcmp(p, kPreserve, sizeof kPreserve - 1) == 0)
            return p + sizeof kPreserve - 1;
        return nullptr;
    }

    // Past the "</rPr>" that closes a run's formatting begun before `p`, as the scanner's
    // skipElement would go; null where another rPr tag comes first (the scanner then counts
    // their depth) or the end tag is not written plainly.
    static const char *pastFormatting(const char *p, const char *end)
    {
        for (;;) {
            const char *lt = scan::findAny<'<'>(p, end);
            if (end - lt < 7)
                return nullptr;
            const bool closing = lt[1] == '/';
            const char *name = lt + (closing ? 2 : 1);
            if (end - name > 3 && std::memcmp(name, "rPr", 3) == 0
                && (name[3] == '>' || name[3] == '/' || name[3] == ' ' || name[3] == '=' || name[3] == '\t' || name[3] == '\n' || name[3] == '\r'))
                return closing && name[3] == '>' ? name + 4 : nullptr;
            p = lt + 1;
        }
    }

    // The shapes writers give a text, read at once: "<t>plain</t>" runs, each alone or in
    // "<r>" with its formatting "<rPr>...</rPr>" before it, up to "</si>" (or "</is>").
    // False for anything else (an entity, a phonetic run, spaces between the tags), the
    // scanner then somewhere inside: the caller goes back and reads the text the long way.
    static bool plainRuns(XmlScan &xml, Utf8Text &text)
    {
        const char *p = xml.position(), *end = xml.end();
        for (;;) {
            const bool inRun = end - p >= 3 && std::memcmp(p, "<r>", 3) == 0;
            if (inRun) {
                p += 3;
                if (end - p >= 5 && std::memcmp(p, "<rPr>", 5) == 0) {
                    p = pastFormatting(p + 5, end);
                    if (!p)
                        return false;
                }
            }
            const char *chars = runStart(p, end);
            if (!chars)
                return false;
            const char *lt = scan::findAny<'<'>(chars, end);
            if (end - lt < 4 || std::memcmp(lt, "</t>", 4) != 0 || std::memchr(chars, '&', size_t(lt - chars)))
                return false;
            text.runs.emplace_back(chars, lt - chars);
            p = lt + 4;
            if (inRun) {
                if (end - p < 4 || std::memcmp(p, "</r>", 4) != 0)
                    return false;
                p += 4;
            }
            if (end - p >= 5 && (std::memcmp(p, "</si>", 5) == 0 || std::memcmp(p, "</is>", 5) == 0)) {
                xml.moveTo(p + 5);
                return true;
            }
        }
    }

    // The same as text, "_x000D_" escapes decoded.
    static QString richText(XmlScan &xml)
    {
        Utf8Text text;
        richText(xml, text);
        return unescapeUtf8(text.utf8());
    }

    static QString unescapeUtf8(QByteArrayView utf8)
    {
        return utf8.contains("_x") ? unescape(QString::fromUtf8(utf8)) : QString::fromUtf8(utf8);
    }

    // UTF-8 straight into a store's block, no QString between; "_x000D_" escapes decoded.
    // Each text decoded on its own, a byte order mark at its start dropped, as
    // QString::fromUtf8 does. Runs of plain text (see decodePlain) are decoded here, run by
    // run; any other text is joined and left to Qt.
    struct Utf8Decoder {
        QStringDecoder utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
        uint32_t add(TextStore &store, const Utf8Text &text)
        {
            size_t units = 0;  // UTF-16 never takes more units than UTF-8 takes bytes
            for (QByteArrayView r : text.runs)
                units += size_t(r.size());
            char16_t *begin = store.room(units);
            char16_t *out = begin;
            if (decodePlain(text.runs, out)) {
                store.used(units, size_t(out - begin));
                return store.close();
            }
            store.used(units, 0);
            const QByteArray bytes = text.utf8();
            if (bytes.contains("_x"))
                return store.add(unescape(QString::fromUtf8(bytes)));
            const size_t room = size_t(utf8.requiredSpace(bytes.size()));
            QChar *at = reinterpret_cast<QChar *>(store.room(room));
            const QChar *end = utf8.appendToBuffer(at, bytes);
            store.used(room, size_t(end - at));
            return store.close();
        }
    };

    // Runs of well-formed UTF-8 of one to three bytes a character, decoded to `out`; false,
    // `out` somewhere, at anything Qt's decoder or the unescaping must see: a byte order mark
    // at the text's start, four-byte or broken sequences, noncharacters, "_x" (within a run
    // or across two).
    static bool decodePlain(const std::vector<QByteArrayView> &runs, char16_t *&out)
    {
        const char16_t *const first = out;
        for (size_t k = 0; k < runs.size(); ++k) {
            const auto *p = reinterpret_cast<const unsigned char *>(runs[k].data());
            const auto *const end = p + runs[k].size();
            if (out == first && end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
                return false;
            if (k + 1 < runs.size() && p < end && end[-1] == '_')
                return false;
            while (p < end) {
                const unsigned c = *p;
                if (c < 0x80) {
                    if (c == '_' && end - p > 1 && p[1] == 'x')
                        return false;
                    *out++ = char16_t(c);
                    ++p;
                } else if (c >= 0xC2 && c <= 0xDF) {
                    if (end - p < 2 || (p[1] & 0xC0) != 0x80)
                        return false;
                    *out++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
                    p += 2;
                } else if (c >= 0xE0 && c <= 0xEF) {
                    if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
                        return false;
                    const unsigned u = ((c & 0x0F) << 12) | (unsigned(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                    if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF) || (u >= 0xFDD0 && u <= 0xFDEF) || u >= 0xFFFE)
                        return false;
                    *out++ = char16_t(u);
                    p += 3;
                } else {
                    return false;
                }
            }
        }
        return true;
    }

    // OOXML writes characters XML cannot carry as "_xHHHH_" (and a literal "_x" as "_x005F_x").
    static QString unescape(const QString &text)
    {
        if (!text.contains(QLatin1String("_x")))
            return text;
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') && text[i + 6] == QLatin1Char('_')) {
                bool ok = false;
                const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
                if (ok) {
                    out += QChar(char16_t(code));
                    i += 6;
                    continue;
                }
            }
            out += text[i];
        }
        return out;
    }

    // On a thread of its own: touches nothing of this object but the package's bytes.
    std::shared_ptr<TextStore> readSharedStrings(const QString &path) const
    {
        QByteArray package = bytes_;
        QBuffer buffer(&package);
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdUnzip))
            damaged(QStringLiteral("zip"));
        auto shared = std::make_shared<TextStore>();
        readBulkPart(zip, path, [&](QByteArrayView bytes) {
            *shared = TextStore();
            if (!readStringsInParts(bytes, *shared)) {
                *shared = TextStore();
                scanStrings(bytes, *shared);
            }
        });
        return shared;
    }

    static void scanStrings(QByteArrayView bytes, TextStore &shared)
    {
        XmlScan xml(bytes);
        // Room for the texts at once: each takes 13 bytes of the part or more ("<si><t>" ...).
        shared.reserve(size_t(bytes.size()) / 16, size_t(bytes.size()) / 4);
        Utf8Text text;
        Utf8Decoder decoder;
        for (;;) {
            // "<si>" read at once; any other tag by the scanner.
            const char *p = xml.position();
            if (xml.end() - p >= 4 && std::memcmp(p, "<si>", 4) == 0) {
                xml.moveTo(p + 4);
                richTextBody(xml, text);
                decoder.add(shared, text);
                continue;
            }
            const auto t = xml.next();
            if (t == XmlScan::End)
                break;
            if (t == XmlScan::StartElement && xml.nameIs("si")) {
                richText(xml, text);
                decoder.add(shared, text);
            }
        }
    }

    // As readSheetInParts: stretches from <si> tags, joined when every one read whole.
    static bool readStringsInParts(QByteArrayView bytes, TextStore &shared)
    {
        std::vector<TextStore> parts = readInParts<TextStore>(bytes, "<si", [](QByteArrayView stretch, TextStore &part) {
            scanStrings(stretch, part);
            return true;
        });
        if (parts.empty())
            return false;
        const size_t n = parts.size();
        shared = std::move(parts[0]);
        for (size_t i = 1; i < n; ++i) {
            shared.append(parts[i]);
            parts[i] = TextStore();
        }
        return true;
    }

    void readStyles(const QString &path)
    {
        QByteArray bytes;
        if (!part(path, bytes))
            return;
        QXmlStreamReader xml(bytes);
        std::map<int, bool> custom;
        bool inCellXfs = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("cellXfs"))
                inCellXfs = false;
            if (token != QXmlStreamReader::StartElement)
                continue;
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                custom[a.value(QLatin1String("numFmtId")).toInt()] = isDateFormatCode(a.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == QLatin1String("cellXfs")) {
                inCellXfs = true;
            } else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                const auto it = custom.find(id);
                xfDate_.push_back(it != custom.end() ? it->second : isDateFormatId(id));
            }
        }
        check(xml, path);
    }

    Sheet readSheet(const QString &path)
    {
        Sheet sheet;
        const bool found = readBulkPart(zip_, path, [&](QByteArrayView bytes) {
            sheet = Sheet();
            if (!readSheetInParts(bytes, path, sheet)) {
                sheet = Sheet();
                scanSheet(bytes, sheet, path);
            }
        });
        if (!found)
            damaged(path);
        sheet.date1904 = date1904_;
        sheet.finish();
        return sheet;
    }

    // The cells of (a stretch of) a worksheet part. Returns whether its first row stated
    // its number (a stretch that starts at a row without one depends on the rows before).
    bool scanSheet(QByteArrayView bytes, Sheet &sheet, const QString &path) const
    {
        // Room for the cells at once: a cell takes 24 bytes of the part or more (what is not
        // used of it is never touched).
        sheet.cells.reserve(std::min<size_t>(size_t(bytes.size()) / 24 + 16, kMaxCells));
        XmlScan xml(bytes);
        uint32_t row = 0;      // 1-based number of the current row
        uint32_t nextCol = 1;  // where a cell without a reference goes
        bool firstRowNumbered = false, seenRow = false;
        auto startRow = [&](QByteArrayView number_) {
            bool ok = false;
            const uint r = number(number_, &ok);
            if (!seenRow)
                firstRowNumbered = ok;
            seenRow = true;
            row = ok ? r : row + 1;
            if (row < 1 || row > 1048576)
                damaged(path + QLatin1String(": row"));
            nextCol = 1;
        };
        for (;;) {
            // The tags of nearly every row and cell, read at once; all else by the scanner.
            const char *p = xml.position(), *end = xml.end();
            QuickTag tag;
            if (end - p >= 6 && std::memcmp(p, "</row>", 6) == 0) {
                xml.moveTo(p + 6);
                continue;
            }
            if (tag.readPlainCell(p, end) || tag.read(p, end, "<c")) {
                xml.moveTo(tag.next);
                readCell(xml, sheet, row == 0 ? 1 : row, nextCol, path, tag.r, tag.t, tag.s, tag.selfClosing);
                continue;
            }
            if (tag.read(p, end, "<row", QuickTag::kR)) {
                xml.moveTo(tag.next);
                startRow(tag.r);
                continue;
            }
            const auto t = xml.next();
            if (t == XmlScan::End)
                break;
            if (t != XmlScan::StartElement)
                continue;
            if (xml.nameIs("row"))
                startRow(xml.attribute("r"));
            else if (xml.nameIs("c"))
                readCell(xml, sheet, row == 0 ? 1 : row, nextCol, path);
        }
        return firstRowNumbered;
    }

    // A start tag of the plainest form, `<name a="v" b='w'>` (or `/>`) with names without
    // prefixes, read in one pass: the values of its first r, s and t. False, with nothing
    // read, for any other form: the scanner then reads the tag and gives the same values.
    // Once the `wanted` ones are found (kR, kS, kT together), the rest of the tag is jumped
    // over as the scanner finds a tag's end (its attributes then matter to neither).
    struct QuickTag {
        QByteArrayView r, s, t;
        bool selfClosing = false;
        const char *next = nullptr;  // past the tag

        static constexpr unsigned kR = 1, kS = 2, kT = 4;
        template <size_t N>
        bool read(const char *p, const char *end, const char (&name)[N], unsigned wanted = kR | kS | kT)
        {
            constexpr qsizetype n = qsizetype(N - 1);
            if (end - p <= n || std::memcmp(p, name, size_t(n)) != 0)
                return false;
            const char *q = p + n;
            if (*q != ' ' && *q != '>' && *q != '/' && *q != '\t' && *q != '\n' && *q != '\r')
                return false;
            r = s = t = QByteArrayView();
            unsigned found = 0;
            for (;;) {
                if ((found & wanted) == wanted)
                    return jumpToEnd(q, end);
                while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r'))
                    ++q;
                if (q >= end)
                    return false;
                if (*q == '>' || *q == '/') {
                    selfClosing = *q == '/';
                    if (selfClosing && (end - q < 2 || q[1] != '>'))
                        return false;
                    next = q + (selfClosing ? 2 : 1);
                    return true;
                }
                const char *a = q;
                while (q < end && ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z')))
                    ++q;
                if (q == a || end - q < 2 || *q != '=' || (q[1] != '"' && q[1] != '\''))
                    return false;
                const char quote = q[1];
                const char *v = q + 2;
                const char *close = quote == '"' ? scan::findAny<'"'>(v, end) : scan::findAny<'\''>(v, end);
                if (close >= end)
                    return false;
                if (q - a == 1) {
                    const unsigned bit = *a == 'r' ? kR : *a == 's' ? kS : *a == 't' ? kT : 0;
                    QByteArrayView *slot = bit == kR ? &r : bit == kS ? &s : bit == kT ? &t : nullptr;
                    if (slot && slot->isNull()) {
                        *slot = QByteArrayView(v, close - v);
                        found |= bit;
                    }
                }
                q = close + 1;
            }
        }

        // A cell's tag as writers give it, `<c r="B2" s="3" t="s">` (or `/>`): the reference,
        // then at most a style and a type, in that order, each once and in double quotes,
        // single spaces between. The same values as read(); false, nothing read, for any other
        // form.
        bool readPlainCell(const char *p, const char *end)
        {
            if (end - p < 16 || std::memcmp(p, "<c r=\"", 6) != 0)
                return false;
            const char *q = p + 6;
            auto value = [&](QByteArrayView &slot) {
                const char *v = q;
                while (q < end && *q != '"')
                    ++q;
                if (q >= end)
                    return false;
                slot = QByteArrayView(v, q - v);
                ++q;
                return true;
            };
            auto attribute = [&](const char (&lead)[5], QByteArrayView &slot) {
                if (end - q < 4 || std::memcmp(q, lead, 4) != 0)
                    return true;  // absent
                q += 4;
                return value(slot);
            };
            r = s = t = QByteArrayView();
            if (!value(r) || !attribute(" s=\"", s) || !attribute(" t=\"", t) || q >= end)
                return false;
            selfClosing = *q == '/';
            if (selfClosing && (end - q < 2 || q[1] != '>'))
                return false;
            if (!selfClosing && *q != '>')
                return false;
            next = q + (selfClosing ? 2 : 1);
            return true;
        }

        // From `q` inside the tag to its end: the first '>' outside a quoted value.
        bool jumpToEnd(const char *q, const char *end)
        {
            q = scan::tagClose(q, end);
            if (q >= end)
                return false;
            selfClosing = q[-1] == '/';
            next = q + 1;
            return true;
        }
    };

    // A large worksheet read in stretches on threads of their own, each from a <row> tag
    // on. That gives the same cells as one pass whenever every stretch reads without a
    // fault: a tag, comment or value running past a stretch's end, a cell still open at
    // its end, or a row whose number depends on the stretch before all fail it. Then (and
    // for any other fault) false, and the one pass decides.
    bool readSheetInParts(QByteArrayView bytes, const QString &path, Sheet &sheet) const
    {
        std::vector<Sheet> parts = readInParts<Sheet>(bytes, "<row", [this, &path](QByteArrayView stretch, Sheet &part) {
            return scanSheet(stretch, part, path);
        });
        if (parts.empty())
            return false;
        const size_t n = parts.size();
        size_t cells = 0;
        for (const Sheet &part : parts)
            cells += part.cells.size();
        if (cells > kMaxCells)
            return false;
        sheet = std::move(parts[0]);
        sheet.cells.reserve(cells);
        for (size_t i = 1; i < n; ++i) {
            const uint32_t base = uint32_t(sheet.texts.size());
            for (Cell c : parts[i].cells) {
                if (c.kind == CellKind::Text && c.code != kSharedText)
                    c.text += base;
                sheet.cells.push_back(c);
            }
            sheet.texts.append(parts[i].texts);
            std::vector<Cell>().swap(parts[i].cells);
        }
        return true;
    }

    // Where to cut a part of `bytes` into stretches of about kStretch bytes, each after the
    // first beginning at `tag` (followed by a space, '>' or '/'): the first cut 0, the last
    // the part's size; fewer than three when the part is small or has no such tags.
    static std::vector<qsizetype> splitPoints(QByteArrayView bytes, const char *tag)
    {
        const qsizetype kStretch = std::max<qsizetype>(1, stretchBytes.load(std::memory_order_relaxed));
        const qsizetype size = bytes.size();
        const int stretches = int(std::clamp<qsizetype>(size / kStretch, 1, kMaxStretches));
        std::vector<qsizetype> cuts{0};
        const QByteArrayView t(tag);
        for (int k = 1; k < stretches; ++k) {
            qsizetype at = std::max(size / stretches * k, cuts.back() + 1);
            for (;;) {
                at = bytes.indexOf(t, at);
                if (at < 0 || at + t.size() >= size)
                    break;
                const char after = bytes[at + t.size()];
                if (after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\n' || after == '\r')
                    break;
                at += t.size();
            }
            if (at < 0 || at + t.size() >= size)
                break;
            cuts.push_back(at);
        }
        cuts.push_back(size);
        return cuts;
    }

    // `bytes` cut before `tag`s into stretches, each read by `scan(stretch, part)` on a
    // thread of its own; the parts in order, or none when the part is too small to cut or
    // any stretch failed (threw, or after the first did not stand on its own: scan false).
    template <typename Part, typename Scan>
    static std::vector<Part> readInParts(QByteArrayView bytes, const char *tag, Scan scan)
    {
        const std::vector<qsizetype> cuts = splitPoints(bytes, tag);
        if (cuts.size() < 3)
            return {};
        const size_t n = cuts.size() - 1;
        std::vector<Part> parts(n);
        std::vector<char> good(n, 0);
        runInParts(n, [&](size_t i) {
            const bool alone = scan(bytes.sliced(cuts[i], cuts[i + 1] - cuts[i]), parts[i]);
            good[i] = i == 0 || alone;
        });
        if (std::find(good.begin(), good.end(), 0) != good.end())
            return {};
        return parts;
    }

    // work(0) .. work(n - 1) at once, on threads of their own (the first on this one);
    // a stretch whose work throws is left as it stood (its `good` flag not set).
    template <typename Work>
    static void runInParts(size_t n, Work &&work)
    {
        auto guarded = [&work](size_t i) {
            try {
                work(i);
            } catch (...) {
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(n - 1);
        for (size_t i = 1; i < n; ++i) {
            try {
                threads.emplace_back(guarded, i);
            } catch (const std::system_error &) {
                guarded(i);  // no thread to be had: here, then
            }
        }
        guarded(0);
        for (std::thread &t : threads)
            t.join();
    }

    void readCell(XmlScan &xml, Sheet &sheet, uint32_t row, uint32_t &nextCol, const QString &path) const
    {
        QByteArrayView attrs[3];
        xml.attributes({"r", "t", "s"}, attrs);
        readCell(xml, sheet, row, nextCol, path, attrs[0], attrs[1], attrs[2], xml.selfClosing());
    }

    // A value of the plainest form (a shared-text index, or a number, written without spaces
    // or anything else) stored at once, as the general reading below would store it; false,
    // nothing stored, for any other.
    bool plainValue(Sheet &sheet, uint32_t r0, uint32_t c0, QByteArrayView type, uint style, const char *v, const char *end) const
    {
        if (v == end)
            return false;
        if (same(type, "s")) {
            uint32_t index = 0;
            const auto [stop, ec] = std::from_chars(v, end, index);
            if (ec != std::errc() || stop != end)
                return false;
            sheet.addTextIndex(r0, c0, index, kSharedText);
            return true;
        }
        if (!type.isEmpty() && !same(type, "n"))
            return false;
        double d = 0;
        if (!wholeNumber(v, end, d)) {
            const auto [stop, ec] = std::from_chars(v, end, d);
            if (ec != std::errc() || stop != end)
                return false;
        }
        sheet.add(r0, c0, style < xfDate_.size() && xfDate_[style] ? CellKind::Date : CellKind::Number, d);
        return true;
    }

    // Digits only, at most 15 of them: the number they write, exactly (below 2^53), as
    // from_chars would read it.
    static bool wholeNumber(const char *v, const char *end, double &d)
    {
        if (end - v > 15)
            return false;
        uint64_t n = 0;
        for (; v < end; ++v) {
            if (*v < '0' || *v > '9')
                return false;
            n = n * 10 + uint64_t(*v - '0');
        }
        d = double(n);
        return true;
    }

    // The cell whose start tag (its attributes given) the scanner has just passed.
    void readCell(XmlScan &xml, Sheet &sheet, uint32_t row, uint32_t &nextCol, const QString &path, QByteArrayView ref,
                  QByteArrayView type, QByteArrayView styleAttr, bool selfClosing) const
    {
        uint32_t r = row, c = nextCol;
        if (!ref.isEmpty() && !parseRef(ref, r, c))
            damaged(path + QLatin1String(": cell reference"));
        if (c < 1 || c > 16384 || r < 1)
            damaged(path + QLatin1String(": cell reference"));
        nextCol = c + 1;
        const uint style = number(styleAttr);
        QByteArray value;  // UTF-8
        QString inlineText;
        bool hasValue = false, hasInline = false, hasFormula = false;
        // The shape nearly every cell has, "<v>value</v></c>", read at once; anything else
        // (a formula, an inline string, an entity, spaces between the tags) the long way.
        if (!selfClosing) {
            const char *p = xml.position(), *end = xml.end();
            if (end - p >= 3 && std::memcmp(p, "<v>", 3) == 0) {
                const char *lt = scan::findAny<'<', '&'>(p + 3, end);
                if (end - lt >= 8 && std::memcmp(lt, "</v></c>", 8) == 0) {
                    xml.moveTo(lt + 8);
                    if (plainValue(sheet, r - 1, c - 1, type, style, p + 3, lt))
                        return;
                    value = QByteArray::fromRawData(p + 3, lt - p - 3);
                    hasValue = true;
                }
            }
        }
        if (!selfClosing && !hasValue) {
            for (;;) {
                const auto token = xml.next();
                if (token == XmlScan::End)
                    damaged(path + QLatin1String(": cell not closed"));
                if (token == XmlScan::EndElement)
                    break;  // </c>: its children were read or skipped whole
                if (token != XmlScan::StartElement)
                    continue;
                if (xml.nameIs("v")) {
                    value = xml.elementBytes();
                    hasValue = true;
                } else if (xml.nameIs("is")) {
                    inlineText = richText(xml);
                    hasInline = true;
                } else {
                    hasFormula = hasFormula || xml.nameIs("f");
                    xml.skipElement();  // the formula itself, extensions
                }
            }
        }
        const uint32_t r0 = r - 1, c0 = c - 1;
        const QByteArray trimmed = value.trimmed();
        // A formula without its result (none, or an empty one where the type wants a number):
        // written by a program that calculates nothing.
        const bool textType = same(type, "str") || same(type, "s") || same(type, "inlineStr");
        if (hasFormula && (!hasValue || (trimmed.isEmpty() && !textType))) {
            sheet.add(r0, c0, CellKind::NoResult);
        } else if (same(type, "inlineStr")) {
            sheet.addText(r0, c0, hasInline ? inlineText : QString::fromUtf8(value));
        } else if (!hasValue) {
            sheet.add(r0, c0, CellKind::Blank);
        } else if (same(type, "s")) {
            uint32_t index = 0;
            const auto [end, ec] = std::from_chars(trimmed.constData(), trimmed.constData() + trimmed.size(), index);
            if (ec != std::errc() || end != trimmed.constData() + trimmed.size())
                damaged(path + QLatin1String(": shared string missing"));
            sheet.addTextIndex(r0, c0, index, kSharedText);
        } else if (same(type, "str")) {
            sheet.addText(r0, c0, unescapeUtf8(value));
        } else if (same(type, "b")) {
            sheet.add(r0, c0, CellKind::Boolean, 0, trimmed == "1" || trimmed == "true");
        } else if (same(type, "e")) {
            sheet.add(r0, c0, CellKind::Error, 0, errorCode(QString::fromUtf8(trimmed)));
        } else if (same(type, "d")) {
            sheet.addText(r0, c0, QString::fromUtf8(value));  // ISO 8601 text, rare outside strict files
        } else {
            // Locale-free: the package writes numbers with a decimal point.
            double d = 0;
            const auto [end, ec] = std::from_chars(trimmed.constData(), trimmed.constData() + trimmed.size(), d);
            if (ec != std::errc() || end != trimmed.constData() + trimmed.size())
                damaged(path + QLatin1String(": number"));
            const bool date = style < xfDate_.size() && xfDate_[style];
            sheet.add(r0, c0, date ? CellKind::Date : CellKind::Number, d);
        }
    }

    QByteArray bytes_;
    QBuffer buffer_;
    QuaZip zip_;
    QString base_;
    std::map<QString, QString> targets_;
    std::map<QString, QString> types_;
    QString sharedStringsId_ = QStringLiteral("\x01"), stylesId_ = QStringLiteral("\x01");
    std::vector<QString> sheetIds_;
    std::vector<bool> xfDate_;
    bool date1904_ = false;
};

} // namespace

void setXlsxStretchBytes(qsizetype bytes)
{
    stretchBytes.store(bytes, std::memory_order_relaxed);
}

std::unique_ptr<Reader> openXlsx(const QByteArray &file)
{
    return std::make_unique<XlsxReader>(file);
}

} // namespace workbook
