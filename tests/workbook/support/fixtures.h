#pragma once
// Workbooks for tests and benchmarks, written at run time by real writers that are not ours:
// xlwt (.xls) and LibreOffice (.xls and .xlsx converted from a flat OpenDocument sheet that
// this code writes). Nothing here is committed as a file.
#include <QString>
#include <QStringList>

#include <vector>

namespace workbook::test {

struct FxCell {
    // XlwtFormula: a formula in xlwt's syntax ("1/0", no '='), which xlwt stores without a
    // result; only xlwt writes it.
    enum Kind { Text, Number, Bool, Error, Date, Blank, Formula, RichText, XlwtFormula };
    int row;  // from 0
    int col;  // from 0
    Kind kind;
    QString text = {};  // Text, Error ("#DIV/0!"), Date ("2024-03-05"), Formula ("of:=1/0"), RichText ("a|b": b in bold)
    double number = 0;  // Number, Bool (0/1); for Formula: nothing (LibreOffice computes it)
};
struct FxSheet {
    QString name;
    std::vector<FxCell> cells;
};
using FxBook = std::vector<FxSheet>;

FxCell text(int row, int col, const QString &t);
FxCell number(int row, int col, double v);

// Writes `book` with xlwt to `path` (LibreOffice's formulas and rich text are left out: xlwt
// keeps no results). Returns "" or what went wrong.
QString writeWithXlwt(const FxBook &book, const QString &path);
// Writes `book` as a flat OpenDocument spreadsheet (LibreOffice's input).
void writeFods(const FxBook &book, const QString &path);
bool haveSoffice();
// Converts every file to `format` ("xls" or "xlsx") in one LibreOffice run, into `outDir`
// (same base names). Returns "" or what went wrong.
QString convertWithSoffice(const QStringList &files, const QString &format, const QString &outDir);

} // namespace workbook::test
