#include "sendlist.h"

#include "gbk.h"

#include <algorithm>
#include <iterator>

namespace lumora {

SendListModel::SendListModel(QObject *parent) : QAbstractTableModel(parent) {}

void SendListModel::append(int number, const QString &name, const QString &tel)
{
    ++tels_[tel];
    if (batches_ > 0) {
        pending_.push_back(Row{number, name, tel});
        return;
    }
    const int row = int(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(Row{number, name, tel});
    endInsertRows();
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
    if (pending_.empty())
        return;
    const int first = int(rows_.size());
    beginInsertRows(QModelIndex(), first, first + int(pending_.size()) - 1);
    rows_.reserve(rows_.size() + pending_.size());
    std::move(pending_.begin(), pending_.end(), std::back_inserter(rows_));
    // The batch's room goes back too: 100,000 rows would otherwise leave 7 MB behind.
    std::vector<Row>().swap(pending_);
    endInsertRows();
}

void SendListModel::forget(const QString &tel)
{
    auto it = tels_.find(tel);
    if (it != tels_.end() && --it.value() <= 0)
        tels_.erase(it);
}

void SendListModel::removeAt(int row)
{
    flushPending();
    if (row < 0 || row >= count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    forget(rows_[size_t(row)].tel);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void SendListModel::clear()
{
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    pending_.clear();
    tels_.clear();
    tels_.squeeze();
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
    return parent.isValid() ? 0 : int(rows_.size());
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
