// The rows a query holds, packed: each row's values encoded back to back in large shared
// blocks, a QVariant made only when a value is asked for. A member row of four short fields
// takes some 70 bytes here, against some 300 as a list of QVariants with a string apiece.
// Internal to Query.
#pragma once

#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

namespace db::detail {

class RowStore {
public:
    // Rows shown; rows read but not yet shown do not count.
    int size() const { return shown_; }
    bool empty() const { return shown_ == 0; }

    // A row shown at once (no rows may be waiting).
    void append(qint64 rowid, qint64 seq, const QVariantList& values);
    // Ends the row whose values were just given one by one through the add functions; it
    // waits, unseen, until showWaiting(), so a reader can read a batch before the views
    // hear of it.
    void appendBuilt(qint64 rowid, qint64 seq);
    int waiting() const { return int(rows_.size() - head_) - shown_; }
    void showWaiting() { shown_ = int(rows_.size() - head_); }
    void dropWaiting() { rows_.resize(head_ + size_t(shown_)); }
    // Moves the rows on the nearer side of it, so the deletes of a selection in record order
    // (each the first row left, as often as not) do not move every row behind it each.
    void erase(int row);
    void clear();

    qint64 rowid(int row) const { return entry(row).rowid; }
    void setRowId(int row, qint64 rowid) { entry(row).rowid = rowid; }
    qint64 seq(int row) const { return entry(row).seq; }
    // Position of the row whose seq is `seq` (seqs grow with the position), or -1.
    int positionOfSeq(qint64 seq) const;

    QVariant value(int row, int column) const;
    QVariantList values(int row) const;
    // Replaces a row's values; the old encoding stays unused in its block until clear().
    void setValues(int row, const QVariantList& values);
    // The same with the values just given through the add functions.
    void setBuilt(int row) { entry(row).data = store(); }

    // Encodes one value of the row under construction.
    void add(const QVariant& value);
    // Text values straight from a reader, without a QVariant in between.
    void addLatin1(const char* text, qsizetype length);
    void addText(const QString& text);

private:
    struct Entry {
        qint64 rowid;
        qint64 seq;
        const uchar* data;
    };
    Entry& entry(int row) { return rows_[head_ + size_t(row)]; }
    const Entry& entry(int row) const { return rows_[head_ + size_t(row)]; }
    const uchar* store();  // copies the row under construction into a block
    QVariant decode(const uchar*& p) const;

    std::vector<Entry> rows_;  // from head_ on: the shown rows, then those waiting
    size_t head_ = 0;          // entries in front left by erased rows
    int shown_ = 0;
    std::vector<std::unique_ptr<uchar[]>> blocks_;
    uchar* current_ = nullptr;  // the block rows go into
    size_t blockUsed_ = 0;
    size_t blockSize_ = 0;
    std::vector<uchar> building_;
    int buildingCount_ = 0;
    std::vector<QVariant> others_;  // values of kinds without an encoding of their own
};

}  // namespace db::detail
