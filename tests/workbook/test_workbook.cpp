// The workbook reader against files written by others: xlwt and LibreOffice make the
// fixtures at run time, FreeXL reads the same .xls files as a witness, and our own small
// writer builds the byte layouts and the damage a reader must survive.
#include "workbook.h"

#include "sheet.h"
#include "xmlscan.h"

#include "support/biffwriter.h"
#include "support/fixtures.h"
#include "support/xlsxwriter.h"

#include <freexl.h>

#include <QDate>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <tuple>

using namespace workbook;
using namespace workbook::test;

namespace {

// Opens the file anew for each call, so no state is carried between data rows. Row and column
// count from 1.
QString cell(const QString &path, int row, int col)
{
    auto wb = Workbook::open(path);
    wb->activateFirstSheet();
    return wb->cellText(row, col);
}

// A failed QVERIFY returns from this helper alone; the failure is recorded, but the calling test
// goes on. The file is closed when f goes out of scope, so the caller can open it at once.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The size is passed explicitly because the binary data holds zero bytes, at which a C string
// would end.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The cells every format of the LibreOffice source must give (row, column from 1).
FxBook libreOfficeBook()
{
    // FxCell counts from 0 while the reader and the expected values count from 1, so the cell
    // pushed as (3, 1) is B4 to the formulas and (4, 2) to cellText.
    FxSheet first{QStringLiteral("甲表"), {}};
    auto &c = first.cells;
    // Two empty rows first: the used range starts at row 3.
    c.push_back(text(2, 0, QStringLiteral("姓名")));
    c.push_back(text(2, 1, QStringLiteral("号码")));
    c.push_back(text(3, 0, QStringLiteral("张三")));
    c.push_back(number(3, 1, 13812345678));
    // Twice the number in B4: 13812345678 * 2 gives 27624691356, which the reader must take from
    // the result stored in the file.
    c.push_back({3, 2, FxCell::Formula, QStringLiteral("of:=[.B4]*2")});
    // The bars split this into plain, bold and plain runs; the reader must give the three joined,
    // without the bars.
    c.push_back({4, 0, FxCell::RichText, QStringLiteral("红色|加粗|文字")});
    c.push_back(text(4, 1, QStringLiteral("13900000000")));
    c.push_back({4, 2, FxCell::Formula, QStringLiteral("of:=CONCATENATE(\"a\";\"中\")")});
    c.push_back(number(5, 1, 1.5));
    c.push_back({5, 2, FxCell::Error, QStringLiteral("#DIV/0!")});
    c.push_back({6, 0, FxCell::Bool, QString(), 1});
    c.push_back({6, 1, FxCell::Date, QStringLiteral("2024-03-05")});
    c.push_back({6, 2, FxCell::Formula, QStringLiteral("of:=[.B4]>0")});
    // A formula whose result is the empty text. Unlike a formula without a stored result it must
    // read as "" and not fail.
    c.push_back({7, 0, FxCell::Formula, QStringLiteral("of:=\"\"")});
    // The sum is 0.30000000000000004 as a double; rounded to 15 digits it must read as 0.3.
    c.push_back(number(7, 1, 0.1 + 0.2));
    // The second sheet reaches row 901 and column 10, so reading it by mistake would show in the
    // used range as well as in the cells.
    FxSheet second{QStringLiteral("乙表"), {text(0, 0, QStringLiteral("不应读到")), number(900, 9, 1)}};
    return {first, second};
}

// The cell's text is `expected`; "!text" expects an error value whose message holds text.
void expectCell(Workbook &wb, int row, int col, const QString &expected)
{
    // The leading mark is cut off before the search: "!#DIV/0!" passes when the message contains
    // "#DIV/0!".
    if (expected.startsWith(QLatin1Char('!'))) {
        try {
            wb.cellText(row, col);
            QFAIL("an error value was turned into text");
        } catch (const Error &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(expected.mid(1)));
        }
    } else {
        QCOMPARE(wb.cellText(row, col), expected);
    }
}

// A cell's text, or "!" and the message of its error: for comparing two readings whole.
QString textOrError(Workbook &wb, int row, int col)
{
    // Folding the error into the text lets two readings be compared as lists, failures included.
    try {
        return wb.cellText(row, col);
    } catch (const Error &e) {
        return QLatin1Char('!') + QString::fromUtf8(e.what());
    }
}

// Every cell of the first sheet's used range (and a column beyond), or the error that
// stopped the reading, as one list.
QStringList readWhole(const QByteArray &package)
{
    // An Error from opening, from choosing the sheet or from the range stops before the first
    // entry, so the list then holds one item that starts with "!". Errors of single cells don't
    // stop the reading.
    QStringList out;
    try {
        auto wb = Workbook::openData(package, QStringLiteral("a.xlsx"));
        wb->activateFirstSheet();
        // The first entry is the first used row and the row count, for example "1+60", so a
        // differing range shows even where the cells agree.
        out << QStringLiteral("%1+%2").arg(wb->usedRangeFirstRow()).arg(wb->usedRangeRowCount());
        // Starts at row 1 and not at the first used row, so rows above the range are compared too.
        for (int r = 1; r <= wb->usedRangeLastRow(); ++r)
            for (int c = 1; c <= 4; ++c)
                out << textOrError(*wb, r, c);
    } catch (const Error &e) {
        out << QLatin1Char('!') + QString::fromUtf8(e.what());
    }
    return out;
}

} // namespace

// initTestCase fills one temporary directory, and the tests then open its files by name. Qt Test
// runs it first, and runs each _data function before its test, so even data functions may read
// these files. Tests that write use names of their own, such as own.xls or bad.xls, and leave the
// shared fixtures as they are.
class TestWorkbook : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Holds the first xlwt failure; once it is set, the later xlwt files aren't attempted.
    QString xlwtError_;
    // Empty when calc.xls and calc.xlsx exist; otherwise it holds the reason, which the
    // LibreOffice tests give when they skip.
    QString sofficeError_;

    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    // Builds basic, offset, empty, error and big .xls with xlwt, then calc in both formats with
    // LibreOffice. If it fails, Qt Test runs none of the tests, so none of them meets a missing
    // xlwt file.
    void initTestCase()
    {
        FxSheet basic{QStringLiteral("名单"), {}};
        auto &c = basic.cells;
        const QStringList header{QStringLiteral("姓名"), QStringLiteral("手机号码"), QStringLiteral("会员号")};
        for (int i = 0; i < 3; ++i)
            c.push_back(text(0, i, header[i]));
        c.push_back(text(1, 0, QStringLiteral("张三")));
        c.push_back(number(1, 1, 13812345678));
        c.push_back(text(1, 2, QStringLiteral("A001")));
        c.push_back(text(2, 0, QStringLiteral("李四")));
        c.push_back(text(2, 1, QStringLiteral("13900000000")));
        c.push_back(number(2, 2, 1001));
        c.push_back(number(3, 1, 1.5));
        c.push_back(number(3, 2, -42));
        c.push_back(text(4, 0, QStringLiteral("Wang Wu")));
        c.push_back(number(4, 1, 1e20));
        c.push_back(number(4, 2, 0.000015));
        // Row index 5 gets no cells, which makes row 6 an empty row inside the used range.
        c.push_back(text(6, 0, QStringLiteral("王五")));
        c.push_back({6, 1, FxCell::Bool, QString(), 1});
        c.push_back({6, 2, FxCell::Bool, QString(), 0});
        c.push_back(text(7, 0, QStringLiteral("long")));
        // A BIFF8 record holds at most 8224 bytes of data, so 9000 characters can't fit in one
        // even at one byte each. The text after it shows whether the reader found the long
        // string's end.
        c.push_back(text(7, 1, QString(9000, QLatin1Char('x'))));
        c.push_back(text(7, 2, QStringLiteral("末尾")));
        c.push_back({8, 0, FxCell::Date, QStringLiteral("2024-03-05")});
        c.push_back({8, 1, FxCell::Date, QStringLiteral("2024-03-05 14:30:15")});
        c.push_back({8, 2, FxCell::Blank});
        // Enough distinct texts that the shared strings run over several CONTINUE records.
        for (int r = 9; r < 400; ++r) {
            c.push_back(text(r, 0, QStringLiteral("会员%1号").arg(r)));
            c.push_back(text(r, 1, QStringLiteral("member-%1").arg(r)));
        }
        // This sheet ends at row 501 while the first ends at row 400, so a range taken from the
        // wrong sheet can be told apart.
        FxSheet second{QStringLiteral("第二页"), {text(0, 0, QStringLiteral("不应读到")), number(500, 5, 1)}};
        xlwtError_ = writeWithXlwt({basic, second}, path("basic.xls"));

        FxSheet offset{QStringLiteral("Sheet1"), {}};
        // Row indexes 3 to 7 give a used range of rows 4 to 8. Index 5 has no number, which leaves
        // a gap in the second column.
        for (int r = 3; r < 8; ++r) {
            offset.cells.push_back(text(r, 0, QStringLiteral("姓名%1").arg(r)));
            if (r != 5)
                offset.cells.push_back(number(r, 1, 13800000000.0 + r));
        }
        if (xlwtError_.isEmpty())
            xlwtError_ = writeWithXlwt({offset}, path("offset.xls"));
        // The first sheet has no cells and the second has one, so a reader that goes looking for
        // data would wrongly land on the second.
        if (xlwtError_.isEmpty())
            xlwtError_ = writeWithXlwt({{QStringLiteral("Sheet1"), {}}, {QStringLiteral("Sheet2"), {text(3, 3, QStringLiteral("x"))}}}, path("empty.xls"));
        FxSheet error{QStringLiteral("Sheet1"), {text(0, 0, QStringLiteral("甲")), number(0, 1, 13800000001),
                                                 text(1, 0, QStringLiteral("乙")), {1, 1, FxCell::Error, QStringLiteral("#DIV/0!")},
                                                 text(2, 0, QStringLiteral("丙")), {2, 1, FxCell::Error, QStringLiteral("#N/A")}}};
        if (xlwtError_.isEmpty())
            xlwtError_ = writeWithXlwt({error}, path("error.xls"));
        FxSheet big{QStringLiteral("Sheet1"), {}};
        // 65535 rows, one fewer than an .xls sheet can hold, so row 65536 is still a valid place
        // to ask for and must be empty.
        for (int r = 0; r < 65535; ++r) {
            big.cells.push_back(text(r, 0, QStringLiteral("会员%1").arg(r)));
            // The sum is made in double, since 13800000000 doesn't fit in a 32-bit int.
            big.cells.push_back(number(r, 1, 13800000000.0 + r));
        }
        if (xlwtError_.isEmpty())
            xlwtError_ = writeWithXlwt({big}, path("big.xls"));
        QVERIFY2(xlwtError_.isEmpty(), qPrintable(xlwtError_));

        // A missing soffice isn't a failure: the reason is noted and the tests that need it skip.
        // If it is installed but a conversion fails, the whole run fails.
        if (!haveSoffice()) {
            sofficeError_ = QStringLiteral("soffice is not installed");
            return;
        }
        writeFods(libreOfficeBook(), path("calc.fods"));
        // The results land beside the source as calc.xls and then calc.xlsx, the names the tests
        // open.
        sofficeError_ = convertWithSoffice({path("calc.fods")}, QStringLiteral("xls"), dir_.path());
        if (sofficeError_.isEmpty())
            sofficeError_ = convertWithSoffice({path("calc.fods")}, QStringLiteral("xlsx"), dir_.path());
        QVERIFY2(sofficeError_.isEmpty(), qPrintable(sofficeError_));
    }

    // Places count from 1, so the cell built at (r, c) is looked up at (r + 1, c + 1).
    void xlwtCells_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("expected");
        QTest::newRow("header") << 1 << 1 << QStringLiteral("姓名");
        QTest::newRow("Chinese wide string") << 2 << 1 << QStringLiteral("张三");
        QTest::newRow("mobile stored as number") << 2 << 2 << QStringLiteral("13812345678");
        QTest::newRow("mobile stored as text") << 3 << 2 << QStringLiteral("13900000000");
        QTest::newRow("whole number (RK)") << 3 << 3 << QStringLiteral("1001");
        QTest::newRow("empty cell") << 4 << 1 << QString();
        QTest::newRow("fraction") << 4 << 2 << QStringLiteral("1.5");
        QTest::newRow("negative") << 4 << 3 << QStringLiteral("-42");
        QTest::newRow("compressed string") << 5 << 1 << QStringLiteral("Wang Wu");
        // 1e20 needs more than 15 digits before the decimal point, so it is expected in exponent
        // form, while 0.000015 in the next row stays in plain decimals.
        QTest::newRow("large number") << 5 << 2 << QStringLiteral("1E20");
        QTest::newRow("small number") << 5 << 3 << QStringLiteral("0.000015");
        QTest::newRow("empty row") << 6 << 2 << QString();
        QTest::newRow("true") << 7 << 2 << QStringLiteral("True");
        QTest::newRow("false") << 7 << 3 << QStringLiteral("False");
        QTest::newRow("string over CONTINUE records") << 8 << 2 << QString(9000, QLatin1Char('x'));
        QTest::newRow("after the long string") << 8 << 3 << QStringLiteral("末尾");
        // Months, days and hours have no leading zeros, and the time is left out when the cell
        // holds a whole day.
        QTest::newRow("date") << 9 << 1 << QStringLiteral("2024/3/5");
        QTest::newRow("date and time") << 9 << 2 << QStringLiteral("2024/3/5 14:30:15");
        QTest::newRow("formatted blank") << 9 << 3 << QString();
        // Built at index 399, the last row of the sheet, so its text comes after nearly 800 other
        // shared strings.
        QTest::newRow("late shared string") << 400 << 1 << QStringLiteral("会员399号");
        QTest::newRow("below the used range") << 401 << 1 << QString();
        // This place holds the number 1 on the second sheet; an empty answer shows that the first
        // sheet was read.
        QTest::newRow("second sheet not read") << 501 << 6 << QString();
        // Column 256 is the last an .xls sheet can have, so an unused cell there is empty text,
        // while column 257 is an error.
        QTest::newRow("right of the cells") << 2 << 256 << QString();
    }
    void xlwtCells()
    {
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QString, expected);
        QCOMPARE(cell(path("basic.xls"), row, col), expected);
    }

    void usedRange_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("firstRow");
        QTest::addColumn<int>("rowCount");
        QTest::newRow("from row 1, second sheet longer") << "basic.xls" << 1 << 400;
        QTest::newRow("starts below row 1") << "offset.xls" << 4 << 5;
        // A sheet without cells counts as one row that starts at row 1, not as zero rows.
        QTest::newRow("empty first sheet") << "empty.xls" << 1 << 1;
        QTest::newRow("65,535 rows") << "big.xls" << 1 << 65535;
    }
    void usedRange()
    {
        QFETCH(QString, file);
        QFETCH(int, firstRow);
        QFETCH(int, rowCount);
        auto wb = Workbook::open(path(file));
        wb->activateFirstSheet();
        QCOMPARE(wb->usedRangeFirstRow(), firstRow);
        QCOMPARE(wb->usedRangeRowCount(), rowCount);
        // The last row is included: for offset.xls, 4 + 5 - 1 gives row 8.
        QCOMPARE(wb->usedRangeLastRow(), firstRow + rowCount - 1);
    }

    // Row 65535 was built from index 65534, hence the name ending in 65534 and the number
    // 13800000000 + 65534. The row after it has no cell and must give empty text, not an error.
    void bigSheetLastRow()
    {
        auto wb = Workbook::open(path("big.xls"));
        wb->activateFirstSheet();
        QCOMPARE(wb->cellText(65535, 1), QStringLiteral("会员65534"));
        QCOMPARE(wb->cellText(65535, 2), QStringLiteral("13800065534"));
        QCOMPARE(wb->cellText(65536, 2), QString());
    }

    // One Workbook serves all the reads here, so the error has to come from cellText for the cell
    // concerned and must not stop the sheet from opening.
    void errorValueFailsItsCellOnly()
    {
        auto wb = Workbook::open(path("error.xls"));
        wb->activateFirstSheet();
        QCOMPARE(wb->cellText(1, 2), QStringLiteral("13800000001"));
        QCOMPARE(wb->cellText(2, 1), QStringLiteral("乙"));
        // Both errors stand in column 2. The message has to contain the error's own name, so the
        // user can tell a division by zero from a missing value.
        for (auto [row, name] : {std::pair{2, "#DIV/0!"}, std::pair{3, "#N/A"}}) {
            try {
                wb->cellText(row, 2);
                QFAIL("an error value was turned into text");
            } catch (const Error &e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String(name)), e.what());
            }
        }
    }

    // xlwt stores formulas without their results: each such cell fails, naming itself and
    // telling to save the file in a spreadsheet program first; the other cells read.
    void formulasWithoutResults()
    {
        // Four formulas in A2, A3, C4 and A5, with a plain number in B1 to show that ordinary
        // cells are still read. The last formula would compute to empty text, yet without a stored
        // result it must fail like the others and not pass for an empty cell.
        const FxSheet sheet{QStringLiteral("Sheet1"),
                            {number(0, 1, 13800000001), {1, 0, FxCell::XlwtFormula, QStringLiteral("\"139\"&\"00001111\"")},
                             {2, 0, FxCell::XlwtFormula, QStringLiteral("13800000000+7")}, {3, 2, FxCell::XlwtFormula, QStringLiteral("1/0")},
                             {4, 0, FxCell::XlwtFormula, QStringLiteral("\"\"")}}};
        const QString err = writeWithXlwt({sheet}, path("formulas.xls"));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        auto wb = Workbook::open(path("formulas.xls"));
        wb->activateFirstSheet();
        QCOMPARE(wb->cellText(1, 2), QStringLiteral("13800000001"));
        // Each entry gives row and column from 1 and the same place as a spreadsheet names it: row
        // 4, column 3 is C4.
        for (auto [row, col, name] : {std::tuple{2, 1, "A2"}, std::tuple{3, 1, "A3"}, std::tuple{4, 3, "C4"}, std::tuple{5, 1, "A5"}}) {
            try {
                wb->cellText(row, col);
                QFAIL(qPrintable(QStringLiteral("%1 was read").arg(QLatin1String(name))));
            } catch (const Error &e) {
                const QString message = QString::fromUtf8(e.what());
                // The message must hold both the cell's name and the word for saving, which is the
                // step that gives the file its results.
                QVERIFY2(message.contains(QLatin1String(name)) && message.contains(QStringLiteral("保存")), e.what());
            }
        }
    }

    // basic.xls has a cell in A1, so a reader that clamped these places into the sheet would
    // return text where an Error is due.
    void columnsOutsideTheSheet_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::newRow("column 0") << 1 << 0;
        QTest::newRow("column 257 of an .xls") << 1 << 257;
        QTest::newRow("row 0") << 0 << 1;
        QTest::newRow("negative column") << 1 << -3;
    }
    void columnsOutsideTheSheet()
    {
        QFETCH(int, row);
        QFETCH(int, col);
        auto wb = Workbook::open(path("basic.xls"));
        wb->activateFirstSheet();
        QVERIFY_THROWS_EXCEPTION(Error, wb->cellText(row, col));
    }

    void libreOffice_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("expected");  // "!" + a piece of the message: fails
        // The same expectations hold for both formats, since both files were converted from one
        // source.
        for (const char *f : {"calc.xls", "calc.xlsx"}) {
            // Adds the data row with its file name already set and returns it, so each use streams
            // just the row, the column and the expected text.
            auto row = [f](const char *what) -> QTestData & { return QTest::addRow("%s: %s", f, what) << QString::fromLatin1(f); };
            row("above the used range") << 1 << 1 << QString();
            row("heading") << 3 << 1 << QStringLiteral("姓名");
            row("number") << 4 << 2 << QStringLiteral("13812345678");
            // Needs the number LibreOffice stored with the formula in C4, which doubles B4.
            row("formula, cached number") << 4 << 3 << QStringLiteral("27624691356");
            row("rich text") << 5 << 1 << QStringLiteral("红色加粗文字");
            row("number as text") << 5 << 2 << QStringLiteral("13900000000");
            row("formula, cached text") << 5 << 3 << QStringLiteral("a中");
            // Row 6 has cells in columns 2 and 3 but none in column 1, so this is a gap inside the
            // used range.
            row("empty") << 6 << 1 << QString();
            row("fraction") << 6 << 2 << QStringLiteral("1.5");
            row("formula, cached error") << 6 << 3 << QStringLiteral("!#DIV/0!");
            row("formula, cached boolean") << 7 << 1 << QStringLiteral("True");
            row("date") << 7 << 2 << QStringLiteral("2024/3/5");
            row("comparison") << 7 << 3 << QStringLiteral("True");
            row("formula, empty text") << 8 << 1 << QString();
            row("15 significant digits") << 8 << 2 << QStringLiteral("0.3");
            // The second sheet has a number at this place.
            row("second sheet not read") << 901 << 10 << QString();
        }
    }
    void libreOffice()
    {
        if (!sofficeError_.isEmpty())
            QSKIP(qPrintable(sofficeError_));
        QFETCH(QString, file);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QString, expected);
        auto wb = Workbook::open(path(file));
        wb->activateFirstSheet();
        // Two empty rows come before the first cell, so the range must begin at 3. The last row
        // built has index 7, which is row 8.
        QCOMPARE(wb->usedRangeFirstRow(), 3);
        QCOMPARE(wb->usedRangeLastRow(), 8);
        expectCell(*wb, row, col, expected);
    }

    // Every cell FreeXL reads (it reads no formula results) gives the same text here.
    void freexlWitness_data()
    {
        QTest::addColumn<QString>("file");
        // Each row names one file whose cells are compared in a single test run.
        for (const char *f : {"basic.xls", "offset.xls", "empty.xls", "error.xls", "big.xls", "calc.xls"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    // Walks the whole first sheet with both readers. FreeXL's value type decides how the two
    // results are compared, since the readers write numbers and dates differently.
    void freexlWitness()
    {
        QFETCH(QString, file);
        // The other files come from xlwt, so only this one depends on LibreOffice.
        if (file == QLatin1String("calc.xls") && !sofficeError_.isEmpty())
            QSKIP(qPrintable(sofficeError_));
        const void *h = nullptr;
        QCOMPARE(freexl_open(QFile::encodeName(path(file)).constData(), &h), FREEXL_OK);
        QCOMPARE(freexl_select_active_worksheet(h, 0), FREEXL_OK);
        unsigned int rows = 0;
        unsigned short cols = 0;
        QCOMPARE(freexl_worksheet_dimensions(h, &rows, &cols), FREEXL_OK);
        auto wb = Workbook::open(path(file));
        wb->activateFirstSheet();
        int compared = 0;
        for (unsigned r = 0; r < rows; ++r) {
            for (unsigned c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                QCOMPARE(freexl_get_cell_value(h, r, c, &v), FREEXL_OK);
                // Cells for which FreeXL gives nothing have nothing to be compared with, and they
                // don't count as compared.
                if (v.type == FREEXL_CELL_NULL)
                    continue;
                ++compared;
                QString ours;
                bool failed = false;
                try {
                    // FreeXL counts rows and columns from 0, the reader from 1.
                    ours = wb->cellText(int(r) + 1, int(c) + 1);
                } catch (const Error &) {
                    failed = true;
                }
                const QByteArray where = QStringLiteral("%1 R%2C%3").arg(file).arg(r + 1).arg(c + 1).toUtf8();
                switch (v.type) {
                case FREEXL_CELL_INT:
                    // FreeXL reads booleans as 0/1 and every error value as 1.
                    QVERIFY2(ours == QString::number(v.value.int_value) || (v.value.int_value == 1 && (ours == QLatin1String("True") || failed))
                                 || (v.value.int_value == 0 && ours == QLatin1String("False")),
                             where);
                    break;
                case FREEXL_CELL_DOUBLE:
                    // A space or a comma would mean the number had been written as a date with a
                    // time or with grouped thousands.
                    QVERIFY2(!failed && !ours.contains(QLatin1Char(' ')) && !ours.contains(QLatin1Char(',')), where);
                    // The comparison has a relative tolerance because the reader's text is rounded
                    // to 15 significant digits and may not give back the very same double.
                    QVERIFY2(qFuzzyCompare(ours.toDouble(), v.value.double_value), where);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    QVERIFY2(ours == QString::fromUtf8(v.value.text_value), where);
                    break;
                case FREEXL_CELL_DATE:
                    // Compared as dates because the texts differ: 2024/3/5 here against 2024-03-05
                    // from FreeXL.
                    QVERIFY2(QDate::fromString(ours, QStringLiteral("yyyy/M/d")) == QDate::fromString(QString::fromLatin1(v.value.text_value), Qt::ISODate), where);
                    break;
                case FREEXL_CELL_DATETIME:
                    QVERIFY2(QDateTime::fromString(ours, QStringLiteral("yyyy/M/d H:mm:ss"))
                                 == QDateTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                             where);
                    break;
                default:
                    // What is left is a time of day. The reader puts a date before it and drops a
                    // leading zero from the hour, so a witness text of 06:00:00 is cut to 6:00:00
                    // and looked for at the end.
                    QVERIFY2(ours.endsWith(QString::fromLatin1(v.value.text_value).remove(QRegularExpression(QStringLiteral("^0")))), where);
                    break;
                }
            }
        }
        freexl_close(h);
        // Guards against a pass in which no cell was compared; only the file with an empty first
        // sheet may end with none.
        QVERIFY(compared > 0 || file == QLatin1String("empty.xls"));
    }

    // The contents are bytes, not text, so the reader has to find the encoding by itself.
    void csv_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("row2");  // cells 1..3 of row 2
        const QString name = QStringLiteral("张三");
        QStringDecoder();
        QStringEncoder gbk("GBK");
        // The trailing comma makes an empty third field. The next row's file has just two fields,
        // and its missing third cell must read as empty too.
        QTest::newRow("UTF-8") << QStringLiteral("姓名,电话\n张三,13812345678,\n").toUtf8() << QStringList{name, QStringLiteral("13812345678"), QString()};
        QTest::newRow("UTF-8 with BOM, CRLF") << QByteArray("\xEF\xBB\xBF") + QStringLiteral("姓名,电话\r\n张三,13812345678\r\n").toUtf8()
                                            << QStringList{name, QStringLiteral("13812345678"), QString()};
        // The leading zero of 0138 must survive, since a CSV field is taken as text and not as a
        // number.
        QTest::newRow("GBK") << QByteArray(gbk.encode(QStringLiteral("姓名,电话\n张三,0138,尾\n"))) << QStringList{name, QStringLiteral("0138"), QStringLiteral("尾")};
        // Within quotes a comma and a line break belong to the field and a doubled quote stands
        // for one. The file has three lines but must count as two rows.
        QTest::newRow("quotes") << QByteArray("a\n\"x,\"\"y\"\"\",\"two\nlines\",3") << QStringList{QStringLiteral("x,\"y\""), QStringLiteral("two\nlines"), QStringLiteral("3")};
    }
    void csv()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, row2);
        writeBytes(path("t.csv"), content);
        auto wb = Workbook::open(path("t.csv"));
        QCOMPARE(wb->format(), Workbook::Format::Csv);
        wb->activateFirstSheet();
        QCOMPARE(wb->usedRangeFirstRow(), 1);
        // A line end after the last record must not add a third, empty row; the quoted sample has
        // no such line end and gives two rows as well.
        QCOMPARE(wb->usedRangeRowCount(), 2);
        for (int c = 0; c < 3; ++c)
            QCOMPARE(wb->cellText(2, c + 1), row2[c]);
    }

    // Layouts that the writers above do not produce, built byte by byte.
    void ownLayouts()
    {
        // A shared string whose compressed characters go on, as UTF-16, in a CONTINUE record
        // (which restates the width in its first byte); then a rich string with runs and a
        // phonetic block, split inside its characters.
        std::string sst = le32(2) + le32(2) + le16(6) + char(0) + "abc";
        // The leading 1 marks the rest as 16-bit characters. The string was announced with 6:
        // three came as single bytes before the cut, and these are the other three.
        std::string cont = std::string(1, char(1)) + le16(u'中') + le16(u'文') + le16(u'字');
        // Flags 0x0C announce formatting runs (0x08) and a phonetic block (0x04), so a run count
        // of 1 and a block size of 4 come before the characters. One 4-byte run and 4 phonetic
        // bytes follow "rt", and the reader must step over them.
        std::string rich = le16(2) + char(0x0C) + le16(1) + le32(4) + "rt" + le32(0x00010000) + le32(0xDEADBEEF);
        // These cells hold just an index into the shared strings, 0 for the first row and 1 for
        // the second.
        std::string sheet = record(0x00FD, cellHead(0, 0) + le32(0)) + record(0x00FD, cellHead(1, 0) + le32(1));
        // In an RK value bit 1 means a 30-bit integer and bit 0 means divide by 100, so 12345 with
        // both bits set reads as 123.45.
        sheet += record(0x027E, cellHead(2, 0) + le32((12345u << 2) | 2 | 1));  // RK: 123.45
        // One record for two cells: row 3, first column 0, a format and an RK value for each, and
        // the last column 1. The first value is the integer 7. The second has its low two bits
        // clear, so it is the top half of a double, and 0x3FF00000 is that of 1.0.
        sheet += record(0x00BD, le16(3) + le16(0) + le16(15) + le32((7u << 2) | 2) + le16(15) + le32(0x3FF00000) + le16(1));  // MULRK 7, 1.0
        // Format index 16 is the date format that biff8Stream adds after its sixteen plain ones.
        // The .5 is half a day, hence the 12:00:00 expected below.
        sheet += record(0x0203, cellHead(4, 0, 16) + f64(45356.5));  // NUMBER in the date format
        // A formula with a text result in the STRING record that follows, split once more.
        sheet += record(0x0006, cellHead(5, 0) + std::string(1, '\0') + std::string(5, '\0') + le16(0xFFFF) + le16(0) + le32(0) + le16(0));
        // The record announces 4 characters, gives "ab" in single bytes and goes on in the
        // CONTINUE record with two 16-bit ones, after a byte that restates the width.
        sheet += record(0x0207, le16(4) + char(0) + "ab") + record(0x003C, std::string(1, char(1)) + le16(u'公') + le16(u'式'));
        // In a BOOLERR record the last byte tells the kind: 0 for a truth value, 1 for an error
        // code. This cell and the next differ in that byte as well as in the value.
        sheet += record(0x0205, cellHead(6, 0) + char(1) + char(0));      // TRUE
        sheet += record(0x0205, cellHead(6, 1) + char(0x2A) + char(1));   // #N/A
        // The rich string's first 10 bytes are its 9 bytes of header and the "r", so the cut falls
        // between its two characters and the next record opens with a width byte of 0. The second
        // sheet has a 9 in A1, where the first has text.
        const std::string stream = biff8Stream({sheet, record(0x0203, cellHead(0, 0) + f64(9))},
                                               record(0x00FC, sst) + record(0x003C, cont + rich.substr(0, 10))
                                                   + record(0x003C, std::string(1, '\0') + rich.substr(10)));
        writeBytes(path("own.xls"), bytes(xlsFile(stream)));
        auto wb = Workbook::open(path("own.xls"));
        wb->activateFirstSheet();
        QCOMPARE(wb->cellText(1, 1), QStringLiteral("abc中文字"));
        QCOMPARE(wb->cellText(2, 1), QStringLiteral("rt"));
        QCOMPARE(wb->cellText(3, 1), QStringLiteral("123.45"));
        QCOMPARE(wb->cellText(4, 1), QStringLiteral("7"));
        QCOMPARE(wb->cellText(4, 2), QStringLiteral("1"));
        QCOMPARE(wb->cellText(5, 1), QStringLiteral("2024/3/5 12:00:00"));
        QCOMPARE(wb->cellText(6, 1), QStringLiteral("ab公式"));
        QCOMPARE(wb->cellText(7, 1), QStringLiteral("True"));
        QVERIFY_THROWS_EXCEPTION(Error, wb->cellText(7, 2));
        // Cells were written in row indexes 0 to 6.
        QCOMPARE(wb->usedRangeRowCount(), 7);

        // BIFF5: stream "Book", 8-bit strings in the workbook's code page (936: GBK).
        QStringEncoder gbk("GBK");
        // GBK takes two bytes for each of these characters, so the name is 4 bytes long, and the
        // length written in the record counts bytes.
        const QByteArray name = gbk.encode(QStringLiteral("张三"));
        const std::string label = record(0x0204, cellHead(0, 0) + le16(uint16_t(name.size())) + name.toStdString());
        // The code page record goes into the globals, ahead of the sheets, because without it the
        // label's bytes can't be told from another 8-bit encoding. Version 0x0500 also makes
        // biff8Stream write the sheet names in the older form.
        const std::string biff5 = biff8Stream({label}, {}, record(0x0042, le16(936)), 0x0500);
        writeBytes(path("biff5.xls"), bytes(xlsFile(biff5, u"Book")));
        QCOMPARE(cell(path("biff5.xls"), 1, 1), QStringLiteral("张三"));
    }

    // .xlsx layouts of our own: the scanner's entities, CDATA, comments, prefixes and
    // escapes, rows and cells without references, a chart sheet before the worksheet.
    void ownXlsx_data()
    {
        QTest::addColumn<QByteArray>("sheetData");
        QTest::addColumn<QByteArray>("workbookExtra");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("expected");  // "!": an error value
        // Puts the arguments in column order; the workbook part's extra XML is empty unless a row
        // needs it.
        auto row = [](const char *name, const char *data, int r, int c, const QString &e, const char *wb = "") {
            QTest::newRow(name) << QByteArray(data) << QByteArray(wb) << r << c << e;
        };
        row("entities and references", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a&amp;b&lt;&#x4E2D;&#25991;&quot;</t></is></c></row>", 1, 1,
            QStringLiteral("a&b<中文\""));
        // The row inside the comment must not be read, and the "<" inside the CDATA section must
        // not start a tag.
        row("CDATA and a comment", "<!-- <row r=\"9\"><c><v>1</v></c></row> --><row r=\"1\"><c r=\"A1\" t=\"str\"><f>X</f><v><![CDATA[x<y]]></v></c></row>", 1, 1,
            QStringLiteral("x<y"));
        // Shared string 1 is a_x000D_b, in which _x000D_ stands for a carriage return.
        row("escaped control character", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>", 1, 1, QStringLiteral("a\rb"));
        // Shared string 2 has two runs, which are joined, and a phonetic guide "hong", which isn't
        // part of the text.
        row("phonetic run left out", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>", 1, 1, QStringLiteral("红字"));
        // Without an r attribute a cell stands right of the one before it and a row stands below
        // the one before it.
        row("no references: second cell", "<row><c><v>1</v></c><c><v>13800000000</v></c></row><row><c><v>3</v></c></row>", 1, 2,
            QStringLiteral("13800000000"));
        row("no references: next row", "<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>", 2, 1, QStringLiteral("3"));
        row("prefixed names", "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c></x:row>", 1, 1, QStringLiteral("共享"));
        // Style 1 uses number format 22, a built-in date and time format. The fraction .75 is
        // three quarters of a day, 18:00:00.
        row("date style", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45356.75</v></c></row>", 1, 1, QStringLiteral("2024/3/5 18:00:00"));
        row("a time of day alone", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0.5</v></c></row>", 1, 1, QStringLiteral("1899/12/30 12:00:00"));
        // Excel's calendar counts a 29 February 1900 that never was, as day 60. Days before it
        // therefore lie one further from 1899/12/30 than plain addition gives: 1 is 1900/1/1
        // although 1899/12/30 plus one day is 1899/12/31, while 61 in the next row needs no such
        // step.
        row("1 January 1900", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1.25</v></c></row>", 1, 1, QStringLiteral("1900/1/1 6:00:00"));
        row("1 March 1900", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>61</v></c></row>", 1, 1, QStringLiteral("1900/3/1"));
        // With date1904 set, day 0 is 1 January 1904, so the reader must take the setting from the
        // workbook part before it writes dates.
        row("1904 dates", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row>", 1, 1, QStringLiteral("1904/1/1"),
            "<workbookPr date1904=\"1\"/>");
        row("false", "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>0</v></c></row>", 1, 1, QStringLiteral("False"));
        row("error value", "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#VALUE!</v></c></row>", 1, 1, QStringLiteral("!#VALUE!"));
        row("a formatted blank", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\" s=\"1\"/></row>", 1, 3, QString());
        row("self-closing cells, then a value", "<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"><v>1.5</v></c></row>", 2, 2, QStringLiteral("1.5"));
        // A row's tag is read only as far as its number: what follows must still end it right.
        row("row style before the number", "<row s=\"1\" r=\"5\"><c><v>7</v></c></row>", 5, 1, QStringLiteral("7"));
        // A ">" inside quotes doesn't end the tag, and "/>" inside single quotes doesn't make the
        // row empty. Taking either for the end would lose the cell.
        row("'>' and '/>' in a later value", "<row r=\"3\" x=\"a>b\" y='/>'><c r=\"A3\"><v>8</v></c></row>", 3, 1, QStringLiteral("8"));
        // Cells: the plainest tags and values are read at once, all others the long way.
        row("type before style", "<row r=\"1\"><c r=\"A1\" t=\"s\" s=\"1\"><v>0</v></c></row>", 1, 1, QStringLiteral("共享"));
        row("another attribute", "<row r=\"1\"><c r=\"A1\" s=\"0\" t=\"n\" cm=\"1\"><v>12</v></c></row>", 1, 1, QStringLiteral("12"));
        row("spaces around a value", "<row r=\"1\"><c r=\"A1\"><v> 12 </v></c></row>", 1, 1, QStringLiteral("12"));
        row("leading zeros", "<row r=\"1\"><c r=\"A1\" t=\"n\"><v>007</v></c></row>", 1, 1, QStringLiteral("7"));
        // Sixteen digits are one more than the text keeps, so the value is rounded to 15 and goes
        // into exponent form.
        row("sixteen digits", "<row r=\"1\"><c r=\"A1\"><v>1234567890123456</v></c></row>", 1, 1, QStringLiteral("1.23456789012346E15"));
        row("an entity in a value", "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a&amp;b</v></c></row>", 1, 1, QStringLiteral("a&b"));
        // The empty row still takes number 3, so the row after it, which has no number, is row 4.
        row("empty self-closing row", "<row r=\"3\" ht=\"1\"/><row><c><v>9</v></c></row>", 4, 1, QStringLiteral("9"));
        // Formulas a writer stored without their results fail, naming the cell; never "".
        row("a formula without a value", "<row r=\"2\"><c r=\"B2\"><f>13800000000+7</f></c></row>", 2, 2, QStringLiteral("!B2"));
        // Column 28 is AB, since 26 columns have one letter; the message must name a two-letter
        // column rightly.
        row("a text formula without a value", "<row r=\"3\"><c r=\"AB3\" t=\"str\"><f>\"139\"&amp;\"0\"</f></c></row>", 3, 28,
            QStringLiteral("!AB3"));
        // An empty value can't be a number, so the formula has no result. The next row has the
        // same empty value with type str, where the empty text is itself the result.
        row("a number formula's empty value", "<row r=\"1\"><c r=\"A1\"><f>1/0</f><v></v></c></row>", 1, 1, QStringLiteral("!A1"));
        row("a text formula's empty result", "<row r=\"1\"><c r=\"A1\" t=\"str\"><f>\"\"</f><v></v></c></row>", 1, 1, QString());
    }
    void ownXlsx()
    {
        QFETCH(QByteArray, sheetData);
        QFETCH(QByteArray, workbookExtra);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(QString, expected);
        // The package's first sheet is a chart sheet, so choosing the first sheet must pass over
        // it to reach this data. The shared strings are numbered 0 to 2 in the order given here,
        // and the two cell formats are 0 for plain and 1 for dates.
        const QByteArray package = zipPackage(xlsxParts(
            "<worksheet xmlns:x=\"urn:x\"><sheetData>" + sheetData + "</sheetData></worksheet>",
            "<sst><si><t>共享</t></si><si><t>a_x000D_b</t></si><si><r><rPr><b/><sz val=\"10\"/></rPr><t>红</t></r><r><t>字</t></r>"
            "<rPh sb=\"0\" eb=\"1\"><t>hong</t></rPh></si></sst>",
            "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>", workbookExtra));
        writeBytes(path("own.xlsx"), package);
        auto wb = Workbook::open(path("own.xlsx"));
        QCOMPARE(wb->format(), Workbook::Format::Xlsx);
        wb->activateFirstSheet();
        expectCell(*wb, row, col, expected);
    }

    // Damaged, hostile and foreign files: a clear Error, never a crash or a hang.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");  // a piece of the message
        QFile basic(path("basic.xls"));
        QVERIFY(basic.open(QIODevice::ReadOnly));
        const QByteArray xls = basic.readAll();
        const QString damaged = QStringLiteral("损坏");
        // The cuts leave the signature alone, a header one byte short of its 512, the header with
        // some sectors, half the file, and the file without its last 600 bytes.
        for (qsizetype cut : {qsizetype(8), qsizetype(511), qsizetype(4096), xls.size() / 2, xls.size() - 600})
            QTest::addRow("cut at %lld", qlonglong(cut)) << xls.left(cut) << damaged;

        // A sound file that is damaged in one place at a time below. compoundFile lays it out as a
        // 512-byte header, one allocation table sector, 8 stream sectors and one directory sector,
        // and the offsets used here rest on that.
        const std::string good = xlsFile(biff8Stream({record(0x0203, cellHead(0, 0) + f64(1))}));
        std::string loop = good;  // the stream's first sector (2) points back to itself
        // The allocation table follows the header and has 4 bytes for each sector, so entry 2 is
        // at 512 + 8. It now names sector 2 as its own successor, and a reader that follows the
        // chain without a limit would never end.
        std::memcpy(&loop[512 + 2 * 4], le32(2).data(), 4);
        QTest::newRow("sector chain loops") << bytes(loop) << damaged;
        std::string tooBig = good;  // the stream's size far past the file's end
        // The directory is the last sector. Its entries take 128 bytes each: the root comes first
        // and the stream second, with the stream's size 0x78 bytes into its entry.
        const size_t dir = good.size() - 512;
        std::memcpy(&tooBig[dir + 128 + 0x78], le32(0x7FFFFFF0).data(), 4);
        QTest::newRow("stream size past the end") << bytes(tooBig) << damaged;
        std::string badSector = good;  // the directory's first sector far past the file
        // Header offset 0x30 holds the number of the directory's first sector.
        std::memcpy(&badSector[0x30], le32(0x00FFFFFF).data(), 4);
        QTest::newRow("directory past the end") << bytes(badSector) << damaged;
        std::string fat = good;
        // Header offset 0x2C holds the number of allocation table sectors. A reader that reserved
        // memory for this many before checking it against the file's size would ask for a huge
        // block.
        std::memcpy(&fat[0x2C], le32(0x7FFFFFFF).data(), 4);
        QTest::newRow("allocation table larger than the file") << bytes(fat) << damaged;
        std::string badOffset = xlsFile(biff8Stream({record(0x0203, cellHead(0, 0) + f64(1))}));
        QTest::newRow("garbage after the signature") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(2000, '\x5A') << damaged;

        // A FILEPASS record among the globals marks the workbook as encrypted. The workbook has no
        // sheets, so the password has to be noticed before their absence is.
        const std::string filepass = record(0x002F, le16(1) + std::string(52, '\0'));
        QTest::newRow("password-protected .xls") << bytes(xlsFile(biff8Stream({}, {}, filepass))) << QStringLiteral("密码");
        // An encrypted .xlsx isn't a zip package but a compound file with these two streams, so it
        // must be known by their names.
        QTest::newRow("encrypted .xlsx") << bytes(compoundFile({{u"EncryptionInfo", "x"}, {u"EncryptedPackage", "y"}})) << QStringLiteral("密码");
        QTest::newRow("compound file without a workbook") << bytes(compoundFile({{u"WordDocument", "x"}})) << QStringLiteral("不是");
        QTest::newRow("text file") << QByteArray("just some text\n") << QStringLiteral("不是");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("不是");
        // Just the 22-byte end record of an empty zip. The expected message is empty, which any
        // message contains, so this row asks for an Error and nothing about its wording.
        QTest::newRow("zip without a workbook") << QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0') << QString();
        // A bare BIFF4 stream without the compound file around it. The length is given because the
        // bytes include zeros.
        QTest::newRow("BIFF4") << QByteArray("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10) << QStringLiteral("5.0");
        QTest::newRow("old BIFF version in the container") << bytes(xlsFile(biff8Stream({}, {}, {}, 0x0400))) << QStringLiteral("版本");
    }
    // Opening and choosing the sheet both stand in the try, since some damage shows up only when
    // the stream is followed. Any exception other than Error isn't caught here and so fails the
    // test.
    void refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        writeBytes(path("bad.xls"), content);
        try {
            auto wb = Workbook::open(path("bad.xls"));
            wb->activateFirstSheet();
            QFAIL("a damaged file was read");
        } catch (const Error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
        }
    }

    void refusedXlsx()
    {
        if (!sofficeError_.isEmpty())
            QSKIP(qPrintable(sofficeError_));
        QFile f(path("calc.xlsx"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xlsx = f.readAll();
        // A zip's directory stands at its end, with a closing record of at least 22 bytes, so even
        // the longest of these pieces, short by 30 bytes, has lost it.
        for (qsizetype cut : {qsizetype(30), xlsx.size() / 3, xlsx.size() / 2, xlsx.size() - 30}) {
            QByteArray damaged = xlsx.left(cut);
            writeBytes(path("bad.xlsx"), damaged);
            // The cells are read inside the lambda as well, so an Error counts whether it comes
            // from opening, from choosing the sheet or from a cell.
            QVERIFY_THROWS_EXCEPTION(Error, [&] {
                auto wb = Workbook::open(path("bad.xlsx"));
                wb->activateFirstSheet();
                for (int r = 1; r <= 8; ++r)
                    wb->cellText(r, 1);
            }());
        }
    }

    // The number text's shortcuts (whole numbers, the shortest digits when there are at most
    // 15 of them) against printf's rounding to 15 digits: chosen values, then a sweep over
    // bit patterns of every exponent.
    void numberTextShortcuts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");  // "" when only the agreement is checked
        // Values near the edges of the shortcuts: 15 and 16 digit whole numbers, a whole number
        // just past 2^52, fractions that round at the last digit, and the smallest and largest
        // doubles. Their expected text stays empty, so just the agreement with printf is checked.
        const double chosen[][1] = {{13800000000.0}, {999999999999999.0}, {1e15}, {123456789012345678.0}, {-4503599627370497.0},
                                    {0.30000000000000004}, {1.0 / 3}, {2.0 / 3}, {2.675}, {1.005}, {112589990684262.5},
                                    {999999999999999.9}, {9.9999999999999995e-6}, {5e-324}, {1.7976931348623157e308}, {0.00001234}};
        QTest::newRow("1.5") << 1.5 << QStringLiteral("1.5");
        QTest::newRow("0.1") << 0.1 << QStringLiteral("0.1");
        QTest::newRow("1e-7") << 1e-7 << QStringLiteral("1E-7");
        QTest::newRow("1.5e-7") << 1.5e-7 << QStringLiteral("1.5E-7");
        QTest::newRow("1e21") << 1e21 << QStringLiteral("1E21");
        QTest::newRow("-2.5") << -2.5 << QStringLiteral("-2.5");
        // The sign of a negative zero must not show in the text.
        QTest::newRow("-0") << -0.0 << QStringLiteral("0");
        // 1e-5 is written out in decimals while 1e-7 above takes an exponent.
        QTest::newRow("1e-5") << 1e-5 << QStringLiteral("0.00001");
        QTest::newRow("15 digits") << 123456789012345.0 << QStringLiteral("123456789012345");
        QTest::newRow("17 digits") << 12345678901234567.0 << QStringLiteral("1.23456789012346E16");
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << QStringLiteral("0.3");
        // The row names have 17 digits, so neighbours such as 999999999999999 and
        // 999999999999999.9 get different names.
        for (const auto &v : chosen)
            QTest::newRow(qPrintable(QString::number(v[0], 'g', 17))) << v[0] << QString();
    }
    // The agreement is checked for every row, the exact text just where one is given; agreement
    // alone couldn't show an error shared by both functions.
    void numberTextShortcuts()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(numberText(value), numberTextByPrintf(value));
        if (!expected.isEmpty())
            QCOMPARE(numberText(value), expected);
    }
    void numberTextSweep()
    {
        // A fixed starting value makes each run try the same numbers, so a failure can be
        // repeated. The multiplication wraps modulo 2^64, which is defined for unsigned integers.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 200000; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            double v;
            // One turn in four takes the bits as they are, with any exponent. The others keep sign
            // and fraction but get an exponent from 1023 - 35 to 1023 + 34, which puts the size
            // between 2^-35 and 2^35, nearer to what cells hold.
            const uint64_t bits = i % 4 == 0 ? x : (x & 0x800FFFFFFFFFFFFFull) | (uint64_t(1023 + int(x >> 52) % 70 - 35) << 52);
            std::memcpy(&v, &bits, 8);
            // Rounded to six decimals, for example 13.123456789 to 13.123457, so that the shortest
            // digits are often few enough for the shortcut.
            if (i % 4 == 1)
                v = std::round(v * 1e6) / 1e6;  // few digits, as cells hold
            // A plain comparison comes first, so the message is built only for a value that
            // differs and not 200000 times.
            if (numberText(v) != numberTextByPrintf(v))
                QFAIL(qPrintable(QStringLiteral("%1: %2 / %3").arg(QString::number(v, 'g', 17), numberText(v), numberTextByPrintf(v))));
        }
    }

    // Shared texts go from UTF-8 straight into the sheet's block of text: the same characters
    // as Qt's decoding gives, damaged sequences included, plain and as rich-text runs.
    void sharedTextsDecodeAsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("next");  // the rich text's second run
        // The literal is split because a hex escape takes in as many hex digits as follow, and
        // would swallow the "ab".
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF" "ab") << QByteArray("z");
        // Only a mark at the very start is dropped in decoding; inside the text it stays as a
        // character.
        QTest::newRow("mark inside") << QByteArray("a\xEF\xBB\xBF" "b") << QByteArray("z");
        // The first two of the three bytes of a Chinese character. In the plain string the text
        // ends there, and what replaces the torn sequence must match Qt's choice.
        QTest::newRow("cut at the end") << QByteArray("a\xE4\xB8") << QByteArray("z");
        QTest::newRow("lone continuation") << QByteArray("\x80x") << QByteArray("z");
        QTest::newRow("overlong") << QByteArray("\xC0\xAFy") << QByteArray("z");
        // These bytes would encode U+D800, half of a surrogate pair, which isn't valid in UTF-8.
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80z") << QByteArray("z");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray("z");
        // A character beyond U+FFFF, which takes two UTF-16 units, so the text's length differs
        // from its count of characters.
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80\xE4\xB8\xAD") << QByteArray("z");
        QTest::newRow("two and three bytes") << QByteArray("\xC3\xA9\xE4\xBC\x9A\xE5\x91\x98 7") << QByteArray("z");
        QTest::newRow("noncharacters") << QByteArray("\xEF\xBF\xBE\xEF\xB7\x90\xEF\xBF\xBD") << QByteArray("z");
        QTest::newRow("escape") << QByteArray("a_x000D_b") << QByteArray("z");
        // The escape begins in one run and ends in the next. It has to be replaced in the joined
        // text, and running the replacement on each run alone would miss it.
        QTest::newRow("escape across runs") << QByteArray("a_") << QByteArray("x000D_z");
        // The byte AD completes the character that the first run leaves unfinished, so the runs'
        // bytes must be joined before they are decoded.
        QTest::newRow("sequence across runs") << QByteArray("a\xE4\xB8") << QByteArray("\xADz");
        // The first run is empty, so the mark stands at the start of the whole text and must be
        // dropped there too.
        QTest::newRow("mark after an empty run") << QByteArray() << QByteArray("\xEF\xBB\xBF" "z");
    }
    void sharedTextsDecodeAsQtDoes()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, next);
        // A1 shows string 0, the bytes as one plain text. B1 shows string 1, the same bytes in a
        // first run with the second run after them.
        const QByteArray package = zipPackage(xlsxParts(
            "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row></sheetData></worksheet>",
            "<sst><si><t>" + utf8 + "</t></si><si><r><rPr><b/></rPr><t xml:space=\"preserve\">" + utf8 + "</t></r><r><t>" + next + "</t></r></si></sst>",
            "<styleSheet/>"));
        auto wb = Workbook::openData(package, QStringLiteral("a.xlsx"));
        wb->activateFirstSheet();
        // Qt's decoding of the whole text, then the one escape these rows use.
        auto expected = [](const QByteArray &bytes) { return QString::fromUtf8(bytes).replace(QLatin1String("_x000D_"), QLatin1String("\r")); };
        QCOMPARE(wb->cellText(1, 1), expected(utf8));
        // Both runs are decoded here as one piece, which is what lets a sequence or an escape
        // across the border come out whole.
        QCOMPARE(wb->cellText(1, 2), expected(utf8 + next));
    }

    // A tag's end found sixteen bytes a step: where walking its quotes one by one finds it.
    void tagEndAsTheQuoteWalk()
    {
        // The slow reference. It gives the first ">" outside double quotes, or null when an
        // apostrophe outside them comes first, or end when neither is found. In a"'>"> the first
        // ">" and the apostrophe are quoted, so the last character is the answer.
        auto walk = [](const char *p, const char *end) -> const char * {
            bool inside = false;
            for (; p < end; ++p) {
                if (*p == '"')
                    inside = !inside;
                else if (!inside && *p == '>')
                    return p;
                else if (!inside && *p == '\'')
                    return nullptr;
            }
            return end;
        };
        // The array also holds a closing zero, which the remainder by 5 below never picks.
        const char alphabet[] = "a\"'> ";
        uint64_t x = 12345;
        for (int i = 0; i < 20000; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            // The top six bits give the length, so the texts run from empty to three whole blocks
            // of sixteen and fifteen bytes more, which covers the remainder after the last block.
            QByteArray text(int(x >> 58), 'a');  // 0 to 63 bytes
            for (char &c : text) {
                // The top four bits decide between a plain byte, in 10 cases of 16, and a pick
                // from the alphabet, which uses other bits of the same number.
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                // Mostly plain bytes, so that ends and quotes fall anywhere in a block.
                c = (x >> 60) < 10 ? 'a' : alphabet[(x >> 33) % 5];
            }
            const char *b = text.constData(), *e = b + text.size();
            const char *ours = scan::tagEnd(b, e), *theirs = walk(b, e);
            // In the message -1 stands for a null result and other numbers are offsets into the
            // text.
            if (ours != theirs)
                QFAIL(qPrintable(QStringLiteral("%1: %2 / %3").arg(QString::fromLatin1(text)).arg(ours ? ours - b : -1).arg(theirs ? theirs - b : -1)));
        }
    }

    // Large parts are read in stretches on threads of their own: the same cells (or the same
    // failure) as one pass, whatever lies across a cut.
    void stretchesReadAsOnePass_data()
    {
        QTest::addColumn<QByteArray>("sheetData");
        QTest::addColumn<QByteArray>("sharedStrings");
        QByteArray rows, strings;
        // Every row has a shared string and a number; each 7th has an inline string and each 11th
        // a formula with text as well, so rows differ in length and cuts fall at varied places.
        // The remainder by 30 keeps the string index within 0 to 29.
        for (int r = 1; r <= 60; ++r) {
            const QByteArray n = QByteArray::number(r);
            rows += "<row r=\"" + n + "\" ht=\"12.75\"><c r=\"A" + n + "\" s=\"1\" t=\"s\"><v>" + QByteArray::number(r % 30)
                + "</v></c><c r=\"B" + n + "\" t=\"n\"><v>" + QByteArray::number(13800000000LL + r) + "</v></c>"
                + (r % 7 == 0 ? "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>行" + n + "</t></is></c>" : QByteArray())
                + (r % 11 == 0 ? "<c r=\"D" + n + "\" t=\"str\"><f>A1</f><v>f&amp;" + n + "</v></c>" : QByteArray()) + "</row>";
        }
        // Each third string is made of two runs, so a cut may fall between the runs of one string.
        for (int i = 0; i < 30; ++i)
            strings += i % 3 == 0 ? "<si><r><rPr><sz val=\"10\"/></rPr><t xml:space=\"preserve\">会员</t></r><r><t>" + QByteArray::number(i) + "</t></r></si>"
                                  : "<si><t>名" + QByteArray::number(i) + "</t></si>";
        // The byte offset where row 31 begins, about the middle of the sheet, where the rows below
        // put their obstacles.
        const qsizetype half = rows.indexOf("<row r=\"31\"");
        QTest::newRow("plain") << rows << strings;
        // Hits the rows whose number starts with 2: row 2 and rows 20 to 29. Each now takes its
        // place from the row before it, which a stretch that begins among them can't know from its
        // own bytes.
        QTest::newRow("rows without numbers") << QByteArray(rows).replace("<row r=\"2", "<row ht=\"1\" x=\"2") << strings;
        // The comment holds 800 bytes of real rows. A stretch that begins inside it sees what
        // looks like rows and must not count them.
        QTest::newRow("a comment across the middle")
            << QByteArray(rows).insert(half, "<!-- " + rows.mid(half - 400, 800) + " -->") << strings;
        QTest::newRow("CDATA across the middle")
            << QByteArray(rows).insert(half, "<row r=\"30\"><c r=\"E30\" t=\"str\"><v><![CDATA[" + rows.mid(half - 400, 800) + "]]></v></c></row>")
            << QByteArray(strings).insert(strings.size() / 2, "<!--<si><t>x</t></si>-->");
        QTest::newRow("prefixed names") << QByteArray(rows).replace("<row ", "<x:row ").replace("</row>", "</x:row>") << strings;
        // The cell in B40 loses its closing tag. The test doesn't say whether this reads or fails,
        // only that both ways of reading agree.
        QTest::newRow("a cell left open") << QByteArray(rows).replace("<c r=\"B40\" t=\"n\"><v>13800000040</v></c>", "<c r=\"B40\"><v>1</v>")
                                          << strings;
        // Index 30 is one past the last of the thirty strings, in rows 29 and 59.
        QTest::newRow("a shared string missing") << QByteArray(rows).replace("<v>29</v>", "<v>30</v>") << strings;
    }
    void stretchesReadAsOnePass()
    {
        QFETCH(QByteArray, sheetData);
        QFETCH(QByteArray, sharedStrings);
        const QByteArray package = zipPackage(xlsxParts(
            "<worksheet xmlns:x=\"urn:x\"><sheetData>" + sheetData + "</sheetData></worksheet>", "<sst>" + sharedStrings + "</sst>",
            "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"0\"/></cellXfs></styleSheet>"));
        // Larger than the part, so the first reading makes a single pass and serves as the
        // reference.
        setXlsxStretchBytes(qsizetype(1) << 40);
        const QStringList whole = readWhole(package);
        // 64 bytes are fewer than one row takes, so cuts fall inside rows, tags and values.
        setXlsxStretchBytes(64);
        const QStringList stretched = readWhole(package);
        // The setting outlasts this test, so it is raised again before the checks, which return
        // early when they fail and would leave the tiny size to later tests.
        setXlsxStretchBytes(qsizetype(2) << 20);
        // Two empty lists would be equal as well, so the reference must hold cells or an error
        // before the comparison means anything.
        QVERIFY(whole.size() > 1 || whole.value(0).startsWith(QLatin1Char('!')));
        QCOMPARE(stretched, whole);
    }

    // A bulk part inflated whole is checked against its CRC beside the reading: a wrong CRC
    // (in both of the package's records of it) still refuses the workbook.
    void wrongCrcRefused()
    {
        // The package is valid as built; the compressed data isn't touched, only the checksums
        // recorded for it.
        QByteArray package = zipPackage(xlsxParts("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>",
                                                  "<sst><si><t>a</t></si></sst>", "<styleSheet/>"));
        const QByteArray name("xl/worksheets/sheet1.xml");
        int changed = 0;
        // The two zip headers that repeat a part's CRC: the local one before the data has it at
        // byte 14 and the name at byte 30, and the one in the directory at the end has them at 16
        // and 46.
        for (const auto &[signature, crcAt, nameAt] : {std::tuple{QByteArray("PK\x03\x04"), 14, 30}, std::tuple{QByteArray("PK\x01\x02"), 16, 46}}) {
            for (qsizetype at = package.indexOf(signature); at >= 0; at = package.indexOf(signature, at + 4)) {
                // The name picks out the worksheet's own headers, so the other parts keep their
                // right checksums. The exclusive or with a non-zero value is sure to change the
                // byte.
                if (package.mid(at + nameAt, name.size()) == name) {
                    package[at + crcAt] = char(package[at + crcAt] ^ 0x5A);
                    ++changed;
                }
            }
        }
        // One local header and one directory entry; any other count would mean that the damage
        // missed or hit too much.
        QCOMPARE(changed, 2);
        const QStringList read = readWhole(package);
        // A single item means that the reading stopped before the used range was listed, so no
        // cell was given out from the part with the wrong checksum.
        QCOMPARE(read.size(), 1);
        QVERIFY2(read[0].contains(QStringLiteral("文件已损坏")), qPrintable(read[0]));
    }

    void unreadablePaths()
    {
        // A directory exists but can't be read as a file, so this case differs from the missing
        // file after it.
        QVERIFY_THROWS_EXCEPTION(Error, Workbook::open(dir_.path()));
        QVERIFY_THROWS_EXCEPTION(Error, Workbook::open(path("missing.xls")));
        // Below a regular file: refused for root too.
        QVERIFY_THROWS_EXCEPTION(Error, Workbook::open(path("basic.xls/inner.xls")));
    }
};

// The tests need no window system, so this main sets up Qt without the GUI.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "test_workbook.moc"
