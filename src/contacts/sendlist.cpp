#include "sendlist.h"

#include "gbk.h"

namespace lumora {

SendListModel::SendListModel(QObject *parent) : QAbstractTableModel(parent) {}

void SendListModel::append(int number, const QString &name, const QString &tel)
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    rows_.push_back(Row{number, name, tel});
    ++tels_[tel];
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
    tels_.clear();
    tels_.squeeze();
    endResetModel();
}

int SendListModel::removeIf(const std::function<bool(const QString &)> &doomed)
{
    size_t kept = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!doomed(rows_[i].tel)) {
            if (kept != i)
                rows_[kept] = std::move(rows_[i]);
            ++kept;
        }
    }
    const int removed = int(rows_.size() - kept);
    if (removed == 0)
        return 0;
    beginResetModel();
    rows_.resize(kept);
    tels_.clear();
    for (const Row &r : rows_)
        ++tels_[r.tel];
    endResetModel();
    return removed;
}

void SendListModel::renumber()
{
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
    return parent.isValid() ? 0 : count();
}

int SendListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SendListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count())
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

int GbkLength(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return int(toGbk(text).size());
    }
    return int(text.size());
}

} // namespace lumora
