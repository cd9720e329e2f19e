// The send list from the main window: moving members in (">>", ">", double-click),
// removing rows, the four number filters, numbering and the count label, saving the message.
#include "contactsfixture.h"
#include "operate.h"
#include "support/testmain.h"

#include "gbk.h"
#include "publicunit.h"
#include "query.h"
#include "sendlist.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>

using namespace lumora;
using test::MainWindow;
using test::Member;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// The name is built from the trimmed number while the number itself stays as given, so a member
// holding " 139" is named 名139. Blank or padded numbers therefore reach the window unchanged, and
// an expected row can be worked out from its number alone.
std::vector<Member> withTels(const QStringList &tels)
{
    std::vector<Member> out;
    for (const QString &t : tels)
        out.push_back(Member{QString(), QStringLiteral("名") + t.trimmed(), t, std::nullopt});
    return out;
}

// Reads the rows in list order and leaves spaces in place, so comparing the result checks order
// and exact text as well as content.
QStringList tels(const MainWindow &w)
{
    QStringList out;
    for (int i = 0; i < w.main->SendListCount(); ++i)
        out << w.main->SendListTel(i);
    return out;
}

// Rows numbered 1..n, qfCount n, the label showing n.
bool numberedAndCounted(const MainWindow &w)
{
    // The row count is the measure here; the numbers, qfCount and the label are each held against
    // it. AddToSendList leaves the label alone, so a test that adds rows directly must call
    // ShowSendCount before relying on this.
    const int n = w.main->SendListCount();
    for (int i = 0; i < n; ++i)
        if (w.main->sendList->number(i) != i + 1)
            return false;
    return w.main->qfCount == n && w.main->lblqfCount->text() == QStringLiteral("记录数量：%1").arg(n);
}

// Returns -1 when nothing is selected. Taking the first row is enough because the list allows a
// single selection.
int selectedSendRow(const MainWindow &w)
{
    const QModelIndexList rows = w.main->lvTelList->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

} // namespace

// Each test builds its own MainWindow, so no rows, selection or recorded boxes carry over from one
// to the next.
class TestSendList : public QObject {
    Q_OBJECT

private slots:
    void moveAllSkipsBlanksAndRepeats()
    {
        // Blank numbers (spaces, a tab) are not moved; a leading space makes another number;
        // the second of two equal numbers is a repeat.
        MainWindow w({}, withTels({"13900000001", "   ", "", "\t", " 13900000001", "13900000002", "13900000001"}));
        w.main->SpeedButton35->click();
        // Of the seven members, those at 0, 4 and 5 survive. They are numbered 1 to 3 because
        // numbering counts the rows added, not the members visited.
        QCOMPARE(w.sendRows(), (QStringList{"1|名13900000001|13900000001", "2|名13900000001| 13900000001",
                                            "3|名13900000002|13900000002"}));
        QVERIFY(numberedAndCounted(w));
        QCOMPARE(selectedSendRow(w), 2);
        // Row 6 is the repeat that was skipped, so the current row follows the visit and not the
        // last member added.
        QCOMPARE(w.main->aqyQufa->currentRow(), 6);  // the visit ends on the last member
        // Again: nothing added, the last row selected again, the label unchanged.
        w.main->lvTelList->clearSelection();
        // The selection was cleared first, so row 2 being selected afterwards can only come from
        // this second click.
        w.main->SpeedButton35->click();
        QCOMPARE(w.main->SendListCount(), 3);
        QVERIFY(numberedAndCounted(w));
        QCOMPARE(selectedSendRow(w), 2);
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void moveAllWithNothingToMove_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::newRow("no member") << QStringList();
        QTest::newRow("no numbers") << QStringList{"", " "};
    }
    void moveAllWithNothingToMove()
    {
        QFETCH(QStringList, members);
        MainWindow w({}, withTels(members));
        w.main->SpeedButton35->click();
        QCOMPARE(w.main->SendListCount(), 0);
        // An empty list has no last row to select, so the move must leave the selection empty.
        QCOMPARE(selectedSendRow(w), -1);
        QCOMPARE(w.main->lblqfCount->text(), QStringLiteral("记录数量：0"));
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void moveSelectedOnly()
    {
        MainWindow w({}, withTels({"1", "2", "3", "4", "2"}));
        // The plain click starts a new selection and the Ctrl clicks extend it to rows 3, 1 and 4,
        // deliberately out of record order.
        test::clickRow(w.main->DBGridEh14, 3);
        test::clickRow(w.main->DBGridEh14, 1, Qt::ControlModifier);
        test::clickRow(w.main->DBGridEh14, 4, Qt::ControlModifier);  // repeats row 1's number
        w.main->SpeedButton36->click();
        // Rows 1, 3 and 4 are visited in that order: "2" and "4" are added, then the second "2" is
        // skipped. Following the clicks instead would have put "4" first.
        QCOMPARE(w.sendRows(), (QStringList{"1|名2|2", "2|名4|4"}));  // record order
        QVERIFY(numberedAndCounted(w));
        QCOMPARE(selectedSendRow(w), -1);  // no row selected or scrolled to
        // A double-click selects the row alone and moves it.
        test::doubleClickRow(w.main->DBGridEh14, 0);
        QCOMPARE(w.sendRows(), (QStringList{"1|名2|2", "2|名4|4", "3|名1|1"}));
        QVERIFY(numberedAndCounted(w));
    }

    void removeRenumbersAndTheNextNumberFollows()
    {
        MainWindow w({}, withTels({"1", "2", "3", "4", "5", "6"}));
        // Only the first click goes without Ctrl, which starts the selection; the others add to
        // it. Row 5, number "6", is left out so that it can be moved later.
        for (int r = 0; r < 5; ++r)
            test::clickRow(w.main->DBGridEh14, r, r ? Qt::ControlModifier : Qt::NoModifier);
        w.main->SpeedButton36->click();
        test::clickRow(w.main->lvTelList, 2);
        w.main->SpeedButton37->click();
        QCOMPARE(tels(w), (QStringList{"1", "2", "4", "5"}));
        QVERIFY(numberedAndCounted(w));
        // The selected row is gone and no other takes its place: pressing again removes nothing.
        QCOMPARE(selectedSendRow(w), -1);
        w.main->SpeedButton37->click();
        QCOMPARE(tels(w), (QStringList{"1", "2", "4", "5"}));
        test::clickRow(w.main->DBGridEh14, 5);
        w.main->SpeedButton36->click();
        // Four rows are left after the removal, so the new one gets 5. A counter that ignored
        // removals would have given it 6.
        QCOMPARE(w.sendRows().last(), QStringLiteral("5|名6|6"));
        QCOMPARE(w.main->lblqfCount->text(), QStringLiteral("记录数量：5"));
        // A double-click on the list removes that row; with none selected nothing goes.
        test::doubleClickRow(w.main->lvTelList, 0);
        QCOMPARE(tels(w), (QStringList{"2", "4", "5", "6"}));
        QVERIFY(numberedAndCounted(w));
        QCOMPARE(selectedSendRow(w), -1);
        w.main->lvTelList->clearSelection();
        w.main->SpeedButton37->click();
        QCOMPARE(w.main->SendListCount(), 4);
    }

    void clearAllThenMoveOneStartsAtOne()
    {
        MainWindow w({}, withTels({"1", "2", "3"}));
        w.main->SpeedButton35->click();
        w.main->SpeedButton38->click();
        QCOMPARE(w.main->SendListCount(), 0);
        QCOMPARE(w.main->lblqfCount->text(), QStringLiteral("记录数量：0"));
        // Moving skips numbers the list already holds, so if clearing left "2" behind in the
        // lookup, the move below would add nothing.
        QVERIFY(!w.main->TelInSendList("2"));
        test::clickRow(w.main->DBGridEh14, 1);
        w.main->SpeedButton36->click();
        QCOMPARE(w.sendRows(), QStringList{"1|名2|2"});
        QVERIFY(numberedAndCounted(w));
        QVERIFY(w.boxes.shown.isEmpty());
    }

    // The item column holds the object name of a menu action, and the row names say which numbers
    // that action removes.
    void filters_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // The lengths are 0, 6, 7, 10, 11 and 12, on both sides of the limits 7 and 11. The last
        // entry is six long only when its leading space is counted.
        const QStringList lengths{"", "123456", "1234567", "1234567890", "12345678901", "123456789012", " 23456"};
        QTest::newRow("<7") << "N61" << lengths
                            << QStringList{"1234567", "1234567890", "12345678901", "123456789012"};
        QTest::newRow("<11") << "N111" << lengths << QStringList{"12345678901", "123456789012"};
        QTest::newRow(">11") << "N112" << lengths
                             << QStringList{"", "123456", "1234567", "1234567890", "12345678901", " 23456"};
        // A Chinese character counts two bytes.
        QTest::newRow("<7, Chinese") << "N61" << QStringList{"电话123", "电话12"} << QStringList{"电话123"};
        // One Chinese character and nine digits make 11 bytes, which stays; with eight digits it
        // is 10, which goes.
        QTest::newRow("<11, Chinese") << "N111" << QStringList{"转139123456", "转13912345"}
                                      << QStringList{"转139123456"};
        // 转1391234567 has eleven characters but 2+10 = 12 bytes, so it goes.
        QTest::newRow(">11, Chinese") << "N112" << QStringList{"转139123456", "转1391234567"}
                                      << QStringList{"转139123456"};
        QTest::newRow("trailing space counts") << "N112" << QStringList{"13912345678 ", "13912345678"}
                                               << QStringList{"13912345678"};
        // The survivors contain 13, 15 or 18 at some position: 02088139000 stays because of the 13
        // in its middle. 02088888888, 12345 and the empty number contain none of them and go.
        QTest::newRow("prefix anywhere") << "N1351371"
                                         << QStringList{"13912345678", "+8613912345678", "02088139000", "02088888888",
                                                        "18912345678", "12345", "", "8615312345678"}
                                         << QStringList{"13912345678", "+8613912345678", "02088139000",
                                                        "18912345678", "8615312345678"};
        QTest::newRow("prefix, all mobile") << "N1351371" << QStringList{"13012345678", "15612345678"}
                                            << QStringList{"13012345678", "15612345678"};
        QTest::newRow("empty list") << "N1351371" << QStringList() << QStringList();
    }
    // Runs one filter from the menu on a list filled directly, then checks the rows, the
    // numbering, the count and the number lookup together, since a removal has to keep all of them
    // in step.
    void filters()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        MainWindow w({}, {});
        for (const QString &t : before)
            w.main->AddToSendList(QStringLiteral("名"), t);
        w.main->ShowSendCount();
        test::clickRow(w.main->lvTelList, 0);
        QAction *action = w.main->ppmQFDel->findChild<QAction *>(item);
        // Stops the test here if the menu has no action of that name, before the pointer is used.
        QVERIFY(action);
        action->trigger();
        QCOMPARE(tels(w), after);
        QVERIFY(numberedAndCounted(w));
        // Goes through the removed numbers as well as the kept ones, so a number left behind in
        // the lookup after its row went is noticed.
        for (const QString &t : before)
            QCOMPARE(w.main->TelInSendList(t), after.contains(t));
        QVERIFY(w.boxes.shown.isEmpty());
        // The next row follows the survivors.
        w.main->AddToSendList(QString(), QStringLiteral("x"));
        // The added row sits at index after.size(). With four survivors that is index 4, numbered
        // 5; with an empty list it is index 0, numbered 1.
        QCOMPARE(w.main->sendList->number(int(after.size())), int(after.size()) + 1);
    }

    void filterKeepsTheSelectedRowSelected_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("after");  // -1: the selected row was removed, none is selected
        // The filter removes rows 0 and 2, the numbers "1" and "2". Row 1 therefore moves to 0 and
        // row 3 to 1, while a selection on row 2 is lost.
        QTest::newRow("survivor moves up") << 1 << 0;
        QTest::newRow("removed") << 2 << -1;
        QTest::newRow("last survivor") << 3 << 1;
    }
    void filterKeepsTheSelectedRowSelected()
    {
        QFETCH(int, selected);
        QFETCH(int, after);
        MainWindow w({}, {});
        for (const char *t : {"1", "1234567", "2", "12345678"})
            w.main->AddToSendList(QString(), QString::fromLatin1(t));
        test::clickRow(w.main->lvTelList, selected);
        w.main->N61->trigger();
        QCOMPARE(tels(w), (QStringList{"1234567", "12345678"}));
        QCOMPARE(selectedSendRow(w), after);
        // "清除选中" removes that row and only that one.
        w.main->SpeedButton37->click();
        // If the filter took the selected row, the button finds no selection and both survivors
        // stay; otherwise one of the two goes.
        QCOMPARE(w.main->SendListCount(), after < 0 ? 2 : 1);
    }

    void filterMenuStandsInOrder()
    {
        MainWindow w({}, {});
        QStringList names;
        for (QAction *a : w.main->ppmQFDel->actions())
            names << a->objectName();
        // The filter tests look actions up by name and would not notice a changed order, so it is
        // fixed here.
        QCOMPARE(names, (QStringList{"N61", "N111", "N112", "N1351371"}));
    }

    // The counts under the editor follow the typing and the list, and agree with the estimate
    // the confirmation shows.
    void liveCountsFollowTypingAndTheList()
    {
        MainWindow w({}, withTels({"13900000001", "13900000002", "13900000003"}));
        w.main->Memo1->setPlainText(QStringLiteral("会").repeated(67));
        // The share per number is worked out with an empty list too; only the total is 0.
        QCOMPARE(w.main->lblMsgCount->text(),
                 QStringLiteral("字数: 67    计费长度: 67    每个号码 2 条    0 个号码共 0 条"));
        w.main->SpeedButton35->click();
        QCOMPARE(w.main->lblMsgCount->text(),
                 QStringLiteral("字数: 67    计费长度: 67    每个号码 2 条    3 个号码共 6 条"));
        test::clickRow(w.main->lvTelList, 0);
        w.main->SpeedButton37->click();
        // Removing a row must refresh this label as well: 2 numbers at 2 messages each make 4.
        QVERIFY(w.main->lblMsgCount->text().endsWith(QStringLiteral("2 个号码共 4 条")));
        w.main->Memo1->setPlainText(QStringLiteral("好?😀"));
        // The emoji counts as one character although QString stores it as two units. It is also
        // the one character reported as lost; the question mark that was typed is not.
        QCOMPARE(w.main->lblMsgCount->text(),
                 QStringLiteral("字数: 3    计费长度: 3    每个号码 1 条    2 个号码共 2 条    有 1 个字符无法保存,会变成\"?\""));
    }

    void saveMessageWritesFlagThenFile()
    {
        MainWindow w({}, {});
        w.main->Memo1->setPlainText(QStringLiteral("第一行\n第二行"));
        w.main->SpeedButton43->click();
        QCOMPARE(w.boxes.texts(), QStringList{"保存成功."});
        QCOMPARE(w.boxes.shown[0].kind, Kind::Information);
        QCOMPARE(ReadIniString("Option.ini", "SMS", "qftext"), QStringLiteral("ok"));
        // The editor's line break is written as a carriage return and line feed, and the text as
        // GBK bytes, so the comparison is made on raw bytes.
        QCOMPARE(w.folder.readBytes("smstext.txt"), toGbk(QStringLiteral("第一行\r\n第二行")));
    }

    // The flag is written before the file, so when the file is refused the flag is already "ok"
    // and stays so.
    void refusedFileShowsTheErrorAndNoSuccess()
    {
        MainWindow w({}, {});
        // A folder where the file should be: refused for root too.
        QVERIFY(QDir().mkpath(w.folder.file("smstext.txt")));
        w.main->SpeedButton43->click();
        QCOMPARE(w.boxes.texts(Kind::ErrorReport).size(), 1);
        QVERIFY(!w.boxes.texts().contains(QStringLiteral("保存成功.")));
        QCOMPARE(ReadIniString("Option.ini", "SMS", "qftext"), QStringLiteral("ok"));  // the flag stays
    }
};

LUMORA_TEST_MAIN(TestSendList)
#include "test_sendlist.moc"
