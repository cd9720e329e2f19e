// libFuzzer target over the workbook reader: bytes -> open (an .xls compound file, an .xlsx
// zip package, else CSV) -> first worksheet -> every cell of its used range as text.
// workbook::Error is the expected outcome for damaged input; anything else (a crash, a
// sanitizer report, another exception, a hang, memory past the limit) is a finding.
#include "sheet.h"
#include "workbook.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Half the inputs read their .xlsx parts in stretches on threads (as parts of megabytes
    // are), the other half in one pass.
    workbook::setXlsxStretchBytes(size > 0 && (data[size - 1] & 1) ? 64 : qsizetype(2) << 20);
    try {
        auto book = workbook::Workbook::openData(bytes, QStringLiteral("input.csv"));
        book->activateFirstSheet();
        const int first = book->usedRangeFirstRow();
        const int last = book->usedRangeLastRow();
        // Every cell the imports could ask for, within a bound on the work per input.
        long budget = 200000;
        for (int r = std::max(1, first - 1); r <= last + 1 && budget > 0; ++r) {
            for (int c = 1; c <= 24 && budget > 0; ++c, --budget) {
                try {
                    (void)book->cellText(r, c).size();
                } catch (const workbook::Error&) {
                }
            }
        }
        book->close();
    } catch (const workbook::Error&) {
    }
    return 0;
}
