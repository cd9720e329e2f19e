#pragma once
// The send list: numbered rows of a name and a telephone, in the order they were appended,
// with a count of every telephone beside them so that "is this number listed?" costs one
// hash look-up instead of a scan of the list. A table model, so a view of 100,000 rows
// makes no widget per row.
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace lumora {

class SendListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumberColumn, NameColumn, TelColumn, ColumnCount };

    explicit SendListModel(QObject *parent = nullptr);

    // Rows held, counting those of an open batch.
    int count() const { return int(rows_.size()); }
    int number(int row) const { return at(row).number; }
    QString name(int row) const { return at(row).name; }
    QString tel(int row) const { return at(row).tel; }
    // Some row's telephone is exactly `tel` (same characters; no trimming or case folding).
    bool contains(const QString &tel) const;

    void append(int number, const QString &name, const QString &tel);

    // While a batch is open, appended rows are held (and found by contains()) but the views
    // hear of them once, when it closes: 100,000 rows do not cost 100,000 view updates.
    class Batch {
    public:
        explicit Batch(SendListModel &model);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        SendListModel &model_;
    };
    void removeAt(int row);
    void clear();
    // Removes, in one pass, every row whose telephone `doomed` picks; returns how many went.
    // `tracked` (optional) holds a row and becomes where that row stands afterwards, or -1
    // when it went.
    int removeIf(const std::function<bool(const QString &tel)> &doomed, int *tracked = nullptr);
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
    const Row &at(int row) const { return rows_[size_t(row)]; }
    void flushPending();

    // Every row; the views know the first `shown_` (the others were appended during an open
    // batch and are announced when it closes).
    std::vector<Row> rows_;
    size_t shown_ = 0;
    int batches_ = 0;

    // The telephones, each with the first row that holds it: open addressing over slots
    // that keep the hash, so that an append touches one slot and compares texts only where
    // the hashes agree (QHash compares the key at every step of its probe, and copies it).
    // Rebuilt after removals, which move rows.
    struct TelSlot {
        uint32_t hash;
        uint32_t row;  // a row holding the telephone; unused while count is 0
        uint32_t count;
    };
    static uint32_t hashOf(QStringView tel);
    size_t findTel(QStringView tel, uint32_t hash) const;  // its slot, else the free one where it goes
    void addTel(uint32_t row);
    void rebuildTels();
    std::vector<TelSlot> telSlots_;  // a power of two long, at most half used
    size_t telsUsed_ = 0;
};

// Rows of the send list's view as high as the grids' rows: the font's height and a margin
// (Chinese glyphs come from a fallback font taller than the list's own).
class SendListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Length of `text` in GBK bytes: 1 for an ASCII character, 2 for a Chinese one.
int GbkLength(const QString &text);

} // namespace lumora
