// The classification window against a real database: both lists, the category choice,
// ">" / "<" / double click, the re-queries after a move, and rows written one by one by
// their identity, also when two members are equal in every column; select all on a list
// longer than the rows read.
#include "tongbu_support.h"
#include "testmain.h"

#include "guilei.h"

#include "dbgrid.h"
#include "dblookupcombobox.h"

#include <QGroupBox>
#include <QPushButton>

using namespace lumora;
using lumora::test::MainSession;
using lumora::test::Member;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// 东区 = 1, 西区 = 2. Two unclassified members are equal in every column.
struct Fixture : MainSession {
    // As a member of the derived struct it is destroyed before the MainSession base, so the window
    // goes before the session whose connection it was given.
    std::unique_ptr<TfrmGuilei> w;

    // The members are added before the window is built, because the tests expect its left list to
    // be filled as soon as it opens. The last value of each row is the category number; a null one
    // means unclassified.
    Fixture() : MainSession({"东区", "西区"})
    {
        add({{"1", "甲", "1301", QVariant()},
             {"2", "乙", "1302", 1},
             {"3", "丙", "1303", QVariant()},
             {"3", "丙", "1303", QVariant()},
             {"5", "戊", "1305", 2}});
        w = std::make_unique<TfrmGuilei>(data->MainConn);
        w->show();
    }

    // Picks a category as a user would. In Qt, setCurrentIndex does not send activated, so the
    // signal is emitted by hand; without it the window would not react. A failed QVERIFY leaves
    // only this helper, not the test that called it.
    void pick(const QString &category)
    {
        const int i = w->DBLookupComboBox1->findText(category);
        QVERIFY(i >= 0);
        w->DBLookupComboBox1->setCurrentIndex(i);
        emit w->DBLookupComboBox1->activated(i);
    }

    // Selects rows of a grid as Ctrl+click does.
    static void select(db::DBGrid *grid, const QList<int> &rows)
    {
        // Each index is added with Select, so without this an earlier selection would be moved
        // along with the given rows.
        grid->clearSelection();
        for (int r : rows)
            grid->selectionModel()->select(grid->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Reads the member numbers from the query behind the grid, in row order. A closed query gives
    // "(closed)", which keeps it apart from an open query without rows, which gives an empty list.
    static QStringList shown(db::DBGrid *grid)
    {
        QStringList out;
        db::Query *q = grid->query();
        if (!q->isOpen())
            return {QStringLiteral("(closed)")};
        for (int r = 0; r < q->recordCount(); ++r)
            out << q->value(r, q->fieldIndex(QStringLiteral("mNo"))).toString();
        return out;
    }
};

}  // namespace

class TestGuilei : public QObject {
    Q_OBJECT
private slots:
    void opensOnUnclassifiedMembers();
    void movingNeedsACategory();
    void movesSelectedRowsOneByOne();
    void selectAllMovesEveryListedMember();
    void doubleClickMovesEverySelectedRow();
    void takingOutListsMembersOnTheLeft();
    void nothingSelectedStillRequeries();
    void refusedWriteStopsAtThatRow();
    void exitCloses();
};

void TestGuilei::opensOnUnclassifiedMembers()
{
    Fixture f;
    QCOMPARE(f.w->windowTitle(), QStringLiteral("会员批量归类设置"));
    QCOMPARE(f.w->size(), QSize(927, 677));
    QCOMPARE(f.w->GroupBox1->width(), 424);
    QCOMPARE(f.w->GroupBox2->width(), 406);
    QCOMPARE(f.w->Panel2->height(), 41);
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), (QStringList{"1", "3", "3"}));
    // The right list has no query to show until a category is picked.
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), QStringList{"(closed)"});
    QCOMPARE(f.w->DBLookupComboBox1->text(), QString());
    QCOMPARE(f.w->DBLookupComboBox1->count(), 2);
    QCOMPARE(f.w->DBGridEh1->queryModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("姓名"));
    // Button2 lists all members on the left; Button1 below goes back to the unclassified ones.
    f.w->Button2->click();
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), (QStringList{"1", "2", "3", "3", "5"}));
    f.pick(QStringLiteral("西区"));
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), QStringList{"5"});
    QCOMPARE(f.w->aqyRight->sql(), QStringLiteral("select * from Teltb where AreaId=2"));
    f.w->Button1->click();
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), (QStringList{"1", "3", "3"}));
}

void TestGuilei::movingNeedsACategory()
{
    Fixture f;
    f.w->Button2->click();  // all mode: must survive the refused move
    Fixture::select(f.w->DBGridEh1, {0, 1});
    // Taken before the clicks, so that the comparison below proves neither button wrote anything.
    const QStringList before = f.stored();
    f.w->Button3->click();
    f.w->Button5->click();
    QCOMPARE(f.boxes.texts(Kind::Information), (QStringList{"请选择一个分类", "请选择一个分类"}));
    QCOMPARE(f.stored(), before);
    // Five rows mean the left list was not re-queried: after a completed move it would be back to
    // the unclassified three.
    QCOMPARE(Fixture::shown(f.w->DBGridEh1).size(), 5);
    QCOMPARE(f.w->DBGridEh1->selectedCount(), 2);
}

void TestGuilei::movesSelectedRowsOneByOne()
{
    Fixture f;
    f.w->Button2->click();  // all: 1, 2(东区), 3, 3, 5(西区)
    f.pick(QStringLiteral("西区"));
    Fixture::select(f.w->DBGridEh1, {1, 3, 4});  // another category's member, one of the twins, a member already there
    f.w->Button3->click();
    QVERIFY(f.boxes.shown.isEmpty());
    // Row 3 of the full list is the second twin, and only that one gets category 2. A write that
    // searched by column values could not tell the twins apart.
    QCOMPARE(f.stored(), (QStringList{"1|甲|1301|-", "2|乙|1302|2", "3|丙|1303|-", "3|丙|1303|2", "5|戊|1305|2"}));
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), (QStringList{"1", "3"}));  // back to unclassified
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), (QStringList{"2", "3", "5"}));
    // Choosing another category changes only the right list.
    Fixture::select(f.w->DBGridEh1, {1});
    f.pick(QStringLiteral("东区"));
    // Empty, not closed: the only member of 东区 was moved to 西区 above.
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), QStringList());
    // The selection survives only because the left list was not queried again.
    QCOMPARE(f.w->DBGridEh1->selectedCount(), 1);
}

void TestGuilei::selectAllMovesEveryListedMember()
{
    Fixture f;
    constexpr int kMore = 3000;  // past the rows the grid reads at first and a batch after them
    QList<Member> more;
    for (int i = 0; i < kMore; ++i)
        more.append({QStringLiteral("M%1").arg(i), QStringLiteral("名"), QStringLiteral("139%1").arg(i), QVariant()});
    f.add(more);
    f.w->Button1->click();
    QVERIFY(f.w->DBGridEh1->model()->rowCount() < kMore);
    f.pick(QStringLiteral("西区"));
    QTest::keyClick(f.w->DBGridEh1, Qt::Key_A, Qt::ControlModifier);
    f.w->Button3->click();
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), QStringList());
    QCOMPARE(Fixture::shown(f.w->DBGridEh2).size(), 1 + 3 + kMore);  // 5, then 1, 3, 3 and the rest
}

void TestGuilei::doubleClickMovesEverySelectedRow()
{
    Fixture f;
    f.pick(QStringLiteral("东区"));
    // visualRect gives viewport coordinates, so the mouse events must go to the viewport and not
    // to the grid itself.
    QWidget *viewport = f.w->DBGridEh1->viewport();
    const QPoint first = f.w->DBGridEh1->visualRect(f.w->DBGridEh1->model()->index(0, 0)).center();
    const QPoint third = f.w->DBGridEh1->visualRect(f.w->DBGridEh1->model()->index(2, 0)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, first);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, third);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::ControlModifier, third);
    // The double click's own press toggles the row under it once more: it ends selected.
    QCOMPARE(f.stored(), (QStringList{"1|甲|1301|1", "2|乙|1302|1", "3|丙|1303|-", "3|丙|1303|1", "5|戊|1305|2"}));
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), QStringList{"3"});
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), (QStringList{"1", "2", "3"}));
}

void TestGuilei::takingOutListsMembersOnTheLeft()
{
    Fixture f;
    f.pick(QStringLiteral("西区"));
    Fixture::select(f.w->DBGridEh2, {0});
    f.w->Button5->click();
    QCOMPARE(f.stored().last(), QStringLiteral("5|戊|1305|-"));
    // Member 5 turns up on the left without a mode switch, since taking out re-queries both lists.
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), (QStringList{"1", "3", "3", "5"}));
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), QStringList());
}

void TestGuilei::nothingSelectedStillRequeries()
{
    Fixture f;
    f.pick(QStringLiteral("东区"));
    // All mode makes the re-query visible: the left list must shrink from five members to three
    // although nothing was written.
    f.w->Button2->click();
    f.w->DBGridEh1->clearSelection();
    const QStringList before = f.stored();
    f.w->Button3->click();
    QCOMPARE(f.stored(), before);
    QCOMPARE(Fixture::shown(f.w->DBGridEh1), (QStringList{"1", "3", "3"}));
    QVERIFY(f.boxes.shown.isEmpty());
}

void TestGuilei::refusedWriteStopsAtThatRow()
{
    Fixture f;
    f.pick(QStringLiteral("东区"));
    Fixture::select(f.w->DBGridEh1, {0, 1, 2});
    // Another program deletes the second selected member (the first of the twins).
    {
        db::Connection other;
        OpenMainConnection(other);
        db::Query q(&other, QStringLiteral("select * from Teltb where mNo = '3'"));
        q.open();
        q.remove();
    }
    f.w->Button3->click();
    QCOMPARE(f.boxes.texts(Kind::ErrorReport).size(), 1);
    QCOMPARE(f.stored(), (QStringList{"1|甲|1301|1", "2|乙|1302|1", "3|丙|1303|-", "5|戊|1305|2"}));
    // Not re-queried: the left list still shows what it showed, with nothing left pending.
    QCOMPARE(f.w->aqyLeft->state(), db::Query::State::Browse);
    QCOMPARE(Fixture::shown(f.w->DBGridEh2), QStringList{"2"});
}

void TestGuilei::exitCloses()
{
    Fixture f;
    QVERIFY(f.w->isVisible());
    f.w->Button4->click();
    QVERIFY(!f.w->isVisible());
}

LUMORA_TEST_MAIN(TestGuilei)
#include "test_guilei.moc"
