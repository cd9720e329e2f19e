// A category with more members than the member grid has read: select all, and the end of the
// list, mean every member of the category, and ">" and "删除选中" after select all act on all.
#include "contactsfixture.h"
#include "operate.h"
#include "support/testmain.h"

#include "query.h"

#include <QLabel>

using namespace lumora;
using test::MainWindow;
using test::Member;

namespace {

// Past the rows the grid reads at first and a batch after them.
constexpr int kMembers = 3000;

// Category 一部 holds kMembers members, 二部 two.
std::vector<Member> fixture()
{
    std::vector<Member> out;
    for (int i = 0; i < kMembers; ++i)
        out.push_back(test::memberWithTel(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')), 1));
    out.push_back(test::memberWithTel(QStringLiteral("1"), 2));
    out.push_back(test::memberWithTel(QStringLiteral("2"), 2));
    return out;
}

// The window listing category 一部, with fewer rows read than it has.
struct LongCategory : MainWindow {
    LongCategory() : MainWindow({"一部", "二部"}, fixture())
    {
        test::clickRow(main->DBGridEh13, 0);
        QVERIFY(main->DBGridEh14->model()->rowCount() < kMembers);
    }
    void selectAll() { QTest::keyClick(main->DBGridEh14, Qt::Key_A, Qt::ControlModifier); }
    QString currentTel() { return main->aqyQufa->field(QStringLiteral("mTel")).asString(); }
};

const QString kLastTel = QStringLiteral("139%1").arg(kMembers - 1, 8, 10, QLatin1Char('0'));

} // namespace

class TestWholeList : public QObject {
    Q_OBJECT

private slots:
    void selectAllThenMoveTakesEveryMember()
    {
        LongCategory w;
        w.selectAll();
        w.main->SpeedButton36->click();
        const QStringList rows = w.sendRows();
        QCOMPARE(rows.size(), kMembers);
        QCOMPARE(rows.last(), QStringLiteral("%1|名%2|%2").arg(kMembers).arg(kLastTel));
        QCOMPARE(w.main->lblqfCount->text(), QStringLiteral("记录数量：%1").arg(kMembers));
        QCOMPARE(w.currentTel(), kLastTel);  // the visit ends on the last selected member
    }

    void selectAllThenDeleteDeletesEveryMemberOfTheCategory()
    {
        LongCategory w;
        w.selectAll();
        w.boxes.answers.push_back(true);
        w.main->Button7->click();
        QCOMPARE(w.members(), (std::vector<Member>{test::memberWithTel("1", 2), test::memberWithTel("2", 2)}));
        QCOMPARE(w.main->DBGridEh14->model()->rowCount(), 0);
    }

    void ctrlEndGoesToTheLastMember()
    {
        LongCategory w;
        QTest::keyClick(w.main->DBGridEh14, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.main->aqyQufa->currentRow(), kMembers - 1);
        QCOMPARE(w.currentTel(), kLastTel);
    }
};

LUMORA_TEST_MAIN(TestWholeList)
#include "test_whole_list.moc"
