/*
 * Makes spreadsheet files for tests by handing an FxBook to outside programs. writeWithXlwt turns
 * the book into a temporary JSON file that a Python script reads, while writeFods builds
 * OpenDocument XML itself, which convertWithSoffice can then turn into other formats. Both program
 * launches go through run, where an empty string means success and other text says what went
 * wrong, and callers pass that text on unchanged. Rows and columns count from 0 throughout. A fods
 * file must be written before it is converted, and haveSoffice tells beforehand whether conversion
 * can be tried.
 */
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace workbook::test {

FxCell text(int row, int col, const QString &t)
{
    return {row, col, FxCell::Text, t, 0};
}

FxCell number(int row, int col, double v)
{
    return {row, col, FxCell::Number, QString(), v};
}

namespace {

// Starts the program, waits for it and reduces the outcome to one string, so callers can chain
// steps by testing isEmpty(). Standard error is merged into standard output, so a script's
// traceback ends up in the returned message.
QString run(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return program + QLatin1String(" did not start");
    // On a timeout the process is killed and then waited for, so that the QProcess isn't destroyed
    // while its child still runs.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return program + QLatin1String(" timed out");
    }
    // A crash and a non-zero exit code both count as failure; exitCode() means something only
    // after a normal exit, hence the test of exitStatus() first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QLatin1String(" failed: ") + QString::fromUtf8(p.readAll());
    return QString();
}

// Escapes <, >, & and the double quote, which is enough both for element text and for the
// double-quoted attributes written below.
QString xmlEscape(const QString &s)
{
    return s.toHtmlEscaped();
}

} // namespace

// The JSON is an array of sheets, each with a name and a list of [row, col, kind, value] cells;
// for example a number in B4 becomes [3,1,"number",1.5].
QString writeWithXlwt(const FxBook &book, const QString &path)
{
    QJsonArray sheets;
    for (const FxSheet &s : book) {
        QJsonArray cells;
        for (const FxCell &c : s.cells) {
            QJsonArray cell{c.row, c.col};
            switch (c.kind) {
            case FxCell::Text: cell << QStringLiteral("text") << c.text; break;
            case FxCell::Number: cell << QStringLiteral("number") << c.number; break;
            // A Bool travels in the number field; any value but 0 becomes true.
            case FxCell::Bool: cell << QStringLiteral("bool") << (c.number != 0); break;
            case FxCell::Error: cell << QStringLiteral("error") << c.text; break;
            case FxCell::Date: cell << QStringLiteral("date") << c.text; break;
            case FxCell::Blank: cell << QStringLiteral("blank") << QString(); break;
            case FxCell::XlwtFormula: cell << QStringLiteral("formula") << c.text; break;
            // This continue belongs to the for loop, not the switch, so the half-built cell is
            // dropped before it is appended.
            case FxCell::Formula: case FxCell::RichText: continue;
            }
            cells.append(cell);
        }
        QJsonObject sheet;
        sheet.insert(QStringLiteral("name"), s.name);
        sheet.insert(QStringLiteral("cells"), cells);
        sheets.append(sheet);
    }
    const QString json = path + QLatin1String(".json");
    QFile f(json);
    if (!f.open(QIODevice::WriteOnly))
        return QLatin1String("cannot write ") + json;
    f.write(QJsonDocument(sheets).toJson(QJsonDocument::Compact));
    // Closing flushes the JSON to disk; the script runs as another process and would otherwise
    // find a short or empty file.
    f.close();
    // Debian's interpreter, which has python3-xlwt (another Python may come first on PATH).
    const QString err = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral(LUMORA_XLWT_BOOK), json, path}, 300000);
    // Removed whether the script succeeded or not, so just the workbook can remain beside the
    // caller's other files.
    QFile::remove(json);
    return err;
}

// Flat XML has no cell addresses: a cell's place follows from what was written before it. The
// cells are therefore sorted by row and column, and gaps are filled with repeated empty rows and
// cells.
void writeFods(const FxBook &book, const QString &path)
{
    QString x = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
        " xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" office:version=\"1.2\""
        " office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">\n"
        "<office:automatic-styles>"
        "<number:date-style style:name=\"N1\"><number:year number:style=\"long\"/><number:text>-</number:text>"
        "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/></number:date-style>"
        "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
        "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/></style:style>"
        "</office:automatic-styles>\n<office:body><office:spreadsheet>\n");
    for (const FxSheet &s : book) {
        x += QStringLiteral("<table:table table:name=\"%1\">\n").arg(xmlEscape(s.name));
        std::vector<FxCell> cells = s.cells;
        // The sort is stable, so of two cells at the same place the one added first stays first,
        // and that is the one kept below.
        std::stable_sort(cells.begin(), cells.end(), [](const FxCell &a, const FxCell &b) {
            return a.row != b.row ? a.row < b.row : a.col < b.col;
        });
        int row = 0;
        size_t i = 0;
        while (i < cells.size()) {
            const int r = cells[i].row;
            // row is the next row not yet written. With a first cell in row 2, r - row is 2, and
            // one element stands for the two empty rows before it.
            if (r > row)
                x += QStringLiteral("<table:table-row table:number-rows-repeated=\"%1\"><table:table-cell/></table:table-row>\n").arg(r - row);
            x += QLatin1String("<table:table-row>");
            int col = 0;
            for (; i < cells.size() && cells[i].row == r; ++i) {
                const FxCell &c = cells[i];
                // col is already past this cell's column, so the cell repeats a place that has
                // been written; writing it again would push the rest of the row to the right.
                if (c.col < col)
                    continue;
                if (c.col > col)
                    x += QStringLiteral("<table:table-cell table:number-columns-repeated=\"%1\"/>").arg(c.col - col);
                col = c.col + 1;
                switch (c.kind) {
                case FxCell::Text:
                    x += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p></table:table-cell>").arg(xmlEscape(c.text));
                    break;
                case FxCell::RichText: {
                    // Splits into text before, bold text and text after. value() gives an empty
                    // string for a missing part, so "a|b" has nothing after the bold run.
                    const QStringList parts = c.text.split(QLatin1Char('|'));
                    x += QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1<text:span text:style-name=\"T1\">%2</text:span>%3</text:p></table:table-cell>")
                             .arg(xmlEscape(parts.value(0)), xmlEscape(parts.value(1)), xmlEscape(parts.value(2)));
                    break;
                }
                case FxCell::Number:
                    // Seventeen significant digits bring any finite double back exactly, so 0.1 +
                    // 0.2 arrives as 0.30000000000000004 and not as 0.3.
                    x += QStringLiteral("<table:table-cell office:value-type=\"float\" office:value=\"%1\"/>").arg(QString::number(c.number, 'g', 17));
                    break;
                case FxCell::Bool:
                    // Written as a formula without a value, so the truth value exists once
                    // LibreOffice has computed it.
                    x += QStringLiteral("<table:table-cell table:formula=\"of:=%1()\"/>").arg(c.number ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
                    break;
                case FxCell::Error:
                    // An error is also made by computing it: "#N/A" comes from NA(), and any other
                    // text from 1/0, which gives #DIV/0!.
                    x += QStringLiteral("<table:table-cell table:formula=\"of:=%1\"/>").arg(c.text == QLatin1String("#N/A") ? QStringLiteral("NA()") : QStringLiteral("1/0"));
                    break;
                case FxCell::Date:
                    x += QStringLiteral("<table:table-cell table:style-name=\"ce1\" office:value-type=\"date\" office:date-value=\"%1\"/>").arg(c.text);
                    break;
                case FxCell::Blank:
                case FxCell::XlwtFormula:
                    x += QLatin1String("<table:table-cell/>");
                    break;
                case FxCell::Formula:
                    // Formulas may hold double quotes, as in of:="", which would end the attribute
                    // early if they weren't escaped.
                    x += QStringLiteral("<table:table-cell table:formula=\"%1\"/>").arg(xmlEscape(c.text));
                    break;
                }
            }
            x += QLatin1String("</table:table-row>\n");
            row = r + 1;
        }
        // A sheet without cells still gets one row, so the table element isn't empty.
        if (cells.empty())
            x += QLatin1String("<table:table-row><table:table-cell/></table:table-row>\n");
        x += QLatin1String("</table:table>\n");
    }
    x += QLatin1String("</office:spreadsheet></office:body></office:document>\n");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(x.toUtf8());
}

bool haveSoffice()
{
    return !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
}

// The format doubles as the file extension when the results are checked, so it must be a bare
// extension. The temporary profile lives until this function returns, which is after soffice has
// ended.
QString convertWithSoffice(const QStringList &files, const QString &format, const QString &outDir)
{
    // A profile of its own, so a running LibreOffice or another test's conversion is no obstacle.
    QTemporaryDir profile;
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--norestore"),
                     QStringLiteral("-env:UserInstallation=file://") + profile.path(),
                     QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir};
    args += files;
    const QString err = run(QStringLiteral("soffice"), args, 600000);
    if (!err.isEmpty())
        return err;
    // A zero exit code isn't taken as proof of output, so each expected file is looked for:
    // calc.fods with format xls must have given calc.xls in outDir.
    for (const QString &f : files) {
        const QString out = outDir + QLatin1Char('/') + QFileInfo(f).completeBaseName() + QLatin1Char('.') + format;
        if (!QFileInfo::exists(out))
            return QLatin1String("soffice wrote no ") + out;
    }
    return QString();
}

} // namespace workbook::test
