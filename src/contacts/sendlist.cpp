/*
 * Keeps the rows in a vector and, beside it, a hash table that counts the rows per telephone. An
 * append adds its row to the table, while removals build the table anew, because slots refer to
 * rows by index. Views see only the first shown_ rows; flushPending() announces the rest, at once
 * or when the last open batch closes. Removals and renumbering flush first, so that the positions
 * they report are ones the views already know.
 */
#include "sendlist.h"

#include "gbk.h"

#include <algorithm>
#include <cstring>

namespace lumora {

SendListModel::SendListModel(QObject *parent) : QAbstractTableModel(parent) {}

uint32_t SendListModel::hashOf(QStringView tel)
{
    // Eight bytes at a time, mixed as splitmix64 does: a telephone is 22 to 40 bytes.
    const auto *p = reinterpret_cast<const unsigned char *>(tel.utf16());
    size_t n = size_t(tel.size()) * 2;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    auto mix = [](uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = mix(h ^ w);
    }
    // Eleven digits make 22 bytes: two full rounds above, then 6 bytes here in a zeroed word.
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = mix(h ^ w ^ 0xFF);
    }
    return uint32_t(h ^ (h >> 32));
}

size_t SendListModel::findTel(QStringView tel, uint32_t hash) const
{
    // The mask works only for a power-of-two length, and the probe ends only because free slots
    // remain. An empty table would wrap the mask and index nothing, so callers rule that out
    // first.
    const size_t mask = telSlots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const TelSlot &s = telSlots_[i];
        if (s.count == 0 || (s.hash == hash && rows_[s.row].tel == tel))
            return i;
    }
}

bool SendListModel::contains(const QString &tel) const
{
    return telsUsed_ > 0 && telSlots_[findTel(tel, hashOf(tel))].count > 0;
}

void SendListModel::addTel(uint32_t row)
{
    // With 64 slots the 32nd telephone still fits (64 > 64 fails); the 33rd doubles the table to
    // 128.
    if ((telsUsed_ + 1) * 2 > telSlots_.size()) {
        // Twice the room, the entries placed again by their kept hashes.
        std::vector<TelSlot> grown(std::max<size_t>(64, telSlots_.size() * 2), TelSlot{0, 0, 0});
        const size_t mask = grown.size() - 1;
        for (const TelSlot &s : telSlots_) {
            if (s.count == 0)
                continue;
            size_t j = s.hash & mask;
            // Entries differ from each other, so a free slot is all that has to be found; no texts
            // are compared.
            while (grown[j].count != 0)
                j = (j + 1) & mask;
            grown[j] = s;
        }
        telSlots_.swap(grown);
    }
    const QString &tel = rows_[row].tel;
    const uint32_t hash = hashOf(tel);
    TelSlot &s = telSlots_[findTel(tel, hash)];
    // A repeated telephone only raises the count, and the slot keeps pointing at the first row
    // that brought it.
    if (s.count++ == 0) {
        s.hash = hash;
        s.row = row;
        ++telsUsed_;
    }
}

void SendListModel::rebuildTels()
{
    // Room for every row from the start: growing step by step would place them all again
    // at each doubling.
    size_t room = 64;
    // 100 rows need 202 slots and get 256, so addTel() never has to grow the table during the
    // loop.
    while (room < 2 * (rows_.size() + 1))
        room *= 2;
    std::vector<TelSlot>(room, TelSlot{0, 0, 0}).swap(telSlots_);
    telsUsed_ = 0;
    for (size_t i = 0; i < rows_.size(); ++i)
        addTel(uint32_t(i));
}


void SendListModel::append(int number, const QString &name, const QString &tel)
{
    rows_.push_back(Row{number, name, tel});
    addTel(uint32_t(rows_.size() - 1));
    if (batches_ == 0)
        flushPending();
}

SendListModel::Batch::Batch(SendListModel &model) : model_(model)
{
    // A counter rather than a flag, so batches may nest; only the outermost one's end announces
    // the rows.
    ++model_.batches_;
}

SendListModel::Batch::~Batch()
{
    if (--model_.batches_ == 0)
        model_.flushPending();
}

void SendListModel::flushPending()
{
    if (shown_ == rows_.size())
        return;
    // The last row is inclusive: with 5 shown of 8 held, rows 5 to 7 are announced. shown_ changes
    // between the two calls because rowCount() reports it.
    beginInsertRows(QModelIndex(), int(shown_), int(rows_.size()) - 1);
    shown_ = rows_.size();
    endInsertRows();
}

void SendListModel::removeAt(int row)
{
    flushPending();
    if (row < 0 || row >= count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    shown_ = rows_.size();
    rebuildTels();  // the rows after it moved up
    endRemoveRows();
}

void SendListModel::clear()
{
    beginResetModel();
    // Swapping with an empty vector gives the memory back, which clear() on the vector would not.
    std::vector<Row>().swap(rows_);
    shown_ = 0;
    rebuildTels();
    endResetModel();
}

int SendListModel::removeIf(const std::function<bool(const QString &)> &doomed, int *tracked)
{
    flushPending();
    size_t first = 0;
    while (first < rows_.size() && !doomed(rows_[first].tel))
        ++first;
    if (first == rows_.size())
        return 0;  // nothing goes: the views keep their selection
    const int was = tracked ? *tracked : -1;
    if (tracked && was >= int(first))
        *tracked = -1;  // found again below unless it goes
    // One reset for the views rather than a removal per row; one pass over the rows.
    beginResetModel();
    // Kept rows slide down over the gaps. With rows A B C D, B doomed and row 3 tracked, C moves
    // to 1 and D to 2, so the tracked row becomes 2 and 1 is returned.
    size_t kept = first;
    for (size_t i = first + 1; i < rows_.size(); ++i) {
        if (doomed(rows_[i].tel))
            continue;
        if (int(i) == was)
            *tracked = int(kept);
        rows_[kept++] = std::move(rows_[i]);
    }
    const int removed = int(rows_.size() - kept);
    rows_.resize(kept);
    shown_ = rows_.size();
    rebuildTels();
    endResetModel();
    return removed;
}

void SendListModel::renumber()
{
    flushPending();
    bool changed = false;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const int n = int(i) + 1;
        if (rows_[i].number != n) {
            rows_[i].number = n;
            changed = true;
        }
    }
    // One signal covers the whole column, and none is sent when the numbers were right already.
    if (changed)
        emit dataChanged(index(0, NumberColumn), index(count() - 1, NumberColumn), {Qt::DisplayRole});
}

int SendListModel::rowCount(const QModelIndex &parent) const
{
    // shown_ and not count(): rows of an open batch must stay hidden until they are announced.
    return parent.isValid() ? 0 : int(shown_);
}

int SendListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SendListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Row &r = rows_[size_t(index.row())];
    switch (index.column()) {
    case NumberColumn: return QString::number(r.number);
    case NameColumn: return r.name;
    case TelColumn: return r.tel;
    default: return QVariant();
    }
}

QVariant SendListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NumberColumn: return QStringLiteral("编号");
    case NameColumn: return QStringLiteral("姓名");
    case TelColumn: return QStringLiteral("电话号码");
    default: return QVariant();
    }
}

Qt::ItemFlags SendListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QSize SendListRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
    return size;
}

int GbkLength(const QString &text)
{
    for (QChar c : text) {
        // Pure ASCII text skips the conversion; the first other character has the whole text
        // encoded, so "ab中" gives 4.
        if (c.unicode() >= 0x80)
            return int(toGbk(text).size());
    }
    return int(text.size());
}

} // namespace lumora
