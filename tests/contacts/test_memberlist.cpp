// The member list's search box, the member count after each category's name, and the
// export of members to a workbook.
#include "contactsfixture.h"
#include "operate.h"
#include "support/testmain.h"

#include "memberlist.h"
#include "query.h"
#include "workbook.h"

#include <QLineEdit>
#include <QMenu>
#include <QTimer>

using namespace lumora;
using test::MainWindow;
using test::Member;
using test::member;
using Kind = ui::RecordingDialogs::Kind;

namespace {

const std::vector<Member> kMembers{
    member("A100", "张三", "13900000001", 1), member("A101", "李四", "13900000002", 2),
    member("B200", "张小明", "13800000100", 1), member("50%", "王五", "13700000003", std::nullopt),
    member("B201", "赵六", "13912345678", 2),
};

// The member numbers the grid lists, in order.
QStringList listedNumbers(const MainWindow &w)
{
    QStringList out;
    db::Query *q = w.main->aqyQufa;
    q->fetchAll();
    for (int r = 0; r < q->fetchedCount(); ++r)
        out << q->value(r, q->fieldIndex(QStringLiteral("mNo"))).toString();
    return out;
}

QString shownCategory(const MainWindow &w, int row)
{
    QStyleOptionViewItem option;
    const QModelIndex index = w.main->DBGridEh13->model()->index(row, 1);
    w.main->categoryCounts->initStyleOption(&option, index);
    return option.text;
}

QList<QStringList> readTable(const QString &path)
{
    auto book = workbook::Workbook::open(path);
    book->activateFirstSheet();
    QList<QStringList> rows;
    for (int r = book->usedRangeFirstRow(); r <= book->usedRangeLastRow(); ++r)
        rows << QStringList{book->cellText(r, 1), book->cellText(r, 2), book->cellText(r, 3), book->cellText(r, 4)};
    return rows;
}

const QStringList kHeader{"会员号", "姓名", "电话", "分类"};

} // namespace

class TestMemberList : public QObject {
    Q_OBJECT

private slots:
    void searchMatchesAnywhereAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("name, inside") << "小" << QStringList{"B200"};
        QTest::newRow("name, start") << "张" << QStringList{"A100", "B200"};
        QTest::newRow("telephone, middle") << "12345" << QStringList{"B201"};
        QTest::newRow("member number") << "A10" << QStringList{"A100", "A101"};
        QTest::newRow("a percent sign is itself") << "%" << QStringList{"50%"};
        QTest::newRow("an underscore is itself") << "_" << QStringList{};
        QTest::newRow("case as typed") << "a10" << QStringList{};
        QTest::newRow("blanks around are ignored") << "  赵六 " << QStringList{"B201"};
        QTest::newRow("cleared: all again") << "" << QStringList{"A100", "A101", "B200", "50%", "B201"};
    }
    void searchMatchesAnywhereAsTyped()
    {
        QFETCH(QString, typed);
        MainWindow w({"一部", "二部"}, kMembers);
        test::typeInto(w.main->edtSearch, QStringLiteral("1"));  // a search before, replaced below
        test::typeInto(w.main->edtSearch, typed);
        QTRY_VERIFY(!w.main->tmrSearch->isActive());  // the search runs once the typing pauses
        QTEST(listedNumbers(w), "numbers");
        QCOMPARE(w.boxes.shown.size(), 0);
    }

    // Over 100,000 members the search finds exactly its members, the first page at once and
    // the rest as the list is read.
    void searchOverManyMembers()
    {
        std::vector<Member> many;
        for (int i = 0; i < 100000; ++i)
            many.push_back(Member{QStringLiteral("M%1").arg(i), QStringLiteral("会员%1").arg(i),
                                  QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')), std::nullopt});
        MainWindow w({}, many);
        w.main->edtSearch->setText(QStringLiteral("会员9999"));
        test::pressEnter(w.main->edtSearch);
        QCOMPARE(listedNumbers(w), (QStringList{"M9999", "M99990", "M99991", "M99992", "M99993", "M99994", "M99995",
                                                "M99996", "M99997", "M99998", "M99999"}));
        w.main->edtSearch->setText(QStringLiteral("13900"));
        test::pressEnter(w.main->edtSearch);
        QVERIFY(!w.main->aqyQufa->isComplete());  // a page read, not the whole table
        QCOMPARE(w.main->aqyQufa->recordCount(), 100000);
    }

    // The search stays while the categories change, and the members found can be edited.
    void searchKeepsToTheCategoryAndEdits()
    {
        MainWindow w({"一部", "二部"}, kMembers);
        w.main->edtSearch->setText(QStringLiteral("张"));
        test::pressEnter(w.main->edtSearch);
        QCOMPARE(listedNumbers(w), (QStringList{"A100", "B200"}));
        test::clickRow(w.main->DBGridEh13, 1);  // 二部
        QCOMPARE(listedNumbers(w), QStringList{});
        w.main->Button1->click();  // 全部会员
        QCOMPARE(listedNumbers(w), (QStringList{"A100", "B200"}));
        test::clickRow(w.main->DBGridEh14, 1);
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            test::typeInto(dlg.DBEdit2, QStringLiteral("张大明"));
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
        }));
        w.main->Button6->click();
        QCOMPARE(w.members()[2], member("B200", "张大明", "13800000100", 1));
        QCOMPARE(w.boxes.texts(Kind::ErrorReport), QStringList{});
    }

    void categoriesShowTheirMemberCounts()
    {
        MainWindow w({"一部", "二部", "空"}, kMembers);
        QTRY_COMPARE(shownCategory(w, 0), QStringLiteral("一部 (2)"));
        QCOMPARE(shownCategory(w, 1), QStringLiteral("二部 (2)"));
        QCOMPARE(shownCategory(w, 2), QStringLiteral("空 (0)"));
        // A member deleted (the delete goes through the member list) is counted off.
        test::clickRow(w.main->DBGridEh13, 0);
        test::clickRow(w.main->DBGridEh14, 0);
        w.boxes.answers.push_back(true);
        w.main->Button7->click();
        QTRY_COMPARE(shownCategory(w, 0), QStringLiteral("一部 (1)"));
        QCOMPARE(w.main->DBGridEh13->model()->data(w.main->DBGridEh13->model()->index(0, 1)).toString(),
                 QStringLiteral("一部"));  // the name itself is unchanged
    }

    void exportWritesTheListedOrAllMembers_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("everyone");
        QTest::addColumn<QList<QStringList>>("rows");
        const QList<QStringList> found{{"A101", "李四", "13900000002", "二部"}, {"B201", "赵六", "13912345678", "二部"}};
        const QList<QStringList> all{{"A100", "张三", "13900000001", "一部"},
                                     {"A101", "李四", "13900000002", "二部"},
                                     {"B200", "张小明", "13800000100", "一部"},
                                     {"50%", "王五", "13700000003", ""},
                                     {"B201", "赵六", "13912345678", "二部"}};
        QTest::newRow("listed, xlsx") << "list.xlsx" << false << found;
        QTest::newRow("listed, csv") << "list.csv" << false << found;
        QTest::newRow("all, xlsx") << "all.xlsx" << true << all;
    }
    void exportWritesTheListedOrAllMembers()
    {
        QFETCH(QString, file);
        QFETCH(bool, everyone);
        QFETCH(QList<QStringList>, rows);
        MainWindow w({"一部", "二部"}, kMembers);
        test::clickRow(w.main->DBGridEh13, 1);  // 二部, searched for "139"
        w.main->edtSearch->setText(QStringLiteral("139"));
        test::pressEnter(w.main->edtSearch);
        const QString path = w.folder.file(file);
        w.boxes.fileNames.push_back(path);
        (everyone ? w.main->N13 : w.main->N12)->trigger();
        QCOMPARE(w.boxes.shown[0].kind, Kind::SaveFile);
        QCOMPARE(w.boxes.texts(Kind::Information),
                 QStringList{QStringLiteral("已导出 %1 个会员到 %2 .").arg(rows.size()).arg(file)});
        QCOMPARE(readTable(path), QList<QStringList>{kHeader} + rows);
    }

    void exportRefusedOrCancelledWritesNothing()
    {
        MainWindow w({"一部"}, kMembers);
        w.main->N12->trigger();  // cancelled
        QCOMPARE(w.boxes.texts(), QStringList{QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)")});
        w.boxes.clear();
        const QString path = w.folder.file(QStringLiteral("没有/m.xlsx"));
        w.boxes.fileNames.push_back(path);
        w.main->N13->trigger();
        const QStringList reports = w.boxes.texts(Kind::ErrorReport);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith(QStringLiteral("无法写入文件")), qPrintable(reports[0]));
        QVERIFY(w.boxes.texts(Kind::Information).isEmpty());
        QVERIFY(!QFile::exists(path));
    }
};

LUMORA_TEST_MAIN(TestMemberList)
#include "test_memberlist.moc"
