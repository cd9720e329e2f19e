#pragma once
// Writes a table of texts as a workbook the operator can open in a spreadsheet program:
// `.xlsx` through libxlsxwriter (every cell a text, so member numbers and telephones keep
// their leading zeros and digits), any other name as CSV in UTF-8 with a byte order mark
// (spreadsheet programs then read Chinese right). Rows go out as they are added; the file
// appears whole at finish() or not at all. Failures are workbook::Error with a message for
// the operator.
#include "workbook.h"

#include <QStringList>

#include <memory>

namespace workbook {

class TableWriter {
public:
    // Starts the file at `path` with `header` as its first row; `sheetName` names the
    // worksheet of an .xlsx.
    TableWriter(const QString &path, const QStringList &header, const QString &sheetName);
    ~TableWriter();  // without finish(): nothing is left at `path`
    TableWriter(const TableWriter &) = delete;
    TableWriter &operator=(const TableWriter &) = delete;

    // The save dialog's filter for the kinds written: .xlsx first.
    static QString fileFilter();

    void addRow(const QStringList &cells);
    // Completes the file and puts it at `path` (replacing one that was there).
    void finish();

    class Sink;

private:
    std::unique_ptr<Sink> sink_;
};

} // namespace workbook
