#pragma once
// Inside the reader: one worksheet's cells as the file formats deliver them, and the turning
// of values into text that all formats share.
#include "workbook.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace workbook {

enum class CellKind : uint8_t { Blank, Number, Date, Text, Boolean, Error };

struct Cell {
    uint32_t row;     // 0-based
    uint32_t column;  // 0-based
    CellKind kind;
    uint8_t code;     // boolean value or error code (the BIFF codes)
    uint32_t text;    // index into Sheet::strings for Text
    double number;    // Number and Date
};

struct Sheet {
    std::vector<Cell> cells;
    std::vector<QString> strings;

    void add(uint32_t row, uint32_t column, CellKind kind, double number = 0, uint8_t code = 0, uint32_t text = 0);
    void addText(uint32_t row, uint32_t column, const QString &text);
    uint32_t addString(const QString &text);
    // Sorts the cells and indexes the rows (a later cell at the same place replaces an
    // earlier one); call once, after the last add.
    void finish();
    const Cell *find(uint32_t row, uint32_t column) const;

    bool empty() const { return cells.empty(); }
    uint32_t firstRow = 0, lastRow = 0;  // 0-based, inclusive; 0, 0 when empty
    bool date1904 = false;

private:
    std::vector<uint32_t> rowStart_;  // first cell of each row from firstRow, one past the end last
};

// A file format's reading of its workbook.
class Reader {
public:
    virtual ~Reader() = default;
    // The first worksheet's cells (finished). Throws Error.
    virtual Sheet firstSheet() = 0;
};

std::unique_ptr<Reader> openXls(const QByteArray &file);
std::unique_ptr<Reader> openXlsx(const QByteArray &file);
std::unique_ptr<Reader> openCsv(const QByteArray &file);

// Most cells a sheet may hold: bounds the memory a hostile file can claim.
constexpr size_t kMaxCells = 20'000'000;

// Decimal text of a number with 15 significant digits, no grouping, scientific notation
// ("1E20", "1.5E-7") outside 1E-5 .. 1E15.
QString numberText(double value);
// A date serial number as "yyyy/M/d", followed by " H:mm:ss" when its time is not midnight.
QString dateText(double serial, bool date1904);
// "#DIV/0!" and the like for a BIFF error code.
QString errorName(uint8_t code);
// Whether a number format shows a date or time: the built-in ones by number, custom ones by
// their codes (y, m, d, h, s outside quotes, escapes and brackets; elapsed-time brackets).
bool isDateFormatId(int id);
bool isDateFormatCode(const QString &code);

} // namespace workbook
