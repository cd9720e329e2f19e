// Writes the seed corpus for the workbook fuzzer, all made here: .xls files of our own BIFF
// writer (shared strings split over CONTINUE records, every cell record, a BIFF5 book, a
// formula with its text result), a small .xlsx package written with QuaZip, and a CSV file.
#include "support/biffwriter.h"
#include "support/xlsxwriter.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <sys/stat.h>

using namespace workbook::test;

namespace {

// True only if the file opened and took every byte, so a short write counts as a failure.
bool save(const std::string& dir, const char* name, const std::string& bytes) {
    QFile f(QString::fromStdString(dir + "/" + name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

// Builds the cell records of one sheet by hand, rows 0 to 6. The first two cells refer to strings
// 0 and 1 of the table made by sst(), so the two have to be kept in step.
std::string cells() {
    std::string s = record(0x00FD, cellHead(0, 0) + le32(0)) + record(0x00FD, cellHead(0, 1) + le32(1));
    s += record(0x0203, cellHead(1, 0) + f64(13812345678.0));
    // The low two bits of a packed number are flags, here integer and divided by 100, so the cell
    // reads 123.45.
    s += record(0x027E, cellHead(1, 1) + le32((12345u << 2) | 3));
    // One record for two cells of row 2: the integer 7, and 0x40E62000 as the upper half of a
    // double, which is 45312. The trailing 1 is the last column.
    s += record(0x00BD, le16(2) + le16(0) + le16(15) + le32((7u << 2) | 2) + le16(16) + le32(0x40E62000) + le16(1));
    s += record(0x0201, cellHead(3, 0)) + record(0x00BE, le16(3) + le16(1) + le16(15) + le16(15) + le16(2));
    s += record(0x0205, cellHead(4, 0) + char(1) + char(0)) + record(0x0205, cellHead(4, 1) + char(7) + char(1));
    // The 0xFFFF closing the eight result bytes says that the result is text, held by the string
    // record that must come next.
    s += record(0x0006, cellHead(5, 0) + std::string(6, '\0') + le16(0xFFFF) + le16(0) + le32(0) + le16(0));
    s += record(0x0207, le16(3) + char(0) + "abc");
    s += record(0x0204, cellHead(6, 0) + str8(u"标签"));
    return s;
}

// The second string announces six characters but has only three before the record ends. The
// continuation opens with a new flag byte, which switches the remaining three to 16 bits. The
// third string carries a formatting run and extra data after its text.
std::string sst() {
    std::string body = le32(3) + le32(3) + str8(u"姓名") + le16(6) + char(0) + "abc";
    std::string cont = std::string(1, char(1)) + le16(u'中') + le16(u'文') + le16(u'字') + le16(2) + char(0x0C) + le16(1)
        + le32(4) + "rt" + le32(0x00010000) + le32(0);
    return record(0x00FC, body) + record(0x003C, cont);
}

// The cells of row 3 have no reference, so their columns follow from their order. Style 1 selects
// the custom date format, and shared string 1 is split into two runs with a phonetic part.
std::string xlsx() {
    return zipPackage(xlsxParts(
                          "<worksheet><sheetData><row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\"><v>13812345678</v></c></row>"
                          "<row r=\"3\"><c t=\"s\"><v>1</v></c><c s=\"1\"><v>45356</v></c><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c>"
                          "<c t=\"inlineStr\"><is><t>内联</t></is></c><c t=\"str\"><f>A1</f><v>公式</v></c></row></sheetData></worksheet>",
                          "<sst><si><t>姓名</t></si><si><r><rPr><b/></rPr><t>红</t></r><r><t>字</t></r><rPh><t>x</t></rPh></si></sst>",
                          "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy/m/d\"/></numFmts>"
                          "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"))
        .toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_workbook_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0777);
    const std::string sheet = cells();
    bool ok = save(dir, "cells.xls", xlsFile(biff8Stream({sheet, record(0x0203, cellHead(0, 0) + f64(1))}, sst())));
    // save() stands before the && so that a file is still written when an earlier one failed.
    ok = save(dir, "empty.xls", xlsFile(biff8Stream({{}}))) && ok;
    // The length 4 counts bytes, not characters: this older format stores text in the code page
    // that the 936 record gives.
    const std::string label5 = record(0x0204, cellHead(0, 0) + le16(4) + "\xd5\xc5\xc8\xfd");
    ok = save(dir, "biff5.xls", xlsFile(biff8Stream({label5}, {}, record(0x0042, le16(936)), 0x0500), u"Book")) && ok;
    ok = save(dir, "book.xlsx", xlsx()) && ok;
    // The last line has quoted fields: one reads a,"b" and the other contains a line break.
    ok = save(dir, "list.csv", "姓名,号码\n张三,13812345678\n\"a,\"\"b\"\"\",\"x\ny\"\n") && ok;
    if (!ok) {
        std::fprintf(stderr, "fuzz_workbook_seeds: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
