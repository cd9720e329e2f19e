#include "sheet.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace workbook {

void Sheet::tooManyCells()
{
    throw Error(QStringLiteral("工作表的单元格太多，不能读取"));
}

void TextStore::tooLarge()
{
    throw Error(QStringLiteral("工作表的文字太多，不能读取"));
}

void Sheet::finish()
{
    auto before = [](const Cell &a, const Cell &b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // Files write their cells in order, each place once: then neither the sort nor the pass
    // that drops repeated places is needed.
    const bool strictlyOrdered = std::adjacent_find(cells.begin(), cells.end(), [&](const Cell &a, const Cell &b) {
        return !before(a, b);
    }) == cells.end();
    if (!strictlyOrdered) {
        if (!std::is_sorted(cells.begin(), cells.end(), before))
            std::stable_sort(cells.begin(), cells.end(), before);
        // Keep the last of cells at the same place, as a later record overwrites an earlier
        // one (in place: a sheet at its cell limit is not held twice).
        size_t kept = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].column == cells[i].column)
                cells[kept - 1] = cells[i];
            else
                cells[kept++] = cells[i];
        }
        cells.resize(kept);
    }
    rowStart_.clear();
    if (cells.empty()) {
        firstRow = lastRow = 0;
        return;
    }
    firstRow = cells.front().row;
    lastRow = cells.back().row;
    rowStart_.assign(size_t(lastRow - firstRow) + 2, 0);
    size_t i = 0;
    for (uint32_t r = firstRow; r <= lastRow; ++r) {
        rowStart_[r - firstRow] = uint32_t(i);
        while (i < cells.size() && cells[i].row == r)
            ++i;
    }
    rowStart_.back() = uint32_t(cells.size());
}

const Cell *Sheet::find(uint32_t row, uint32_t column) const
{
    if (cells.empty() || row < firstRow || row > lastRow)
        return nullptr;
    const auto begin = cells.begin() + rowStart_[row - firstRow];
    const auto end = cells.begin() + rowStart_[row - firstRow + 1];
    const auto it = std::lower_bound(begin, end, column, [](const Cell &c, uint32_t col) { return c.column < col; });
    return it != end && it->column == column ? &*it : nullptr;
}

namespace {

// ASCII digits as text, written straight into the string (a number's text is short, and
// QString::fromLatin1's general conversion costs more than the copy).
QString asciiText(const char *p, size_t n)
{
    QString text(qsizetype(n), Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(text.data());
    for (size_t i = 0; i < n; ++i)
        d[i] = char16_t(uint8_t(p[i]));
    return text;
}

// A number's text from its significant digits (no trailing zeros, at least one) and the
// decimal exponent of the first: plain within 1E-5 .. 1E15, else "1.5E-7".
QString formatDigits(bool negative, const char *digits, size_t n, int exponent)
{
    char out[64];
    size_t k = 0;
    if (negative)
        out[k++] = '-';
    if (exponent >= 15 || exponent < -5) {
        out[k++] = digits[0];
        if (n > 1) {
            out[k++] = '.';
            std::memcpy(out + k, digits + 1, n - 1);
            k += n - 1;
        }
        out[k++] = 'E';
        const auto r = std::to_chars(out + k, out + sizeof out, exponent);
        k = size_t(r.ptr - out);
    } else if (exponent < 0) {
        out[k++] = '0';
        out[k++] = '.';
        for (int z = 0; z < -exponent - 1; ++z)
            out[k++] = '0';
        std::memcpy(out + k, digits, n);
        k += n;
    } else if (n <= size_t(exponent) + 1) {
        std::memcpy(out + k, digits, n);
        k += n;
        for (size_t z = n; z < size_t(exponent) + 1; ++z)
            out[k++] = '0';
    } else {
        std::memcpy(out + k, digits, size_t(exponent) + 1);
        k += size_t(exponent) + 1;
        out[k++] = '.';
        std::memcpy(out + k, digits + exponent + 1, n - size_t(exponent) - 1);
        k += n - size_t(exponent) - 1;
    }
    return asciiText(out, k);
}

// Scientific text ("-1.25e+07", as printf or to_chars write it) as digits and exponent.
QString formatScientific(const char *p)
{
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[40];
    size_t n = 0;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.' && n < sizeof digits)
            digits[n++] = *p;
    const int exponent = std::atoi(p + 1);
    while (n > 1 && digits[n - 1] == '0')
        --n;
    return formatDigits(negative, digits, n, exponent);
}

bool special(double value, QString &text)
{
    if (!std::isfinite(value))
        text = value != value ? QStringLiteral("NAN") : value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    else if (value == 0)
        text = QStringLiteral("0");
    else
        return false;
    return true;
}

} // namespace

QString numberTextByPrintf(double value)
{
    QString text;
    if (special(value, text))
        return text;
    // 15 significant digits, then the shortest form of those digits.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    return formatScientific(buf);
}

QString numberText(double value)
{
    QString text;
    if (special(value, text))
        return text;
    // Whole numbers (mobile numbers, member numbers) need no rounding to 15 digits.
    if (std::fabs(value) < 1e15 && value == std::floor(value)) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, qint64(value));
        return asciiText(buf, size_t(r.ptr - buf));
    }
    // The shortest digits that read back as the same number: when there are at most 15 of
    // them they are also the number rounded to 15 digits (the number lies closer to them
    // than half a unit of the 15th digit), so printf's exact rounding is needed only beyond,
    // and for the subnormal numbers, whose fewer bits leave the shortest digits farther off.
    if (std::fabs(value) < std::numeric_limits<double>::min())
        return numberTextByPrintf(value);
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
    *r.ptr = 0;
    size_t digits = 0;
    for (const char *p = buf; *p && *p != 'e'; ++p)
        digits += *p >= '0' && *p <= '9';
    return digits <= 15 ? formatScientific(buf) : numberTextByPrintf(value);
}

namespace {

// "yyyy/M/d", then " H:mm:ss" when the seconds into the day are not 0.
QString dayText(const QDate &d, int secs)
{
    QString text = QStringLiteral("%1/%2/%3").arg(d.year()).arg(d.month()).arg(d.day());
    if (secs != 0)
        text += QStringLiteral(" %1:%2:%3").arg(secs / 3600).arg(secs / 60 % 60, 2, 10, QLatin1Char('0')).arg(secs % 60, 2, 10, QLatin1Char('0'));
    return text;
}

} // namespace

QString dateText(double serial, bool date1904)
{
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return numberText(serial);  // no date Windows can show
    double days = date1904 ? serial + 1462 : serial;
    // Day numbers count from 1899-12-30; the spreadsheet's serials from 1 to 60 count one day
    // more, because it keeps a 29 February 1900 that never was. Below 1 is a time of day
    // alone, handed out on day 0.
    if (!date1904 && days >= 1 && days < 61)
        days += 1;
    // Milliseconds rounded, seconds cut, as the date-time conversion does.
    const long long ms = std::llround(days * 86400000.0);
    const long long day = ms / 86400000;
    const long long secs = (ms % 86400000) / 1000;
    return dayText(QDate(1899, 12, 30).addDays(day), int(secs));
}

QString dateTimeText(const QDateTime &value)
{
    return dayText(value.date(), value.time().msecsSinceStartOfDay() / 1000);
}

QString errorName(uint8_t code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERR%1").arg(code);
    }
}

bool isDateFormatId(int id)
{
    // 14-22 and 45-47 everywhere; 27-36 and 50-58 are the dates and times of the East Asian
    // (here: Chinese) installations.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

bool isDateFormatCode(const QString &code)
{
    // Only the first section (positive numbers) decides.
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != QLatin1Char('"');
            continue;
        }
        switch (c.unicode()) {
        case '"': quoted = true; break;
        case '\\': case '_': case '*': ++i; break;
        case ';': return false;
        case '[': {
            const qsizetype close = code.indexOf(QLatin1Char(']'), i);
            if (close < 0)
                return false;
            const QString inside = code.mid(i + 1, close - i - 1).toLower();
            // [h], [mm], [ss]: elapsed time; [Red], [$-804], [DBNum1]: no date.
            if (!inside.isEmpty() && (inside[0] == QLatin1Char('h') || inside[0] == QLatin1Char('m') || inside[0] == QLatin1Char('s'))
                && inside.count(inside[0]) == inside.size())
                return true;
            i = close;
            break;
        }
        case 'y': case 'Y': case 'm': case 'M': case 'd': case 'D': case 'h': case 'H': case 's': case 'S':
            return true;
        default: break;
        }
    }
    return false;
}

} // namespace workbook
