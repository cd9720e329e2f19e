// The grid over a query: 100,000 rows through the model, bound columns, the current row kept
// in step both ways, multi-row selection as bookmarks, select all and the end meaning the
// whole result (not the rows read so far), edits showing at once.
#include <dbgrid.h>
#include <testdb.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QtTest>

#include <functional>

namespace {
// Drives a DBGrid and the Query behind it together, over a database made anew for each test
// function. Actions go in on one side, as mouse clicks, keys and scrolling on the grid or as moves
// and edits on the query, and the checks read the other side. Rows reach the model in batches, so
// several tests first establish that only part of the result is loaded and then ask for something
// that concerns all of it. Bookmarks tie a selection to query records, whatever row number they
// have at the moment.
const QString kMembers = QStringLiteral("select * from Teltb where :qy in(-1, AreaId)");

void bindMemberColumns(db::DBGrid& grid)
{
    grid.addColumn(QStringLiteral("mNo"), QStringLiteral("会员号"), 80);
    grid.addColumn(QStringLiteral("mName"), QStringLiteral("姓名"), 100);
    grid.addColumn(QStringLiteral("mTel"), QStringLiteral("电话"), 150);
}

// Reads the model's display text, so a check compares what the user would see and not the field's
// raw value.
QString cell(const db::DBGrid& grid, int row, int column)
{
    return grid.model()->index(row, column).data().toString();
}

// Clicks the middle of column 1 in viewport coordinates, so the row must be in view and the grid
// already laid out.
void click(db::DBGrid& grid, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QRect r = grid.visualRect(grid.model()->index(row, 1));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, r.center());
}
}  // namespace

class TestGrid : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hundredThousandRows();
    void multiRowSelectionAsBookmarks();
    void singleSelectionFollowsQuery();
    void selectAllIsEveryRowOfTheResult();
    void theEndIsTheResultsLastRow_data();
    void theEndIsTheResultsLastRow();
    void editsShowAtOnce();

private:
    // Declared before conn_, so that plain destruction also ends the connection first, as
    // cleanup() does.
    std::unique_ptr<dbtest::TestDb> db_;
    std::unique_ptr<db::Connection> conn_;
};

void TestGrid::init()
{
    QString whyNot;
    db_ = dbtest::TestDb::make(dbtest::Backend::Sqlite, &whyNot);
    // A failure here makes QtTest pass over the test function, so no test body runs with a null
    // conn_.
    QVERIFY2(db_, qPrintable(whyNot));
    conn_ = db_->connect();
}

void TestGrid::cleanup()
{
    conn_.reset();
    db_.reset();
}

void TestGrid::hundredThousandRows()
{
    dbtest::fillMembers(*conn_, 100000);
    db::Query q(conn_.get(), kMembers);
    // Since -1 is itself in the list (-1, AreaId), this value lets every row through; 3 would pass
    // only rows whose AreaId is 3.
    q.setParam(QStringLiteral("qy"), -1);
    db::DBGrid grid;
    grid.setQuery(&q);
    bindMemberColumns(grid);
    q.open();
    grid.resize(500, 400);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    // Only the first rows are read at open; scrolling to the end reads more.
    const int firstRead = grid.model()->rowCount();
    QVERIFY(firstRead > 0 && firstRead < 100000);
    QVERIFY(grid.model()->canFetchMore({}));
    grid.scrollToBottom();
    // Retried while events run, because the further rows need not be there when scrollToBottom()
    // returns.
    QTRY_VERIFY(grid.model()->rowCount() > firstRead);
    QCOMPARE(q.recordCount(), 100000);  // an exact count reads the rest
    QCOMPARE(grid.model()->rowCount(), 100000);
    QVERIFY(!grid.model()->canFetchMore({}));
    QCOMPARE(grid.model()->columnCount(), 3);
    QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("姓名"));
    QCOMPARE(grid.horizontalHeader()->sectionSize(2), 150);  // widths hold after the open
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("M000000"));
    QCOMPARE(cell(grid, 99999, 2), QStringLiteral("13900099999"));
    // Scrolling and counting loaded 100,000 rows without moving the current one.
    QCOMPARE(grid.currentIndex().row(), 0);

    // From query to grid first; the setCurrentIndex() below tests the opposite direction.
    q.gotoBookmark(q.bookmarkAt(50000));
    QCOMPARE(grid.currentIndex().row(), 50000);
    QVERIFY(grid.rowAt(grid.visualRect(grid.currentIndex()).center().y()) == 50000);  // scrolled into view
    grid.setCurrentIndex(grid.model()->index(70000, 0));
    QCOMPARE(q.currentRow(), 70000);
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M070000"));

    q.close();
    q.setParam(QStringLiteral("qy"), 3);
    q.open();
    QCOMPARE(q.recordCount(), 10000);
    QCOMPARE(grid.model()->rowCount(), 10000);
    // With qy at 3 a tenth of the rows match and the first is M000002, so a model still holding
    // the earlier result would show M000000 here.
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("M000002"));
    QCOMPARE(grid.horizontalHeader()->sectionSize(0), 80);
}

void TestGrid::multiRowSelectionAsBookmarks()
{
    dbtest::seedMembers(*conn_);
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    db::DBGrid grid;
    grid.setMultiSelect(true);
    grid.setQuery(&q);
    bindMemberColumns(grid);
    grid.resize(500, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QSignalSpy clicks(&grid, &db::DBGrid::cellClicked);
    QSignalSpy doubleClicks(&grid, &db::DBGrid::cellDoubleClicked);

    QVERIFY(grid.selectedBookmarks().isEmpty());  // an open leaves nothing selected
    click(grid, 3);
    QCOMPARE(q.currentRow(), 3);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).toInt(), 3);
    // The signal's second argument is the bound field's name, not the caption; click() aims at
    // column 1, hence mName.
    QCOMPARE(clicks.at(0).at(1).toString(), QStringLiteral("mName"));
    // Row 3 is selected by the plain click. Adding 1 and 4 and then toggling 3 leaves 1 and 4,
    // while the current row stays at 3: current row and selection are separate things.
    click(grid, 1, Qt::ControlModifier);
    click(grid, 4, Qt::ControlModifier);
    click(grid, 3, Qt::ControlModifier);  // Ctrl+click again takes a row out
    QCOMPARE(grid.selectedBookmarks(), QList<db::Bookmark>({q.bookmarkAt(1), q.bookmarkAt(4)}));  // record order
    QCOMPARE(q.currentRow(), 3);

    click(grid, 0);  // a plain click selects that row alone
    // The plain click on row 0 set the anchor, so Shift extends over rows 0, 1 and 2.
    click(grid, 2, Qt::ShiftModifier);
    QCOMPARE(grid.selectedCount(), 3);
    QCOMPARE(grid.selectedBookmarks().first(), q.bookmarkAt(0));

    // Deleting the selected rows the way the member window does.
    const QList<db::Bookmark> marks = grid.selectedBookmarks();
    // Bookmarks are needed because each removal shifts the rows below it up; row numbers noted
    // beforehand would point at the wrong records.
    for (db::Bookmark b : marks) {
        q.gotoBookmark(b);
        q.remove();
    }
    QCOMPARE(grid.model()->rowCount(), 2);
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("M004"));

    // Column 2 is clicked directly, as click() only reaches column 1, so the double click must
    // report mTel.
    const QRect r = grid.visualRect(grid.model()->index(1, 2));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QCOMPARE(doubleClicks.count(), 1);
    QCOMPARE(doubleClicks.at(0).at(1).toString(), QStringLiteral("mTel"));
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M005"));

    q.close();
    q.open();
    QVERIFY(grid.selectedBookmarks().isEmpty());  // reopening empties the selection
}

void TestGrid::singleSelectionFollowsQuery()
{
    dbtest::seedMembers(*conn_);
    db::Query q(conn_.get(), QStringLiteral("select * from Areatb"));
    db::DBGrid grid;
    // The query is attached before it opens here and after it opens in the multi-row test, so both
    // orders are exercised.
    grid.setQuery(&q);  // no bound columns: every field under its name
    q.open();
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(grid.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Auid"));
    q.next();
    // In single selection the selected row is the query's current one, so next() alone moves it.
    QCOMPARE(grid.selectedBookmarks(), QList<db::Bookmark>({q.bookmark()}));
    click(grid, 0);
    QCOMPARE(q.currentRow(), 0);
    QCOMPARE(grid.selectedCount(), 1);
}

namespace {
constexpr int kLongList = 5000;  // past the first rows read and several batches after them

// Holds a long query and its grid, shown but perhaps not yet exposed; callers wait for that before
// using geometry. The query is declared first so that the grid, which refers to it, is destroyed
// first.
struct LongList {
    db::Query q;
    db::DBGrid grid;

    explicit LongList(db::Connection* conn) : q(conn, kMembers)
    {
        // The table must be filled before the open, or the result would not contain these rows.
        dbtest::fillMembers(*conn, kLongList);
        q.setParam(QStringLiteral("qy"), -1);
        q.open();
        grid.setMultiSelect(true);
        grid.setQuery(&q);
        bindMemberColumns(grid);
        grid.resize(500, 300);
        grid.show();
    }
    bool shownSelected(int row) const
    {
        // Asks the view's own selection model, which is what gets painted, and not the bookmark
        // list.
        return grid.selectionModel()->isRowSelected(row, {});
    }
    bool lastRowInView() const
    {
        const QRect r = grid.visualRect(grid.model()->index(kLongList - 1, 0));
        // The row count is checked too, because the index of row 4999 means something only once
        // all 5000 rows are loaded.
        return grid.model()->rowCount() == kLongList && grid.viewport()->rect().contains(r);
    }
};
}  // namespace

void TestGrid::selectAllIsEveryRowOfTheResult()
{
    LongList l(conn_.get());
    QVERIFY(QTest::qWaitForWindowExposed(&l.grid));
    QVERIFY(l.grid.model()->rowCount() < kLongList);
    QTest::keyClick(&l.grid, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(l.shownSelected(0));
    // Rows read later are shown selected as they come; an exact count reads the rest.
    l.q.fetchMore(1000);
    QVERIFY(l.shownSelected(l.grid.model()->rowCount() - 1));
    QCOMPARE(l.grid.selectedCount(), kLongList);
    const QList<db::Bookmark> marks = l.grid.selectedBookmarks();
    QCOMPARE(marks.size(), kLongList);
    QCOMPARE(marks.first(), l.q.bookmarkAt(0));
    QCOMPARE(marks.last(), l.q.bookmarkAt(kLongList - 1));
    QVERIFY(l.shownSelected(kLongList - 1));

    // Ctrl+click takes one row out of all of them, the unread ones included.
    l.q.close();
    l.q.open();
    QCOMPARE(l.grid.selectedCount(), 0);
    QTest::keyClick(&l.grid, Qt::Key_A, Qt::ControlModifier);
    click(l.grid, 3, Qt::ControlModifier);
    QCOMPARE(l.grid.selectedCount(), kLongList - 1);
    // The marks date from before the reopen, so this also relies on the same records getting equal
    // bookmarks in both opens.
    QList<db::Bookmark> allButOne = marks;
    allButOne.removeAt(3);
    QCOMPARE(l.grid.selectedBookmarks(), allButOne);

    // A plain click selects its row alone; rows removed from the result leave select all.
    click(l.grid, 5);
    QCOMPARE(l.grid.selectedCount(), 1);
    QTest::keyClick(&l.grid, Qt::Key_A, Qt::ControlModifier);
    l.q.first();
    l.q.remove();
    // Removing one of 5000 selected rows gives 4999; a total remembered from Ctrl+A would be one
    // too high.
    QCOMPARE(l.grid.selectedCount(), kLongList - 1);
}

void TestGrid::theEndIsTheResultsLastRow_data()
{
    // Each data row carries a function, so one test body serves three ways of reaching the end.
    QTest::addColumn<std::function<void(db::DBGrid&)>>("goToEnd");
    QTest::newRow("Ctrl+End") << std::function<void(db::DBGrid&)>(
        [](db::DBGrid& g) { QTest::keyClick(&g, Qt::Key_End, Qt::ControlModifier); });
    QTest::newRow("scroll bar's Bottom") << std::function<void(db::DBGrid&)>(
        [](db::DBGrid& g) { g.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum); });
    QTest::newRow("scroll bar dragged to the end") << std::function<void(db::DBGrid&)>([](db::DBGrid& g) {
        QScrollBar* bar = g.verticalScrollBar();
        // Pressing, moving and releasing imitates a drag. The target is the maximum at that
        // moment, which covers only the rows read so far.
        bar->setSliderDown(true);
        bar->setSliderPosition(bar->maximum());
        bar->setSliderDown(false);
    });
}

void TestGrid::theEndIsTheResultsLastRow()
{
    QFETCH(std::function<void(db::DBGrid&)>, goToEnd);
    LongList l(conn_.get());
    QVERIFY(QTest::qWaitForWindowExposed(&l.grid));
    l.grid.setFocus();
    goToEnd(l.grid);
    // Lets pending layout and scroll events run before the rectangles are read.
    QApplication::processEvents();
    QVERIFY(l.lastRowInView());
    // Only the key is held to moving the current row; the scroll bar cases are held to the view
    // alone.
    if (QTest::currentDataTag() == QByteArrayLiteral("Ctrl+End"))
        QCOMPARE(l.q.currentRow(), kLongList - 1);
}

void TestGrid::editsShowAtOnce()
{
    dbtest::seedMembers(*conn_);
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    db::DBGrid grid;
    grid.setQuery(&q);
    bindMemberColumns(grid);

    q.append();
    // Five seeded rows plus the pending one, which counts as a row before it is posted.
    QCOMPARE(grid.model()->rowCount(), 6);
    QCOMPARE(grid.currentIndex().row(), 5);
    q.field(QStringLiteral("mTel")).setString(QStringLiteral("13911112222"));
    QCOMPARE(cell(grid, 5, 2), QStringLiteral("13911112222"));  // the pending row shows its buffer
    q.post();
    QCOMPARE(cell(grid, 5, 2), QStringLiteral("13911112222"));
    q.append();
    q.cancel();
    // Cancelling drops the seventh row and brings the current row back to the posted one at index
    // 5.
    QCOMPARE(grid.model()->rowCount(), 6);
    QCOMPARE(grid.currentIndex().row(), 5);

    q.first();
    q.edit();
    q.field(QStringLiteral("mName")).setString(QStringLiteral("新名"));
    q.post();
    QCOMPARE(cell(grid, 0, 1), QStringLiteral("新名"));
    q.remove();
    QCOMPARE(grid.model()->rowCount(), 5);
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("M002"));
}

// Widgets need the QApplication this macro creates; the guiless variant used by the other tests
// would not do.
QTEST_MAIN(TestGrid)
#include "test_grid.moc"
