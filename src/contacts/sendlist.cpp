#include "sendlist.h"

#include "gbk.h"

#include <algorithm>
#include <cstring>

namespace lumora {

uint32_t TelCounts::hashOf(QStringView tel)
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
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = mix(h ^ w ^ 0xFF);
    }
    return uint32_t(h ^ (h >> 32));
}

size_t TelCounts::find(QStringView tel, uint32_t hash) const
{
    const size_t mask = meta_.size() - 1;
    for (size_t i = home(hash);; i = (i + 1) & mask) {
        const Meta &m = meta_[i];
        if (m.count == 0 || (m.hash == hash && keys_[i] == tel))
            return i;
    }
}

bool TelCounts::contains(QStringView tel) const
{
    return used_ > 0 && meta_[find(tel, hashOf(tel))].count > 0;
}

void TelCounts::grow()
{
    std::vector<Meta> meta(std::max<size_t>(64, meta_.size() * 2), Meta{0, 0});
    std::vector<QString> keys(meta.size());
    const size_t mask = meta.size() - 1;
    for (size_t i = 0; i < meta_.size(); ++i) {
        if (meta_[i].count == 0)
            continue;
        size_t j = meta_[i].hash & mask;
        while (meta[j].count != 0)
            j = (j + 1) & mask;
        meta[j] = meta_[i];
        keys[j] = std::move(keys_[i]);
    }
    meta_.swap(meta);
    keys_.swap(keys);
}

void TelCounts::add(const QString &tel)
{
    if ((used_ + 1) * 2 > meta_.size())
        grow();
    const uint32_t hash = hashOf(tel);
    const size_t i = find(tel, hash);
    if (meta_[i].count++ == 0) {
        meta_[i].hash = hash;
        keys_[i] = tel;
        ++used_;
    }
}

void TelCounts::remove(QStringView tel)
{
    if (used_ == 0)
        return;
    size_t i = find(tel, hashOf(tel));
    if (meta_[i].count == 0 || --meta_[i].count > 0)
        return;
    // The slot frees; later entries of the same run move back so that no probe stops short
    // of them.
    const size_t mask = meta_.size() - 1;
    for (size_t j = (i + 1) & mask; meta_[j].count != 0; j = (j + 1) & mask) {
        const size_t k = home(meta_[j].hash);
        // The entry at j may fill i when its home is not in (i, j], cyclically.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (stays)
            continue;
        meta_[i] = meta_[j];
        keys_[i] = std::move(keys_[j]);
        i = j;
    }
    meta_[i] = Meta{0, 0};
    keys_[i] = QString();
    --used_;
}

void TelCounts::clear()
{
    std::vector<Meta>().swap(meta_);
    std::vector<QString>().swap(keys_);
    used_ = 0;
}

SendListModel::SendListModel(QObject *parent) : QAbstractTableModel(parent) {}

void SendListModel::append(int number, const QString &name, const QString &tel)
{
    tels_.add(tel);
    rows_.push_back(Row{number, name, tel});
    if (batches_ == 0)
        flushPending();
}

SendListModel::Batch::Batch(SendListModel &model) : model_(model)
{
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
    beginInsertRows(QModelIndex(), int(shown_), int(rows_.size()) - 1);
    shown_ = rows_.size();
    endInsertRows();
}

void SendListModel::forget(const QString &tel)
{
    tels_.remove(tel);
}

void SendListModel::removeAt(int row)
{
    flushPending();
    if (row < 0 || row >= count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    forget(rows_[size_t(row)].tel);
    rows_.erase(rows_.begin() + row);
    shown_ = rows_.size();
    endRemoveRows();
}

void SendListModel::clear()
{
    beginResetModel();
    std::vector<Row>().swap(rows_);
    shown_ = 0;
    tels_.clear();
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
    forget(rows_[first].tel);
    size_t kept = first;
    for (size_t i = first + 1; i < rows_.size(); ++i) {
        if (doomed(rows_[i].tel)) {
            forget(rows_[i].tel);
            continue;
        }
        if (int(i) == was)
            *tracked = int(kept);
        rows_[kept++] = std::move(rows_[i]);
    }
    const int removed = int(rows_.size() - kept);
    rows_.resize(kept);
    shown_ = rows_.size();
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
    if (changed)
        emit dataChanged(index(0, NumberColumn), index(count() - 1, NumberColumn), {Qt::DisplayRole});
}

int SendListModel::rowCount(const QModelIndex &parent) const
{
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
        if (c.unicode() >= 0x80)
            return int(toGbk(text).size());
    }
    return int(text.size());
}

} // namespace lumora
