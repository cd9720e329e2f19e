#pragma once
// Inside the reader: one worksheet's cells as the file formats deliver them, and the turning
// of values into text that all formats share.
#include "workbook.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace workbook {

// Most cells a sheet may hold: bounds the memory a hostile file can claim.
constexpr size_t kMaxCells = 20'000'000;

// NoResult: a formula whose file keeps no result of it (its writer calculates nothing).
enum class CellKind : uint8_t { Blank, Number, Date, Text, Boolean, Error, NoResult };

// A text cell's code: its index names a text of the sheet's shared store, not of its own.
constexpr uint8_t kSharedText = 1;

// 16 bytes a cell (half of what a naive layout takes): less memory to fill, sort and search.
struct Cell {
    uint32_t row;     // 0-based
    uint16_t column;  // 0-based
    CellKind kind;
    uint8_t code;     // boolean value or error code (the BIFF codes); kSharedText for Text
    union {
        double number;  // Number and Date
        uint32_t text;  // Text: index into Sheet::texts, or into Sheet::shared (kSharedText)
    };
};

// Characters are written before they are read: growing the block need not zero them first.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U> &) {}
    template <typename U>
    void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... A>
    void construct(U *p, A &&...a) { ::new (static_cast<void *>(p)) U(std::forward<A>(a)...); }
};

// Many texts back to back in one block of UTF-16, each found by where it ends: one
// allocation for a hundred thousand strings instead of one each.
class TextStore {
public:
    size_t size() const { return ends_.size(); }
    QString text(uint32_t index) const
    {
        const uint32_t begin = index == 0 ? 0 : ends_[index - 1];
        const uint32_t n = ends_[index] - begin;
        return n == 0 ? QString() : QString(reinterpret_cast<const QChar *>(chars_.data() + begin), qsizetype(n));
    }
    uint32_t add(QStringView text)
    {
        append(reinterpret_cast<const char16_t *>(text.utf16()), size_t(text.size()));
        return close();
    }
    // A text made in parts: append, room() and used() add to the open text, close() ends it
    // and gives its index, drop() forgets it.
    void append(const char16_t *p, size_t n)
    {
        if (n > 0)  // an empty text may have no characters at all (null)
            std::memcpy(room(n), p, n * sizeof(char16_t));
    }
    char16_t *room(size_t n)
    {
        const size_t at = chars_.size();
        if (n > kMaxChars - at)
            tooLarge();
        chars_.resize(at + n);
        return chars_.data() + at;
    }
    // Of the last room() of `asked` characters, only `used` were filled.
    void used(size_t asked, size_t used) { chars_.resize(chars_.size() - (asked - used)); }
    uint32_t close()
    {
        ends_.push_back(uint32_t(chars_.size()));
        return uint32_t(ends_.size() - 1);
    }
    void drop() { chars_.resize(ends_.empty() ? 0 : ends_.back()); }
    // Every text of `other` after this one's, in order.
    void append(const TextStore &other)
    {
        const uint32_t base = uint32_t(chars_.size());
        if (other.chars_.size() > kMaxChars - chars_.size())
            tooLarge();
        chars_.insert(chars_.end(), other.chars_.begin(), other.chars_.end());
        ends_.reserve(ends_.size() + other.ends_.size());
        for (uint32_t e : other.ends_)
            ends_.push_back(base + e);
    }
    void reserve(size_t texts, size_t chars)
    {
        ends_.reserve(texts);
        chars_.reserve(std::min(chars, kMaxChars));
    }

private:
    static constexpr size_t kMaxChars = 0xFFFFFFFFu;
    [[noreturn]] static void tooLarge();
    std::vector<char16_t, UninitializedAllocator<char16_t>> chars_;
    std::vector<uint32_t> ends_;
};

struct Sheet {
    std::vector<Cell> cells;
    TextStore texts;                             // the sheet's own texts
    std::shared_ptr<const TextStore> shared;     // the workbook's shared strings, if any

    void add(uint32_t row, uint32_t column, CellKind kind, double number = 0, uint8_t code = 0)
    {
        if (cells.size() >= kMaxCells)
            tooManyCells();
        Cell c;
        c.row = row;
        c.column = uint16_t(column);
        c.kind = kind;
        c.code = code;
        c.number = number;
        cells.push_back(c);
    }
    void addTextIndex(uint32_t row, uint32_t column, uint32_t index, uint8_t code)
    {
        if (cells.size() >= kMaxCells)
            tooManyCells();
        Cell c;
        c.row = row;
        c.column = uint16_t(column);
        c.kind = CellKind::Text;
        c.code = code;
        c.text = index;
        cells.push_back(c);
    }
    void addText(uint32_t row, uint32_t column, const QString &text) { addTextIndex(row, column, texts.add(text), 0); }
    QString text(const Cell &c) const { return c.code == kSharedText ? shared->text(c.text) : texts.text(c.text); }
    // Sorts the cells and indexes the rows (a later cell at the same place replaces an
    // earlier one); call once, after the last add.
    void finish();
    const Cell *find(uint32_t row, uint32_t column) const;

    bool empty() const { return cells.empty(); }
    uint32_t firstRow = 0, lastRow = 0;  // 0-based, inclusive; 0, 0 when empty
    bool date1904 = false;

private:
    [[noreturn]] static void tooManyCells();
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

// The least a thread reads of a bulk .xlsx part (2 MB): parts under two such stretches are
// read in one pass. Tests make it small, to read small parts in stretches too.
void setXlsxStretchBytes(qsizetype bytes);

// numberText (workbook.h): decimal text of a number with 15 significant digits, no
// grouping, scientific notation ("1E20", "1.5E-7") outside 1E-5 .. 1E15.
// The same by the long way (printf's rounding to 15 digits): what numberText's shortcuts
// must agree with.
QString numberTextByPrintf(double value);
// A date serial number as "yyyy/M/d", followed by " H:mm:ss" when its time is not midnight.
QString dateText(double serial, bool date1904);
// "#DIV/0!" and the like for a BIFF error code.
QString errorName(uint8_t code);
// Whether a number format shows a date or time: the built-in ones by number, custom ones by
// their codes (y, m, d, h, s outside quotes, escapes and brackets; elapsed-time brackets).
bool isDateFormatId(int id);
bool isDateFormatCode(const QString &code);

} // namespace workbook
