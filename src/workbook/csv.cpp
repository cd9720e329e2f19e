// CSV files as a spreadsheet opens them: one sheet, comma-separated fields, quotes around a
// field that holds commas, quotes or line breaks. UTF-8 (with or without byte-order mark)
// when the bytes are valid UTF-8, else GBK, the code page of the installations this serves.
// Fields stay text exactly as written (no number conversion, so "0138..." keeps its zero).
#include "sheet.h"

#include <QStringDecoder>

namespace workbook {
namespace {

QString decode(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder gbk("GBK");
    if (!gbk.isValid())
        throw Error(QStringLiteral("不能读取 GBK 编码的文件（缺少字符集支持）"));
    return gbk.decode(bytes);
}

class CsvReader : public Reader {
public:
    explicit CsvReader(const QByteArray &file) : text_(decode(file)) {}

    Sheet firstSheet() override
    {
        Sheet sheet;
        uint32_t row = 0, col = 0;
        QString field;
        bool quoted = false, wasQuoted = false;
        auto endField = [&] {
            if (!field.isEmpty()) {
                if (row >= 1048576 || col >= 16384)
                    throw Error(QStringLiteral("CSV 文件的行或列太多，不能读取"));
                sheet.addText(row, col, field);
            }
            field.clear();
            wasQuoted = false;
            ++col;
        };
        const qsizetype n = text_.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = text_[i];
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    if (i + 1 < n && text_[i + 1] == QLatin1Char('"'))
                        field += c, ++i;
                    else
                        quoted = false;
                } else {
                    field += c;
                }
            } else if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (c == QLatin1Char(',')) {
                endField();
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                if (c == QLatin1Char('\r') && i + 1 < n && text_[i + 1] == QLatin1Char('\n'))
                    ++i;
                endField();
                ++row;
                col = 0;
            } else {
                field += c;
            }
        }
        if (!field.isEmpty() || col > 0)
            endField();
        sheet.finish();
        return sheet;
    }

private:
    QString text_;
};

} // namespace

std::unique_ptr<Reader> openCsv(const QByteArray &file)
{
    return std::make_unique<CsvReader>(file);
}

} // namespace workbook
