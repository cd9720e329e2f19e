/*
 * Shows a query's rows in a table view and keeps the view's current row and the query's in step.
 * The query's signals drive the model: each "about to" signal opens a model change and its partner
 * closes it, so the two have to arrive in pairs. The grid sits on top and passes current-row moves
 * both ways, with syncing_ stopping the echo. Select all is a flag beside the real selection, and
 * ownSelection_ tells the grid's own selection changes from the operator's. Reading more rows goes
 * through the query, whose append signals then grow the model.
 */
#include "dbgrid.h"

#include "dberror.h"
#include "sqlstatement.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>

namespace db {

// ---- model -------------------------------------------------------------------------------

QueryModel::QueryModel(QObject* parent) : QAbstractTableModel(parent) {}

void QueryModel::setQuery(Query* query)
{
    // Everything between here and endResetModel happens inside one reset, so the views never see
    // the new query with the old column map.
    beginResetModel();
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    // The disconnect above already took the row links with it, so only the handles are dropped
    // here.
    rowLinks_.clear();
    held_ = false;
    query_ = query;
    connectQuery();
    refreshColumnMap();
    endResetModel();
}

Query* QueryModel::query() const
{
    return query_;
}

void QueryModel::connectQuery()
{
    if (!query_)
        return;
    connectRows();
    // While the query changes many rows (Query::ManyRows) the views wait in a reset for the end.
    connect(query_, &Query::aboutToChangeManyRows, this, [this] {
        // The reset opens before the row links go. With them cut, row signals sent during the loop
        // cannot start an insert or a removal inside the open reset.
        beginResetModel();
        for (const QMetaObject::Connection& link : rowLinks_)
            disconnect(link);
        rowLinks_.clear();
        held_ = true;
    });
    connect(query_, &Query::manyRowsChanged, this, [this] {
        // Cleared before endResetModel, so whoever reacts to modelReset already finds the model
        // usable. The row links come back first for the same reason: later changes must be
        // announced again.
        held_ = false;
        connectRows();
        refreshColumnMap();
        endResetModel();
    });
    // When destroyed is emitted the QPointer already reads null, so setQuery skips the disconnect
    // and simply leaves an empty model.
    connect(query_, &QObject::destroyed, this, [this] { setQuery(nullptr); });
}

void QueryModel::connectRows()
{
    rowLinks_ = {
        connect(query_, &Query::aboutToReset, this, [this] { beginResetModel(); }),
        connect(query_, &Query::reset, this,
                [this] {
                    // A reset may bring other fields, so positions are looked up again before the
                    // views read the model.
                    refreshColumnMap();
                    endResetModel();
                }),
        connect(query_, &Query::aboutToInsertRow, this, [this](int row) { beginInsertRows({}, row, row); }),
        connect(query_, &Query::rowInserted, this, [this] { endInsertRows(); }),
        connect(query_, &Query::aboutToAppendRows, this,
                [this](int first, int last) { beginInsertRows({}, first, last); }),
        connect(query_, &Query::rowsAppended, this, [this] { endInsertRows(); }),
        connect(query_, &Query::aboutToRemoveRow, this, [this](int row) { beginRemoveRows({}, row, row); }),
        connect(query_, &Query::rowRemoved, this, [this] { endRemoveRows(); }),
        connect(query_, &Query::rowChanged, this,
                [this](int row) {
                    // With a negative row or no columns there would be no valid index to report.
                    if (row >= 0 && columnCount() > 0)
                        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
                }),
    };
}

bool QueryModel::held() const
{
    return held_;
}

void QueryModel::setColumns(const QList<Column>& columns)
{
    beginResetModel();
    columns_ = columns;
    refreshColumnMap();
    endResetModel();
}

QList<QueryModel::Column> QueryModel::columns() const
{
    return columns_;
}

void QueryModel::refreshColumnMap()
{
    // With no query the map stays empty while bound columns still count in columnCount, so code
    // that indexes the map checks its size first.
    fieldIndex_.clear();
    if (!query_)
        return;
    if (columns_.isEmpty()) {
        for (int i = 0; i < query_->fieldCount(); ++i)
            fieldIndex_ << i;
        return;
    }
    // One entry per bound column, kept even when the field is absent, so that map positions equal
    // column numbers. Columns id, foo over a query having only id at position 0 give 0, -1.
    for (const Column& c : columns_)
        fieldIndex_ << query_->fieldIndex(c.field);
}

QString QueryModel::fieldOfColumn(int column) const
{
    if (column < 0 || column >= fieldIndex_.size())
        return QString();
    if (!columns_.isEmpty())
        return columns_.at(column).field;
    // With nothing bound, the map holds the field positions themselves, and value() gives an empty
    // name when the position is out of range.
    return query_ ? query_->fieldNames().value(fieldIndex_.at(column)) : QString();
}

int QueryModel::rowCount(const QModelIndex& parent) const
{
    // Counts the rows read so far, not the whole result; canFetchMore tells the view that more
    // exist. A valid parent has no children, as this is a table and not a tree.
    return parent.isValid() || !query_ || !query_->isOpen() ? 0 : query_->fetchedCount();
}

int QueryModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return columns_.isEmpty() ? int(fieldIndex_.size()) : int(columns_.size());
}

QString QueryModel::displayText(const QVariant& value)
{
    return detail::variantToText(value);
}

QVariant QueryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !query_ || !index.isValid() || index.column() >= fieldIndex_.size())
        return QVariant();
    const int field = fieldIndex_.at(index.column());
    // A bound column whose field the query lacks shows empty cells instead of failing.
    return field < 0 ? QVariant() : QVariant(displayText(query_->value(index.row(), field)));
}

QVariant QueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (!columns_.isEmpty())
        return section < columns_.size() ? QVariant(columns_.at(section).title) : QVariant();
    return fieldOfColumn(section);
}

bool QueryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && query_ && query_->isOpen() && !query_->isComplete();
}

void QueryModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // No beginInsertRows here: the query's aboutToAppendRows and rowsAppended signals do that
    // through the row links. The error is caught because the view calls this from its event
    // handling, through which Qt does not let exceptions pass.
    try {
        query_->fetchMore(1000);
    } catch (const Error& e) {
        reportError(e);
    }
}

Qt::ItemFlags QueryModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- grid --------------------------------------------------------------------------------

DBGrid::DBGrid(QWidget* parent) : QTableView(parent), model_(new QueryModel(this))
{
    connectAllSelected();  // ahead of the selection model, which hears of removals after it
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);  // one height: no per-row measuring
    fitRowHeight();
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    // The selection model is created by setModel, so this link and the selectionChanged one below
    // must come after it, and would be lost if another model were set.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { onViewCurrentChanged(current); });
    // Connected after setModel, so on a reset the view's own handlers run first and the widths
    // land on the rebuilt header.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { applyWidths(); });
    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { emit cellClicked(index.row(), model_->fieldOfColumn(index.column())); });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        emit cellDoubleClicked(index.row(), model_->fieldOfColumn(index.column()));
    });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { onScrollAction(action); });
    // A selection change outside the grid's own brackets came from elsewhere, such as a click, so
    // the selection no longer stands for the whole result.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (ownSelection_ == 0)
            allSelected_ = false;
    });
}

// Select all holds while only the grid changes the selection: rows read later are selected as
// they come, removed rows leave it, and any change of the operator's (or a reopened query)
// ends it.
void DBGrid::connectAllSelected()
{
    // If 1,000 rows are selected and 1,000 more arrive, the selection is made anew as rows 0 to
    // 1999.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        if (allSelected_)
            selectEveryReadRow();
    });
    // The selection model drops removed rows from the selection between these two signals. The
    // raised counter marks that change as the grid's own, so select all survives a removal.
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { ++ownSelection_; });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { --ownSelection_; });
    // QItemSelectionModel::reset emits no signals, so the selectionChanged handler would miss this
    // case.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { allSelected_ = false; });
}

// One run over the rows read so far, whatever was selected before.
void DBGrid::selectEveryReadRow()
{
    const int rows = model_->rowCount(), columns = model_->columnCount();
    // A counter and not a flag, so brackets can nest without an inner one ending the outer.
    ++ownSelection_;
    if (rows > 0 && columns > 0) {
        selectionModel()->select(QItemSelection(model_->index(0, 0), model_->index(rows - 1, columns - 1)),
                                 QItemSelectionModel::ClearAndSelect);
    } else {
        selectionModel()->clearSelection();
    }
    --ownSelection_;
}

void DBGrid::selectAll()
{
    // The mode needs multi-row selection and an open query; otherwise the call does nothing.
    if (!multiSelect_ || !query() || !query()->isOpen())
        return;
    // Selects only what has been read and starts no reading. The flag set next covers the rest as
    // it comes.
    selectEveryReadRow();
    allSelected_ = true;
}

bool DBGrid::allSelected() const
{
    return allSelected_;
}

void DBGrid::fetchAllRows()
{
    // canFetchMore is false without an open query, so query() can be used below without a check.
    if (!model_->canFetchMore({}))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        query()->fetchAll();
    } catch (const Error& e) {
        // Override cursors are stacked, so each path has to undo the one set above. Here it goes
        // before the report, which would otherwise run under the wait cursor.
        QApplication::restoreOverrideCursor();
        reportError(e.text());
        return;
    }
    QApplication::restoreOverrideCursor();
}

// Ctrl+End goes to the last row of the result, not of the rows read so far.
QModelIndex DBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // The rest is read before the base class picks the target, since it works from the model's row
    // count. Testing the Ctrl bit alone lets Ctrl+Shift+End through as well.
    if (action == MoveEnd && (modifiers & Qt::ControlModifier))
        fetchAllRows();
    return QTableView::moveCursor(action, modifiers);
}

// A change that keeps the selection and adds to it or takes from it (Ctrl+click) starts from
// every row: the rows still unread are read (and so selected) first.
QItemSelectionModel::SelectionFlags DBGrid::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    const QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    // With 1,000 of 5,000 rows read, Ctrl+click on row 10 first reads the other 4,000, selected on
    // arrival because the mode still holds. The toggle then takes out row 10, which ends the mode
    // and leaves 4,999 rows. A command that clears needs no reading.
    if (allSelected_ && command != QItemSelectionModel::NoUpdate && !(command & QItemSelectionModel::Clear))
        const_cast<DBGrid*>(this)->fetchAllRows();
    return command;
}

// The scroll bar's end (dragged there, or its "Bottom") is the result's last row; the wheel
// and the arrows still read a batch at a time as they near it.
void DBGrid::onScrollAction(int action)
{
    QScrollBar* bar = verticalScrollBar();
    // actionTriggered comes before the bar's value changes, so sliderPosition is the one to
    // compare. The wheel also sends SliderMove, but without the slider held down, and so does not
    // count as a jump to the end.
    const bool toEnd = action == QAbstractSlider::SliderToMaximum
        || (action == QAbstractSlider::SliderMove && bar->isSliderDown() && bar->sliderPosition() == bar->maximum());
    if (!toEnd || !model_->canFetchMore({}))
        return;
    fetchAllRows();
    scrollToBottom();  // lays the rows out first: the bar's range is the whole result's
}

void DBGrid::fitRowHeight()
{
    // The minimum is lowered first so that it does not hold rows above the size set next: a text
    // height of 16 gives rows of 22 pixels.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void DBGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // Rows have a fixed height and are not measured, so a new font needs the height set again.
    if (event->type() == QEvent::FontChange)
        fitRowHeight();
}

void DBGrid::setQuery(Query* query)
{
    // Removes only the grid's own links; the model drops its links in its setQuery.
    if (Query* old = model_->query())
        disconnect(old, nullptr, this, nullptr);
    // The model goes first, so the row sync below checks its row against the new query's rows.
    model_->setQuery(query);
    if (query) {
        connect(query, &Query::currentRowChanged, this, [this](int row) {
            // While the model is held the views are in a reset and its indexes must not be used.
            if (!model_->held())
                onQueryCurrentChanged(row);
        });
        onQueryCurrentChanged(query->currentRow());
    }
}

Query* DBGrid::query() const
{
    return model_->query();
}

QueryModel* DBGrid::queryModel() const
{
    return model_;
}

void DBGrid::addColumn(const QString& field, const QString& title, int width)
{
    QList<QueryModel::Column> columns = model_->columns();
    columns.append({field, title, width});
    model_->setColumns(columns);
    // setColumns resets the model, which loses the view's current index, so it is taken from the
    // query again.
    if (query())
        onQueryCurrentChanged(query()->currentRow());
}

void DBGrid::clearColumns()
{
    model_->setColumns({});
}

void DBGrid::applyWidths()
{
    const QList<QueryModel::Column> columns = model_->columns();
    for (int i = 0; i < columns.size(); ++i) {
        // Widths of zero or less leave the header's size alone. A bound width is applied again at
        // each reset, replacing one the operator dragged.
        if (columns.at(i).width > 0)
            horizontalHeader()->resizeSection(i, columns.at(i).width);
    }
}

void DBGrid::setMultiSelect(bool on)
{
    multiSelect_ = on;
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    clearSelection();
}

bool DBGrid::multiSelect() const
{
    return multiSelect_;
}

QList<std::pair<int, int>> DBGrid::selectedRuns() const
{
    QList<std::pair<int, int>> runs;
    Query* q = query();
    if (!q || !q->isOpen())
        return runs;
    if (allSelected_) {
        // The selection itself knows only the rows read, so the run comes from the query's full
        // count.
        const int rows = q->recordCount();
        if (rows > 0)
            runs.append({0, rows - 1});
        return runs;
    }
    // Whole rows are selected, so each range of the selection is a run of rows.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.isValid())
            runs.append({range.top(), range.bottom()});
    }
    // Sorting lets one pass join runs that overlap or touch: (0,2), (3,5), (4,9), (12,12) become
    // (0,9), (12,12). The max below matters when a run lies inside the one before it.
    std::sort(runs.begin(), runs.end());
    QList<std::pair<int, int>> joined;
    for (const auto& run : runs) {
        if (!joined.isEmpty() && run.first <= joined.last().second + 1)
            joined.last().second = std::max(joined.last().second, run.second);
        else
            joined.append(run);
    }
    return joined;
}

QList<Bookmark> DBGrid::selectedBookmarks() const
{
    QList<Bookmark> out;
    // Joined runs share no row, so each bookmark appears once. Without a query there are no runs,
    // and query() is not touched.
    for (const auto& [first, last] : selectedRuns()) {
        for (int row = first; row <= last; ++row)
            out << query()->bookmarkAt(row);
    }
    return out;
}

int DBGrid::selectedCount() const
{
    int count = 0;
    for (const auto& [first, last] : selectedRuns())
        count += last - first + 1;
    return count;
}

void DBGrid::onViewCurrentChanged(const QModelIndex& current)
{
    Query* q = query();
    // The comparison with the query's row ends the round trip when the view is only following the
    // query.
    if (syncing_ || !q || !q->isOpen() || !current.isValid() || current.row() == q->currentRow())
        return;
    try {
        q->setCurrentRow(current.row());
    } catch (const Error& e) {
        // The move failed, so the view goes back to the row the query still holds before the error
        // is reported.
        onQueryCurrentChanged(q->currentRow());
        reportError(e);
    }
}

void DBGrid::onQueryCurrentChanged(int row)
{
    if (syncing_)
        return;
    // Setting the index below emits the view's currentRowChanged, which must not be sent back to
    // the query.
    syncing_ = true;
    // No current row, or one not read yet, leaves the view without a current index and its
    // selection as it was.
    if (row < 0 || row >= model_->rowCount()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
        const int column = std::max(0, currentIndex().column());
        // Keeps the operator's column, within the columns there are: column 5 of a grid now
        // showing three becomes 2, and no current index gives 0.
        const QModelIndex index = model_->index(row, std::min(column, std::max(0, model_->columnCount() - 1)));
        // In multi-row mode the current row moves without touching the selection, so select all
        // holds too.
        const auto flags = multiSelect_ ? QItemSelectionModel::NoUpdate
                                        : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        selectionModel()->setCurrentIndex(index, flags);
        scrollTo(index);
    }
    syncing_ = false;
}

}  // namespace db
