/*
 * Packs result rows into byte blocks and unpacks single values on demand. The add functions append
 * encoded values to building_; store() copies them, led by their count, into a block and returns
 * the address the row's Entry keeps. value() and values() walk the bytes from there, so skip() and
 * decode() must consume exactly what the add functions wrote for a tag. There is one building
 * buffer, so a row must be ended before the next begins. Blocks are released together by clear(),
 * and until then the addresses stay valid.
 */
#include "rowstore.h"

#include <algorithm>
#include <cstring>

namespace db::detail {

namespace {

// How a value is encoded: a tag byte, then what the tag needs. Texts of Latin-1 characters
// (numbers, codes) take a byte a character, other texts their UTF-16 units, so every text
// reads back exactly as it was given, null and empty told apart.
enum Tag : uchar {
    Invalid,    // no value (SQL null)
    NullText,   // a null QString
    Latin1,     // length, then a byte per character
    Utf16,      // length, then two bytes per character
    Int64,      // zigzag varint
    Int32,      // zigzag varint
    Double,     // eight bytes
    False,
    True,
    NullBytes,  // a null QByteArray
    Bytes,      // length, then the bytes
    Other,      // varint index into others_
};

constexpr size_t kFirstBlock = 4 * 1024;     // small results stay small
constexpr size_t kLargestBlock = 256 * 1024;

// Seven bits go into a byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02.
void putVarint(std::vector<uchar>& out, quint64 v)
{
    while (v >= 0x80) {
        out.push_back(uchar(v) | 0x80);
        v >>= 7;
    }
    out.push_back(uchar(v));
}

// Leaves p behind the number. There is no end check, so p must stand at the start of a number:
// 0xAC 0x02 gives 44 + (2 << 7) = 300.
quint64 getVarint(const uchar*& p)
{
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const uchar b = *p++;
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
}

// Folds the sign into the lowest bit so small negative numbers stay short as varints: 0, -1, 1, -2
// become 0, 1, 2, 3.
quint64 zigzag(qint64 n)
{
    return (quint64(n) << 1) ^ quint64(n >> 63);
}

// The lowest bit tells whether to flip the rest: 3 gives 1 ^ -1 = -2.
qint64 unzigzag(quint64 v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

void putBytes(std::vector<uchar>& out, const void* data, size_t length)
{
    const auto* b = static_cast<const uchar*>(data);
    out.insert(out.end(), b, b + length);
}

// Moves p over one value, tag included, without building it. Tags that carry nothing after them
// end in the default branch.
void skip(const uchar*& p)
{
    switch (*p++) {
    case Latin1:
    case Bytes: {
        const quint64 n = getVarint(p);
        p += n;
        break;
    }
    case Utf16: {
        const quint64 n = getVarint(p);
        // The length counts UTF-16 units, not bytes.
        p += 2 * n;
        break;
    }
    case Int64:
    case Int32:
    case Other:
        getVarint(p);
        break;
    case Double:
        p += sizeof(double);
        break;
    default:
        break;
    }
}

}  // namespace

void RowStore::add(const QVariant& value)
{
    // addText() counts its own value, so a text counted here as well would make the row claim one
    // value too many.
    if (value.typeId() != QMetaType::QString)
        ++buildingCount_;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        building_.push_back(Invalid);
        return;
    case QMetaType::QString:
        addText(value.toString());
        return;
    case QMetaType::LongLong:
        building_.push_back(Int64);
        putVarint(building_, zigzag(value.toLongLong()));
        return;
    case QMetaType::Int:
        building_.push_back(Int32);
        putVarint(building_, zigzag(value.toInt()));
        return;
    case QMetaType::Double: {
        const double x = value.toDouble();
        building_.push_back(Double);
        putBytes(building_, &x, sizeof x);
        return;
    }
    case QMetaType::Bool:
        building_.push_back(value.toBool() ? True : False);
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        if (b.isNull()) {
            building_.push_back(NullBytes);
            return;
        }
        building_.push_back(Bytes);
        putVarint(building_, quint64(b.size()));
        putBytes(building_, b.constData(), size_t(b.size()));
        return;
    }
    default:
        building_.push_back(Other);
        // The index is the size before the push, so the first such value gets 0. Replacing or
        // erasing a row leaves its entry in others_, which keeps the other indexes right.
        putVarint(building_, others_.size());
        others_.push_back(value);
        return;
    }
}

// The bytes are read back as Latin-1, so plain ASCII can be passed as it is. A null pointer gives
// a null text, a valid pointer with length 0 an empty one.
void RowStore::addLatin1(const char* text, qsizetype length)
{
    ++buildingCount_;
    if (!text) {
        building_.push_back(NullText);
        return;
    }
    building_.push_back(Latin1);
    putVarint(building_, quint64(length));
    putBytes(building_, text, size_t(length));
}

void RowStore::addText(const QString& text)
{
    ++buildingCount_;
    if (text.isNull()) {
        building_.push_back(NullText);
        return;
    }
    // An empty text passes this test and is stored as Latin1 with length 0.
    const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    building_.push_back(latin1 ? Latin1 : Utf16);
    putVarint(building_, quint64(text.size()));
    if (latin1) {
        for (QChar c : text)
            building_.push_back(uchar(c.unicode()));
    } else {
        putBytes(building_, text.constData(), size_t(text.size()) * 2);
    }
}

// The returned address survives growth of blocks_, since that moves the owning pointers and not
// the arrays they own.
const uchar* RowStore::store()
{
    // The count of values leads the row.
    uchar head[10];
    size_t headSize = 0;
    for (quint64 v = quint64(buildingCount_);; v >>= 7) {
        // Same form as putVarint() writes, so getVarint() reads it: 200 values give 0xC8 0x01.
        head[headSize++] = uchar(v & 0x7f) | (v >= 0x80 ? 0x80 : 0);
        if (v < 0x80)
            break;
    }
    const size_t n = headSize + building_.size();
    uchar* at;
    if (n > kLargestBlock / 4) {
        // A row of long values gets a block of its own; the current block carries on.
        std::unique_ptr<uchar[]> own(new uchar[n]);  // left uninitialised: the row fills it
        at = own.get();
        // Inserted before the last entry, so the current block stays at the end of the list.
        blocks_.insert(blocks_.end() - (current_ ? 1 : 0), std::move(own));
    } else {
        // Sizes normally run 4096, 8192 and so on up to 262144. What is left of the old block
        // stays unused.
        if (!current_ || blockUsed_ + n > blockSize_) {
            // Blocks grow with the result, and always take the row at hand.
            blockSize_ = std::max(n, current_ ? std::min(blockSize_ * 2, kLargestBlock) : kFirstBlock);
            blocks_.emplace_back(new uchar[blockSize_]);  // pages are touched only as rows fill them
            current_ = blocks_.back().get();
            blockUsed_ = 0;
        }
        at = current_ + blockUsed_;
        blockUsed_ += n;
    }
    std::memcpy(at, head, headSize);
    std::memcpy(at + headSize, building_.data(), building_.size());
    // Keeps its capacity, so the next row can be built without allocating again.
    building_.clear();
    buildingCount_ = 0;
    return at;
}

void RowStore::appendBuilt(qint64 rowid, qint64 seq)
{
    rows_.push_back(Entry{rowid, seq, store()});
}

void RowStore::append(qint64 rowid, qint64 seq, const QVariantList& values)
{
    for (const QVariant& v : values)
        add(v);
    appendBuilt(rowid, seq);
    // This shows whatever the store holds, so a row still waiting would appear together with the
    // new one.
    showWaiting();
}

void RowStore::setValues(int row, const QVariantList& values)
{
    for (const QVariant& v : values)
        add(v);
    // The row keeps its rowid, seq and position; the entry just points to the new bytes.
    entry(row).data = store();
}

// The row must be a shown one. With 10 rows shown, erasing row 2 moves rows 0 and 1 one place back
// and advances head_; erasing row 7 moves the rows behind it, waiting ones included, one place
// forward.
void RowStore::erase(int row)
{
    const auto at = rows_.begin() + std::ptrdiff_t(head_) + row;
    if (row < shown_ / 2) {
        // The ranges overlap by all but one entry, so the copy has to run from the last entry to
        // the first.
        std::move_backward(rows_.begin() + std::ptrdiff_t(head_), at, at + 1);
        ++head_;
    } else {
        rows_.erase(at);
    }
    // Both branches shorten the span from head_ on by one, so waiting() stays the same.
    --shown_;
    // The entries left in front never take more room than the rows still there.
    if (head_ > 1024 && head_ > rows_.size() / 2) {
        // This moves all remaining entries, which is why it is put off until the unused ones are
        // many.
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
}

void RowStore::clear()
{
    rows_.clear();
    rows_.shrink_to_fit();
    head_ = 0;
    shown_ = 0;
    blocks_.clear();
    blocks_.shrink_to_fit();
    // Without this, store() would go on writing into a released block.
    current_ = nullptr;
    blockUsed_ = blockSize_ = 0;
    building_.clear();
    buildingCount_ = 0;
    others_.clear();
    others_.shrink_to_fit();
}

// A binary search over the shown rows; a row still waiting is not found.
int RowStore::positionOfSeq(qint64 seq) const
{
    const auto begin = rows_.begin() + std::ptrdiff_t(head_);
    const auto end = begin + shown_;
    auto it = std::lower_bound(begin, end, seq, [](const Entry& e, qint64 s) { return e.seq < s; });
    return it != end && it->seq == seq ? int(it - begin) : -1;
}

// Leaves p at the next value, which values() relies on to read a row in one pass.
QVariant RowStore::decode(const uchar*& p) const
{
    switch (*p++) {
    case NullText:
        return QVariant(QString());
    case Latin1: {
        const auto n = qsizetype(getVarint(p));
        const QString text = QString::fromLatin1(reinterpret_cast<const char*>(p), n);
        p += n;
        return QVariant(text);
    }
    case Utf16: {
        const auto n = qsizetype(getVarint(p));
        QString text(n, Qt::Uninitialized);
        // Copied as bytes, since the units may start at an odd address in the block.
        std::memcpy(text.data(), p, size_t(n) * 2);
        p += 2 * n;
        return QVariant(text);
    }
    case Int64:
        return QVariant(qint64(unzigzag(getVarint(p))));
    case Int32:
        return QVariant(int(unzigzag(getVarint(p))));
    case Double: {
        double x;
        std::memcpy(&x, p, sizeof x);
        p += sizeof x;
        return QVariant(x);
    }
    case False:
        return QVariant(false);
    case True:
        return QVariant(true);
    case NullBytes:
        return QVariant(QByteArray());
    case Bytes: {
        const auto n = qsizetype(getVarint(p));
        const QByteArray bytes(reinterpret_cast<const char*>(p), n);
        p += n;
        return QVariant(bytes);
    }
    case Other:
        return others_[size_t(getVarint(p))];
    default:
        return QVariant();
    }
}

QVariant RowStore::value(int row, int column) const
{
    const uchar* p = entry(row).data;
    // Reading the count also moves p to the first value. A column outside the row gives an invalid
    // QVariant; the row number itself is not checked.
    if (column < 0 || quint64(column) >= getVarint(p))
        return QVariant();
    // Values differ in length, so a column is reached by passing over those before it.
    for (int i = 0; i < column; ++i)
        skip(p);
    return decode(p);
}

QVariantList RowStore::values(int row) const
{
    const uchar* p = entry(row).data;
    const auto n = qsizetype(getVarint(p));
    QVariantList out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out.append(decode(p));
    return out;
}

}  // namespace db::detail
