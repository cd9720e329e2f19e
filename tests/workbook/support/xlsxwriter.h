#pragma once
// A zip package of the given parts, written with QuaZip: .xlsx files of exactly the XML a
// test or a fuzzing seed needs.
#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include <utility>
#include <vector>

namespace workbook::test {

inline QByteArray zipPackage(const std::vector<std::pair<QString, QByteArray>> &parts)
{
    QByteArray out;
    QBuffer buffer(&out);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const auto &[name, bytes] : parts) {
        QuaZipFile f(&zip);
        f.open(QIODevice::WriteOnly, QuaZipNewInfo(name));
        f.write(bytes);
        f.close();
    }
    zip.close();
    return out;
}

// The parts around one worksheet (and its shared strings and styles) of a minimal package.
inline std::vector<std::pair<QString, QByteArray>> xlsxParts(const QByteArray &sheet, const QByteArray &sharedStrings,
                                                            const QByteArray &styles, const QByteArray &workbookExtra = {})
{
    return {
        {QStringLiteral("_rels/.rels"),
         "<Relationships><Relationship Id=\"r1\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {QStringLiteral("xl/workbook.xml"),
         "<workbook xmlns:r=\"r\">" + workbookExtra
             + "<sheets><sheet name=\"C\" r:id=\"r0\"/><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<Relationships><Relationship Id=\"r0\" Type=\"x/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
         "<Relationship Id=\"r1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"r2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
         "<Relationship Id=\"r3\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>"},
        {QStringLiteral("xl/chartsheets/sheet1.xml"), "<chartsheet/>"},
        {QStringLiteral("xl/sharedStrings.xml"), sharedStrings},
        {QStringLiteral("xl/styles.xml"), styles},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sheet},
    };
}

} // namespace workbook::test
