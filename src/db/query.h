// Query object: SQL text with named parameters, opened into an in-memory result that the
// data-aware widgets show and that edits write back to the base table by row id.
//
// Rows are read as they are needed: open() reads the first few hundred, and the rest follow
// when a view scrolls to them, navigation passes them, or an exact count, a bookmark search
// or a write needs them all. Before anything writes through the connection, every query on it
// finishes reading, so no read is ever paused across a change.
#pragma once

#include "connection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

namespace db {

class Query;

// A row's bookmark: its row id in the base table, or its position when the result has none.
using Bookmark = qint64;

// Handle to one column of a query's current row (cheap to copy; valid while the query is open).
class Field {
public:
    Field(Query* query, int index) : query_(query), index_(index) {}

    QString name() const;
    int index() const { return index_; }
    bool isNull() const;
    QVariant asVariant() const;
    QString asString() const;      // null reads as ""
    QDateTime asDateTime() const;  // null or unreadable reads as an invalid QDateTime
    bool asBool() const;           // null reads as false
    qint64 asInteger() const;      // null reads as 0
    double asFloat() const;

    // Assignments go into the edit buffer; the query must be in edit or insert state.
    void setValue(const QVariant& value);
    void setString(const QString& text) { setValue(text); }
    void setNull() { setValue(QVariant()); }

private:
    Query* query_;
    int index_;
};

class Query : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Browse, Edit, Insert };

    explicit Query(QObject* parent = nullptr);
    Query(Connection* connection, const QString& sql, QObject* parent = nullptr);
    ~Query() override;

    void setConnection(Connection* connection);
    Connection* connection() const;
    // Replaces the whole SQL text; parameters keep their values where names match.
    void setSql(const QString& sql);
    QString sql() const;
    // Integer or text; a text holding a plain integer compares as that integer, as the
    // original driver converted wide-text parameters compared with numeric columns.
    void setParam(const QString& name, const QVariant& value);
    QVariant param(const QString& name) const;

    // Runs the SQL and holds its rows. Throws Error; the query stays closed then. Does
    // nothing on an open query: close it first to read the table afresh.
    void open();
    void close();
    bool isOpen() const;
    State state() const;

    // Navigation. eof() is true on an empty result or after next() passed the last row.
    bool first();
    bool next();
    bool prior();
    bool last();
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    int recordCount() const;  // exact: reads the rest of the result first
    // Rows read so far, and whether that is all of them.
    int fetchedCount() const;
    bool isComplete() const;
    void fetchMore(int rows);
    void fetchAll();
    int currentRow() const;  // -1 when there is no row
    void setCurrentRow(int row);
    Bookmark bookmark() const;  // of the current row; throws Error when there is none
    Bookmark bookmarkAt(int row) const;
    int rowOfBookmark(Bookmark bookmark) const;  // -1 when the row is not in the result
    // Makes the bookmarked row current; throws Error when it is no longer in the result.
    void gotoBookmark(Bookmark bookmark);

    // Fields, by name (case-insensitive; throws Error when absent) or by position.
    int fieldCount() const;
    QStringList fieldNames() const;
    int fieldIndex(const QString& name) const;  // -1 when absent
    int fieldSize(int index) const;             // characters of a text column; 0 = no limit
    Field field(const QString& name);
    Field field(int index);
    // Value of any row (the edit buffer for the current row while editing); for views.
    QVariant value(int row, int column) const;

    // Editing through the base table of a single-table select.
    bool canModify() const;
    QString baseTable() const;
    void append();  // new blank row at the end, becomes current, state Insert
    void edit();    // current row into state Edit
    void post();    // writes the pending row; AutoNumber and defaults are read back
    void cancel();  // drops a new row, or undoes changes to an existing one
    void remove();  // deletes the current row from the base table

    // Held around a loop that changes many rows one at a time (a delete of thousands): the
    // views hear of the result once, at the end, instead of each row (a view's cost per row
    // removed grows with the rows it shows).
    class ManyRows {
    public:
        explicit ManyRows(Query& query);
        ~ManyRows();
        ManyRows(const ManyRows&) = delete;
        ManyRows& operator=(const ManyRows&) = delete;

    private:
        QPointer<Query> query_;
    };

signals:
    void aboutToReset();
    void reset();  // opened, closed or reopened
    void aboutToInsertRow(int row);
    void rowInserted(int row);
    void aboutToAppendRows(int first, int last);  // more rows of the result were read
    void rowsAppended(int first, int last);
    void aboutToRemoveRow(int row);
    void rowRemoved(int row);
    void rowChanged(int row);         // values of one row changed
    void currentRowChanged(int row);  // -1 when there is no current row
    void stateChanged(db::Query::State state);
    // Around a ManyRows loop: between the two, a view may leave the other signals unheard and
    // show the query afresh at the end; currentRowChanged follows the end.
    void aboutToChangeManyRows();
    void manyRowsChanged();

private:
    friend class Field;
    struct Impl;
    std::unique_ptr<Impl> d;

    void setFieldValue(int column, const QVariant& value);
    void requireOpen(const char* what) const;
    void requireCurrent(const char* what) const;
    void moveTo(int row);
    void setState(State s);
    void rereadRow(int position);
    void postOnServer(const std::vector<std::pair<QString, QVariant>>& cols);
    void checkBrowseMode();
    void dropRow(int row, int preferred);
    int fetchedRowOfRowId(qint64 rowid) const;
};

// The Access file's read lock across a loop of row-by-row work (a lookup, then the row it
// adds or changes): the rows share one hold of it instead of taking it each. The hold is given
// up whenever control reaches the event loop (a progress dialog), and after it was held for a
// tenth of a second (then rows take it statement by statement for a few milliseconds), so
// other processes' writes wait no longer than that. The loop's grouped writes (GroupedSync)
// end their chunk with such a gap, at least every tenth of a second. Call row() as each
// row's work starts; it throws Error when that chunk's commit fails. Does nothing on
// connections that are not an Access file.
class LoopReads {
public:
    explicit LoopReads(Connection& connection);
    ~LoopReads();
    LoopReads(const LoopReads&) = delete;
    LoopReads& operator=(const LoopReads&) = delete;
    void row();
    void end();  // gives the hold up now

private:
    void leaveFileFree();
    Connection& connection_;
    QObject context_;  // ends the pending release with this object
    std::unique_ptr<ReadScope> hold_;
    QElapsedTimer held_;  // since the hold was taken, or given up for a gap
    QElapsedTimer sinceFree_;  // since the last gap
    bool gap_ = false;
    bool releaseQueued_ = false;
    bool givenUp_ = false;  // the event loop ended the hold since the last row
};

// Makes each bookmarked row current in turn, in the order given, and runs `work` on it (an
// edit and post, or a delete): a loop of single-row writes, each stored on its own, that share
// their disk syncs (GroupedSync) and the holds of the read lock (LoopReads). Returns once every
// row written is on disk; a failure stops the loop at that row, and the rows before it stay
// written.
void WriteRowByRow(Query& query, const QList<Bookmark>& rows, const std::function<void()>& work);

}  // namespace db
