#include "sheet.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace workbook {

void Sheet::add(uint32_t row, uint32_t column, CellKind kind, double number, uint8_t code, uint32_t text)
{
    if (cells.size() >= kMaxCells)
        throw Error(QStringLiteral("工作表的单元格太多，不能读取"));
    cells.push_back(Cell{row, column, kind, code, text, number});
}

uint32_t Sheet::addString(const QString &text)
{
    strings.push_back(text);
    return uint32_t(strings.size() - 1);
}

void Sheet::addText(uint32_t row, uint32_t column, const QString &text)
{
    add(row, column, CellKind::Text, 0, 0, addString(text));
}

void Sheet::finish()
{
    auto before = [](const Cell &a, const Cell &b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    if (!std::is_sorted(cells.begin(), cells.end(), before))
        std::stable_sort(cells.begin(), cells.end(), before);
    // Keep the last of cells at the same place, as a later record overwrites an earlier one
    // (in place: a sheet at its cell limit is not held twice).
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].row == cells[i].row && cells[kept - 1].column == cells[i].column)
            cells[kept - 1] = cells[i];
        else
            cells[kept++] = cells[i];
    }
    cells.resize(kept);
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

QString numberText(double value)
{
    if (!std::isfinite(value))
        return value != value ? QStringLiteral("NAN") : value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (value == 0)
        return QStringLiteral("0");
    // Whole numbers (mobile numbers, member numbers) need no rounding to 15 digits.
    if (std::fabs(value) < 1e15 && value == std::floor(value))
        return QString::number(qint64(value));
    // 15 significant digits, then the shortest form of those digits.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    const char *p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.')
            digits += *p;
    int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    std::string out = negative ? "-" : "";
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1)
            out += '.' + digits.substr(1);
        out += 'E' + std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (digits.size() <= size_t(exponent) + 1) {
        out += digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(exponent) + 1) + '.' + digits.substr(size_t(exponent) + 1);
    }
    return QString::fromLatin1(out.c_str());
}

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
    const QDate d = QDate(1899, 12, 30).addDays(day);
    QString text = QStringLiteral("%1/%2/%3").arg(d.year()).arg(d.month()).arg(d.day());
    if (secs != 0)
        text += QStringLiteral(" %1:%2:%3").arg(secs / 3600).arg(secs / 60 % 60, 2, 10, QLatin1Char('0')).arg(secs % 60, 2, 10, QLatin1Char('0'));
    return text;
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
