#pragma once
// The send list: numbered rows of a name and a telephone, in the order they were appended,
// with a count of every telephone beside them so that "is this number listed?" costs one
// hash look-up instead of a scan of the list. A table model, so a view of 100,000 rows
// makes no widget per row.
#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

namespace lumora {

class SendListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumberColumn, NameColumn, TelColumn, ColumnCount };

    explicit SendListModel(QObject *parent = nullptr);

    int count() const { return int(rows_.size()); }
    int number(int row) const { return rows_[size_t(row)].number; }
    QString name(int row) const { return rows_[size_t(row)].name; }
    QString tel(int row) const { return rows_[size_t(row)].tel; }
    // Some row's telephone is exactly `tel` (same characters; no trimming or case folding).
    bool contains(const QString &tel) const { return tels_.contains(tel); }

    void append(int number, const QString &name, const QString &tel);
    void removeAt(int row);
    void clear();
    // Removes, in one pass, every row whose telephone `doomed` picks; returns how many went.
    int removeIf(const std::function<bool(const QString &tel)> &doomed);
    // Every row's number becomes its 1-based position.
    void renumber();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Row {
        int number;
        QString name;
        QString tel;
    };
    void forget(const QString &tel);

    std::vector<Row> rows_;
    QHash<QString, int> tels_;  // telephone -> rows holding it (imports may repeat one)
};

// Length of `text` in GBK bytes: 1 for an ASCII character, 2 for a Chinese one.
int GbkLength(const QString &text);

} // namespace lumora
