#pragma once
// The workbook reader: what the imports need of a spreadsheet program, and nothing more.
// Open a file by path, make the first worksheet current, its used range (first row and row
// count), one cell's value as text by row and column (counted from 1 at the sheet's top-left
// corner), close. Behind it: Excel 97-2003 workbooks (.xls: BIFF8, and BIFF5, in the
// compound-file container), Excel 2007 workbooks (.xlsx) and CSV files (UTF-8 or GBK).
//
// A cell turns into text as the spreadsheet's automation interface hands it to a program
// that asks for text: empty -> "", a number -> its decimal text (15 significant digits, no
// grouping), text -> the text, a boolean -> "True"/"False", a date or time (a number with a
// date format) -> "yyyy/M/d" with " H:mm:ss" when the time of day is not midnight. A cell
// holding an error value (#DIV/0!, #N/A, ...) cannot be turned into text: cellText throws.
// Formula cells give the result the file keeps from its last calculation.
#include <QDateTime>
#include <QString>

#include <memory>
#include <stdexcept>

namespace workbook {

// Every failure of the reader: the file cannot be read, is no workbook, is damaged or
// protected, a cell cannot be turned into text, a row or column outside the sheet. The
// message is written for the operator.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
};

struct Sheet;

// The texts cellText gives a number and a date and time: for the same values reaching an
// import another way (the synchronisation's source rows), so that one value has one text
// whichever way it came. A date: "yyyy/M/d", then " H:mm:ss" when its time is not midnight
// (seconds cut).
QString numberText(double value);
QString dateTimeText(const QDateTime &value);

class Workbook {
public:
    enum class Format { Xls, Xlsx, Csv };

    // Opens the file at `path`. The kind is told by the file's content (a compound file, a
    // zip package), else a ".csv" name means CSV. Throws Error.
    static std::unique_ptr<Workbook> open(const QString &path);
    // The open dialog's filter: every kind the reader takes at once, then each on its own.
    static QString fileFilter();
    // The same over bytes already read; `name` only supplies the ".csv" hint.
    static std::unique_ptr<Workbook> openData(const QByteArray &data, const QString &name);
    ~Workbook();

    Format format() const { return format_; }

    // The first worksheet becomes the current sheet (charts and macro sheets are not
    // worksheets). Throws Error when the workbook has none or it cannot be read.
    void activateFirstSheet();

    // The used range of the current sheet: the rows from the first to the last that hold a
    // cell (a value, or a formatted blank). An empty sheet reports row 1 and one row.
    int usedRangeFirstRow() const;
    int usedRangeRowCount() const;
    int usedRangeLastRow() const { return usedRangeFirstRow() + usedRangeRowCount() - 1; }

    // Largest row and column number the format has.
    int maxRows() const;
    int maxColumns() const;

    // One cell's value as text (see above). Throws Error for an error value, and for a row or
    // column outside the sheet (below 1 or past the format's largest).
    QString cellText(int row, int column) const;

    // Releases the file and everything read from it; the object is then unusable.
    void close();

private:
    struct Private;
    Workbook(Format format, std::unique_ptr<Private> d);
    const Sheet &current() const;

    Format format_;
    std::unique_ptr<Private> d;
};

} // namespace workbook
