// Excel 2007 workbooks (.xlsx): a zip package of XML parts. The workbook part names the
// sheets in tab order, its relationships tell worksheets from chart sheets, the styles part
// gives each cell format's number format, the shared-strings part the texts.
#include "sheet.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <map>

namespace workbook {
namespace {

// Largest part read: a package far beyond any real sheet is refused, not inflated.
constexpr qint64 kMaxPart = qint64(1) << 30;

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

// "AB12" -> column 27, row 12 (1-based); false when it is no cell reference.
bool parseRef(QStringView ref, uint32_t &row, uint32_t &col)
{
    qsizetype i = 0;
    uint64_t c = 0, r = 0;
    for (; i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128; ++i) {
        c = c * 26 + uint64_t(ref[i].toUpper().unicode() - 'A' + 1);
        if (c > 16384)
            return false;
    }
    const qsizetype letters = i;
    for (; i < ref.size() && ref[i].isDigit() && ref[i].unicode() < 128; ++i) {
        r = r * 10 + uint64_t(ref[i].unicode() - '0');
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
        if (const auto it = targets_.find(sharedStringsId_); it != targets_.end())
            readSharedStrings(it->second);
        if (const auto it = targets_.find(stylesId_); it != targets_.end())
            readStyles(it->second);
    }

    Sheet firstSheet() override
    {
        for (const QString &id : sheetIds_) {
            const auto type = types_.find(id);
            if (type != types_.end() && type->second.endsWith(QLatin1String("/worksheet")))
                return readSheet(targets_[id]);
        }
        throw Error(QStringLiteral("工作簿中没有工作表"));
    }

private:
    // The bytes of one part, or false when the package lacks it.
    bool part(const QString &path, QByteArray &out)
    {
        QString name = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
        if (!zip_.setCurrentFile(name, QuaZip::csInsensitive))
            return false;
        QuaZipFile f(&zip_);
        if (!f.open(QIODevice::ReadOnly))
            damaged(name);
        out.clear();
        char chunk[65536];
        for (;;) {
            const qint64 n = f.read(chunk, sizeof chunk);
            if (n < 0)
                damaged(name);
            if (n == 0)
                break;
            if (out.size() + n > kMaxPart)
                throw Error(QStringLiteral("工作簿太大，不能读取"));
            out.append(chunk, qsizetype(n));
        }
        if (f.getZipError() != UNZ_OK)
            damaged(name);
        f.close();
        if (f.getZipError() != UNZ_OK)  // the CRC of what was read
            damaged(name);
        return true;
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

    // The text of the element the reader is on (<si> or <is>): its <t> parts, rich-text
    // runs included, phonetic runs (<rPh>) left out.
    static QString richText(QXmlStreamReader &xml)
    {
        QString text;
        int phonetic = 0;
        int depth = 1;
        while (depth > 0 && !xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                ++depth;
                if (xml.name() == QLatin1String("rPh") || xml.name() == QLatin1String("phoneticPr"))
                    ++phonetic;
                else if (xml.name() == QLatin1String("t") && phonetic == 0) {
                    text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    --depth;
                }
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
                if (xml.name() == QLatin1String("rPh") || xml.name() == QLatin1String("phoneticPr"))
                    --phonetic;
            }
        }
        return text;
    }

    void readSharedStrings(const QString &path)
    {
        QByteArray bytes;
        if (!part(path, bytes))
            return;
        QXmlStreamReader xml(bytes);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("si"))
                shared_.push_back(richText(xml));
        check(xml, path);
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
        sheet.date1904 = date1904_;
        QXmlStreamReader xml(requiredPart(path));
        uint32_t row = 0;      // 1-based number of the current row
        uint32_t nextCol = 1;  // where a cell without a reference goes
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("row")) {
                const auto r = xml.attributes().value(QLatin1String("r"));
                bool ok = false;
                const uint r1 = r.toUInt(&ok);
                row = ok ? r1 : row + 1;
                if (row < 1 || row > 1048576)
                    damaged(path + QLatin1String(": row"));
                nextCol = 1;
            } else if (xml.name() == QLatin1String("c")) {
                readCell(xml, sheet, row == 0 ? 1 : row, nextCol, path);
            }
        }
        check(xml, path);
        sheet.finish();
        return sheet;
    }

    void readCell(QXmlStreamReader &xml, Sheet &sheet, uint32_t row, uint32_t &nextCol, const QString &path)
    {
        const auto a = xml.attributes();
        uint32_t r = row, c = nextCol;
        const auto ref = a.value(QLatin1String("r"));
        if (!ref.isEmpty() && !parseRef(ref, r, c))
            damaged(path + QLatin1String(": cell reference"));
        if (c < 1 || c > 16384 || r < 1)
            damaged(path + QLatin1String(": cell reference"));
        nextCol = c + 1;
        const QString type = a.value(QLatin1String("t")).toString();
        const uint style = a.value(QLatin1String("s")).toUInt();
        QString value;
        QString inlineText;
        bool hasValue = false, hasInline = false;
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("v")) {
                value = xml.readElementText();
                hasValue = true;
            } else if (xml.name() == QLatin1String("is")) {
                inlineText = richText(xml);
                hasInline = true;
            } else {
                xml.skipCurrentElement();  // the formula itself, extensions
            }
        }
        const uint32_t r0 = r - 1, c0 = c - 1;
        if (type == QLatin1String("inlineStr")) {
            sheet.addText(r0, c0, hasInline ? inlineText : value);
        } else if (!hasValue) {
            sheet.add(r0, c0, CellKind::Blank);
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const uint index = value.trimmed().toUInt(&ok);
            if (!ok || index >= shared_.size())
                damaged(path + QLatin1String(": shared string missing"));
            sheet.addText(r0, c0, shared_[index]);
        } else if (type == QLatin1String("str")) {
            sheet.addText(r0, c0, value);
        } else if (type == QLatin1String("b")) {
            sheet.add(r0, c0, CellKind::Boolean, 0, value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("true"));
        } else if (type == QLatin1String("e")) {
            sheet.add(r0, c0, CellKind::Error, 0, errorCode(value.trimmed()));
        } else if (type == QLatin1String("d")) {
            sheet.addText(r0, c0, value);  // ISO 8601 text, rare outside strict files
        } else {
            bool ok = false;
            const double d = value.trimmed().toDouble(&ok);
            if (!ok)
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
    std::vector<QString> shared_;
    std::vector<bool> xfDate_;
    bool date1904_ = false;
};

} // namespace

std::unique_ptr<Reader> openXlsx(const QByteArray &file)
{
    return std::make_unique<XlsxReader>(file);
}

} // namespace workbook
