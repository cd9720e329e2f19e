// Read-only grid bound to a query: whole-row selection, optional multi-row selection held as
// bookmarks, current row kept in step with the query's. A model/view pair over the query's
// rows, so 100,000 rows cost no widget and no reload on scroll.
//
// The query reads its rows as the view scrolls to them, yet select all, Ctrl+End and the scroll
// bar's end mean the whole result: select all is a mode (every row of the query, those still
// unread too, each selected as it is read) rather than a selection of rows, and going to the
// end reads the rest first.
#pragma once

#include "query.h"

#include <QAbstractTableModel>
#include <QList>
#include <QTableView>

namespace db {

class QueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString field;
        QString title;
        int width = -1;  // -1 = the view's default
    };

    explicit QueryModel(QObject* parent = nullptr);
    void setQuery(Query* query);
    Query* query() const;
    // Bound columns; with none bound every field of the query is shown under its name.
    void setColumns(const QList<Column>& columns);
    QList<Column> columns() const;
    QString fieldOfColumn(int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The view asks for more rows as it scrolls to the end of those read so far.
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // How a field value is shown in a cell.
    static QString displayText(const QVariant& value);
    // Within a Query::ManyRows loop: the views are in a reset until it ends.
    bool held() const;

private:
    void connectQuery();
    void connectRows();
    void refreshColumnMap();

    QPointer<Query> query_;
    QList<Column> columns_;
    QVector<int> fieldIndex_;                  // per shown column: field position in the query, -1 if absent
    QList<QMetaObject::Connection> rowLinks_;  // the query's row signals, left while held
    bool held_ = false;
};

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);

    void setQuery(Query* query);
    Query* query() const;
    void addColumn(const QString& field, const QString& title, int width = -1);
    void clearColumns();
    QueryModel* queryModel() const;

    // Off: one selected row, the current one. On: click selects the row alone,
    // Ctrl+click adds or removes it, Shift+click selects a range.
    void setMultiSelect(bool on);
    bool multiSelect() const;
    // Every row of the query (multi-row selection), also those not read yet; Ctrl+A.
    void selectAll() override;
    bool allSelected() const;
    // Selected rows in record order as runs of positions (first, last), overlaps joined; with
    // all selected, one run over the whole result, read to its end first.
    QList<std::pair<int, int>> selectedRuns() const;
    // Bookmarks of the selected rows in record order (multi-row selection).
    QList<Bookmark> selectedBookmarks() const;
    int selectedCount() const;
    // Reads the rest of the result (a wait cursor meanwhile); a failure goes to the error report.
    void fetchAllRows();

signals:
    // After the clicked row became the query's current row.
    void cellClicked(int row, const QString& field);
    void cellDoubleClicked(int row, const QString& field);

protected:
    void changeEvent(QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void fitRowHeight();
    void onViewCurrentChanged(const QModelIndex& current);
    void onQueryCurrentChanged(int row);
    void applyWidths();
    void connectAllSelected();
    void selectEveryReadRow();
    void onScrollAction(int action);

    QueryModel* model_;
    bool multiSelect_ = false;
    bool syncing_ = false;
    bool allSelected_ = false;
    int ownSelection_ = 0;  // selection changes of the grid's own, which keep the mode
};

}  // namespace db
