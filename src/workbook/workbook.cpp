/*
 * Opens a spreadsheet file and answers for the used range and single cells of its first worksheet.
 * open reads all bytes into memory and openData picks a reader by the leading bytes or the name;
 * activateFirstSheet then stores that reader's sheet, and the queries read it through current().
 * Callers count rows and columns from 1, the stored sheet from 0. Cell and range queries throw
 * before activation and after close.
 */
#include "workbook.h"

#include "cfb.h"
#include "sheet.h"

#include <QFile>
#include <QFileInfo>

namespace workbook {

struct Workbook::Private {
    std::unique_ptr<Reader> reader;
    Sheet sheet;
    bool active = false;
};

namespace {

constexpr qint64 kMaxFile = qint64(1) << 30;

bool isZip(const QByteArray &data)
{
    return data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06");
}

// A BIFF2 to BIFF4 file (Excel 2.x to 4.x) starts with its BOF record, outside any container.
bool isOldBiff(const QByteArray &data)
{
    return data.size() >= 4 && data[0] == '\x09' && (data[1] == '\x00' || data[1] == '\x02' || data[1] == '\x04');
}

// A cell as the spreadsheet names it: the column's letters, then the row ("A2", "AB10").
QString cellName(int row, int column)
{
    QString letters;
    // No letter stands for zero, hence c - 1: column 28 gives B (27 % 26 = 1), then c = 1 gives A,
    // so "AB"; column 26 stops after Z.
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

} // namespace

Workbook::Workbook(Format format, std::unique_ptr<Private> p) : format_(format), d(std::move(p)) {}

Workbook::~Workbook() = default;

QString Workbook::fileFilter()
{
    return QStringLiteral("工作簿 (*.xls *.xlsx *.csv);;*.xls (*.xls);;*.xlsx (*.xlsx);;*.csv (*.csv)");
}

std::unique_ptr<Workbook> Workbook::open(const QString &path)
{
    QFile f(path);
    if (QFileInfo(path).isDir() || !f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("不能打开文件“%1”：%2").arg(path, QFileInfo(path).isDir() ? QStringLiteral("这是一个文件夹") : f.errorString()));
    if (f.size() > kMaxFile)
        throw Error(QStringLiteral("文件“%1”太大，不能作为工作簿读取").arg(path));
    const QByteArray data = f.readAll();
    // readAll returns what it got even after a failure, so only error() tells of a read cut short.
    if (f.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("不能读取文件“%1”：%2").arg(path, f.errorString()));
    return openData(data, path);
}

std::unique_ptr<Workbook> Workbook::openData(const QByteArray &data, const QString &name)
{
    auto p = std::make_unique<Private>();
    Format format;
    // Content comes before the name: a zip package called list.csv is still read as .xlsx.
    if (CompoundFile::hasSignature(data)) {
        format = Format::Xls;
        p->reader = openXls(data);
    } else if (isZip(data)) {
        format = Format::Xlsx;
        p->reader = openXlsx(data);
    } else if (name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        format = Format::Csv;
        p->reader = openCsv(data);
    } else if (isOldBiff(data)) {
        throw Error(QStringLiteral("不支持 Excel 5.0 以前的工作簿格式，请另存为 Excel 97-2003 格式"));
    } else {
        throw Error(QStringLiteral("文件不是 Excel 工作簿"));
    }
    return std::unique_ptr<Workbook>(new Workbook(format, std::move(p)));
}

void Workbook::activateFirstSheet()
{
    if (!d)
        throw Error(QStringLiteral("工作簿已关闭"));
    d->sheet = d->reader->firstSheet();
    // Set only once firstSheet has returned: after a failed first attempt current() still refuses,
    // and a failed repeat keeps the earlier sheet.
    d->active = true;
}

const Sheet &Workbook::current() const
{
    if (!d || !d->active)
        throw Error(QStringLiteral("没有当前工作表"));
    return d->sheet;
}

int Workbook::usedRangeFirstRow() const
{
    return int(current().firstRow) + 1;
}

int Workbook::usedRangeRowCount() const
{
    const Sheet &s = current();
    // Both ends count: stored rows 2 to 9 give a first row of 3 and a count of 8.
    return s.empty() ? 1 : int(s.lastRow - s.firstRow) + 1;
}

int Workbook::maxRows() const
{
    return format_ == Format::Xls ? 65536 : 1048576;
}

int Workbook::maxColumns() const
{
    return format_ == Format::Xls ? 256 : 16384;
}

QString Workbook::cellText(int row, int column) const
{
    const Sheet &s = current();
    // Checked before the subtraction below, where row 0 would turn into 4294967295 as an unsigned
    // number.
    if (row < 1 || row > maxRows())
        throw Error(QStringLiteral("行号 %1 超出工作表的范围（1 到 %2）").arg(row).arg(maxRows()));
    if (column < 1 || column > maxColumns())
        throw Error(QStringLiteral("列号 %1 超出工作表的范围（1 到 %2）").arg(column).arg(maxColumns()));
    const Cell *c = s.find(uint32_t(row - 1), uint32_t(column - 1));
    // A place inside the sheet without a stored cell is empty, not an error.
    if (!c)
        return QString();
    switch (c->kind) {
    case CellKind::Blank: return QString();
    case CellKind::Number: return numberText(c->number);
    case CellKind::Date: return dateText(c->number, s.date1904);
    case CellKind::Text: return s.text(*c);
    case CellKind::Boolean: return c->code ? QStringLiteral("True") : QStringLiteral("False");
    case CellKind::NoResult:
        throw Error(QStringLiteral("单元格 %1 是公式，但文件里没有它的计算结果（写这个文件的程序不计算公式）："
                                   "请先用电子表格程序（如 Excel）打开这个文件并保存，然后再导入")
                        .arg(cellName(row, column)));
    // Only this kind leaves the switch, so the code named below is an error code: 7 reads
    // "#DIV/0!".
    case CellKind::Error: break;
    }
    throw Error(QStringLiteral("第 %1 行第 %2 列的单元格是错误值 %3，不能转换为文本").arg(row).arg(column).arg(errorName(c->code)));
}

void Workbook::close()
{
    // format_ lies outside d, so format() and the row and column limits still answer; current()
    // and activateFirstSheet() throw from here on.
    d.reset();
}

} // namespace workbook
