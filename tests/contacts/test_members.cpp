// Members: the member dialog (Enter chain, tab order, required number, category choice,
// pending record), deleting the selected members by row identity, deleting all.
#include "contactsfixture.h"
#include "support/serverdb.h"
#include "operate.h"
#include "support/testmain.h"

#include "dmunit.h"
#include "query.h"

#include "ui/databasewait.h"

#include <QApplication>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace lumora;
using test::MainWindow;
using test::Member;
using test::member;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// Each number also gives the other fields through memberWithTel: "1" becomes N1, 名1, 1. All of
// them share the one area.
std::vector<Member> tels(std::initializer_list<const char *> list, std::optional<int> area = std::nullopt)
{
    std::vector<Member> out;
    for (const char *t : list)
        out.push_back(test::memberWithTel(QString::fromUtf8(t), area));
    return out;
}

// Another program holding the database file (as the modem-side service does while it
// writes): its own lock on the lock file. Taken once this program has let the file go.
class OtherProgram {
public:
    explicit OtherProgram(const QString &folder)
        : fd_(::open((folder + QStringLiteral("DATA/db.mdb-lock")).toLocal8Bit().constData(), O_RDWR))
    {}
    ~OtherProgram()
    {
        ::close(fd_);
    }
    bool take()
    {
        // The rows just read may still hold the file until the event loop runs.
        for (int i = 0; i < 200 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++i)
            QTest::qWait(10);
        return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    void release()
    {
        ::flock(fd_, LOCK_UN);
    }

private:
    int fd_;
};

bool waitCursorShown()
{
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

// The widget Tab moves to from `w`.
QWidget *nextTabStop(QWidget *w)
{
    // The focus chain is a ring that also holds widgets Tab doesn't stop at, so those are skipped.
    // If nothing else accepts Tab, the walk comes back to `w` and returns it instead of looping
    // for ever.
    QWidget *n = w->nextInFocusChain();
    while (n != w && !(n->focusPolicy() & Qt::TabFocus))
        n = n->nextInFocusChain();
    return n;
}

} // namespace

class TestMembers : public QObject {
    Q_OBJECT

private slots:
    void enterWalksTheFieldsThenStores()
    {
        MainWindow w({"一部", "二部"}, {});
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            QCOMPARE(dlg.windowTitle(), QStringLiteral("新增"));
            QCOMPARE(dlg.size(), QSize(337, 221));
            QCOMPARE(dlg.DBLookupComboBox1->count(), 2);
            QCOMPARE(dlg.DBLookupComboBox1->text(), QString());  // no category unless picked
            // Tab order as the fields stand.
            QWidget *order[] = {dlg.DBEdit1, dlg.DBEdit2, dlg.DBEdit3, dlg.DBLookupComboBox1, dlg.Button1, dlg.Button2};
            for (size_t i = 1; i < std::size(order); ++i)
                QCOMPARE(nextTabStop(order[i - 1]), order[i]);
            // Two rounds, the first with a category and the second without, to show that the
            // choice made for one member isn't carried over to the next.
            for (int round = 0; round < 2; ++round) {
                dlg.DBEdit1->setFocus();
                test::typeInto(dlg.DBEdit1, QStringLiteral("1390000000%1").arg(round));
                test::pressEnter(dlg.DBEdit1);
                // Asks the dialog which child has its focus, which doesn't depend on the window
                // being active on the desktop.
                QCOMPARE(dlg.focusWidget(), dlg.DBEdit2);
                test::typeInto(dlg.DBEdit2, QStringLiteral("张%1").arg(round));
                test::pressEnter(dlg.DBEdit2);
                QCOMPARE(dlg.focusWidget(), dlg.DBEdit3);
                test::typeInto(dlg.DBEdit3, QStringLiteral("M%1").arg(round));
                test::pressEnter(dlg.DBEdit3);
                QCOMPARE(dlg.focusWidget(), dlg.DBLookupComboBox1);
                if (round == 0)
                    test::chooseCategory(dlg, QStringLiteral("二部"));
                // Enter on the last field stores the record and starts a blank one, with the focus
                // back on the first field.
                test::pressEnter(dlg.DBLookupComboBox1);
                QVERIFY(dlg.isVisible());
                QCOMPARE(dlg.focusWidget(), dlg.DBEdit1);
                QCOMPARE(dlg.DBEdit1->text(), QString());
                QCOMPARE(dlg.DBLookupComboBox1->text(), QString());
            }
        }));
        w.main->N6->trigger();
        QVERIFY2(w.boxes.shown.isEmpty(), qPrintable(w.boxes.texts().join('|')));
        // The dialog's order differs from the table's: the first edit is the telephone, the second
        // the name, the third the number. Round 0 therefore reads back as M0, 张0, 13900000000, 2,
        // and round 1 has no area, which the export shows as a trailing comma.
        QCOMPARE(w.members(), (std::vector<Member>{member("M0", "张0", "13900000000", 2),
                                                   member("M1", "张1", "13900000001")}));
        // The blank third record, pending when the dialog closed, is gone from the query and from
        // the grid.
        QCOMPARE(w.main->aqyQufa->state(), db::Query::State::Browse);
        QCOMPARE(w.main->DBGridEh14->model()->rowCount(), 2);
        // The engine's file reads the same through an independent reader.
        QCOMPARE(test::exportMembers(w.folder.path()),
                 (QStringList{"M0,张0,13900000000,2", "M1,张1,13900000001,"}));
    }

    void fieldsEnteredWholeAreSelected()
    {
        // As Tab does: the field opened on and each one Enter moves to have their whole text
        // selected, so typing replaces it.
        MainWindow w({}, {member("M1", "名1", "139")});
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            QCOMPARE(dlg.focusWidget(), dlg.DBEdit1);
            QCOMPARE(dlg.DBEdit1->selectedText(), QStringLiteral("139"));
            test::pressEnter(dlg.DBEdit1);
            QCOMPARE(dlg.DBEdit2->selectedText(), QStringLiteral("名1"));
            // Sends the key alone, without the select-all that typeInto does, so the result "x"
            // can only come from the text having been selected on entry.
            QTest::keyClicks(dlg.DBEdit2, "x");
            QCOMPARE(dlg.DBEdit2->text(), QStringLiteral("x"));
            test::pressEnter(dlg.DBEdit2);
            QCOMPARE(dlg.DBEdit3->selectedText(), QStringLiteral("M1"));
            // Cancel discards the "x", and the file must still hold 名1.
            QTest::mouseClick(dlg.Button2, Qt::LeftButton);
        }));
        w.main->Button6->click();
        QCOMPARE(w.members(), (std::vector<Member>{member("M1", "名1", "139")}));
    }

    void mobileNumberIsTheOnlyRequiredField_data()
    {
        QTest::addColumn<QString>("tel");
        QTest::addColumn<bool>("stored");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces") << "  " << true;
        QTest::newRow("any text") << "电话?" << true;
    }
    void mobileNumberIsTheOnlyRequiredField()
    {
        QFETCH(QString, tel);
        QFETCH(bool, stored);
        MainWindow w({}, {});
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            // The name is filled in first, so the refused case shows that a record with other data
            // is still turned down for want of a telephone.
            test::typeInto(dlg.DBEdit2, "名");
            test::typeInto(dlg.DBEdit1, tel);
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            QVERIFY(dlg.isVisible());
            // Insert is right in both cases, for different reasons: after a refusal the same
            // record is still pending, after a store a new blank one is.
            QCOMPARE(w.main->aqyQufa->state(), db::Query::State::Insert);
            QTest::mouseClick(dlg.Button2, Qt::LeftButton);
        }));
        w.main->Button5->click();
        QCOMPARE(w.boxes.texts(), stored ? QStringList() : QStringList{"手机号码不能为空."});
        // The number field was never touched and reads back as an empty string, the category as
        // none.
        const std::vector<Member> expected = stored ? std::vector<Member>{Member{"", "名", tel, {}}} : std::vector<Member>{};
        QCOMPARE(w.members(), expected);
    }

    void editChangesTheCurrentMemberOnly_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("close box") << false;
    }
    void editChangesTheCurrentMemberOnly()
    {
        QFETCH(bool, ok);
        MainWindow w({"一部", "二部"}, tels({"1", "2", "3"}, 1));
        test::clickRow(w.main->DBGridEh14, 0);
        test::clickRow(w.main->DBGridEh14, 2, Qt::ControlModifier);  // current row 2, two selected
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            QCOMPARE(dlg.windowTitle(), QStringLiteral("修改"));
            QCOMPARE(dlg.DBEdit1->text(), QStringLiteral("3"));
            QCOMPARE(dlg.DBLookupComboBox1->text(), QStringLiteral("一部"));
            // The number and telephone are left alone, so OK must give N3, 新名, 3, 2, with the
            // first two members unchanged.
            test::typeInto(dlg.DBEdit2, "新名");
            test::chooseCategory(dlg, QStringLiteral("二部"));
            if (ok)
                QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            // OK closes the dialog. In the other case nothing is pressed, the dialog is still open
            // when the script ends, and the typed name and category must be dropped.
            QCOMPARE(dlg.isVisible(), !ok);
        }));
        w.main->N7->trigger();
        std::vector<Member> expected = tels({"1", "2", "3"}, 1);
        if (ok)
            expected[2] = Member{"N3", "新名", "3", 2};
        QCOMPARE(w.members(), expected);
        QCOMPARE(w.main->DBGridEh14->model()->index(2, 1).data().toString(), expected[2].name);
        // Still listed under category 1 until the list is reloaded.
        QCOMPARE(w.main->DBGridEh14->model()->rowCount(), 3);
    }

    // Without a current member, edit and delete each give their message and stop: no dialog opens
    // and no question is asked.
    void editWithNoMemberSaysSo()
    {
        MainWindow w({}, {});
        w.main->Button6->click();
        w.main->Button7->click();
        QCOMPARE(w.boxes.texts(), (QStringList{"没有任何数据给你修改.", "没有任何数据给你删除."}));
        QVERIFY(w.boxes.modalClasses.isEmpty());
    }

    void deleteSelectedRemovesThoseRows_data()
    {
        QTest::addColumn<QList<int>>("clicks");  // rows clicked; after the first with Ctrl
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QList<int>>("left");    // rows of the fixture left in the table
        QTest::newRow("one") << QList<int>{1} << true << QList<int>{0, 2, 3, 4};
        QTest::newRow("three, apart") << QList<int>{4, 0, 2} << true << QList<int>{1, 3};
        QTest::newRow("equal twins, one of them") << QList<int>{3} << true << QList<int>{0, 1, 2, 4};
        QTest::newRow("equal twins, both") << QList<int>{3, 4} << true << QList<int>{0, 1, 2};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4} << true << QList<int>{};
        QTest::newRow("answered No") << QList<int>{0, 1} << false << QList<int>{0, 1, 2, 3, 4};
    }
    void deleteSelectedRemovesThoseRows()
    {
        QFETCH(QList<int>, clicks);
        QFETCH(bool, yes);
        QFETCH(QList<int>, left);
        // Rows 3 and 4 are equal in every column.
        const std::vector<Member> fixture{member("1", "a", "139"), member("2", "b", "138"), member("3", "c", "137"),
                                          member("9", "同", "136"), member("9", "同", "136")};
        MainWindow w({}, fixture);
        for (int i = 0; i < clicks.size(); ++i)
            test::clickRow(w.main->DBGridEh14, clicks[i], i ? Qt::ControlModifier : Qt::NoModifier);
        QCOMPARE(w.main->DBGridEh14->selectedCount(), int(clicks.size()));
        w.boxes.answers.push_back(yes);
        w.main->N8->trigger();
        QCOMPARE(w.boxes.texts(), QStringList{"你确定要删除吗？"});
        QCOMPARE(w.boxes.shown[0].caption, QStringLiteral("删除"));
        std::vector<Member> expected;
        for (int r : left)
            expected.push_back(fixture[size_t(r)]);
        QCOMPARE(w.members(), expected);
        QCOMPARE(w.main->DBGridEh14->model()->rowCount(), int(left.size()));
        QCOMPARE(w.main->DBGridEh14->currentIndex().row(), w.main->aqyQufa->currentRow());  // in step
        // What was deleted leaves no row selected in its place; what was kept stays selected.
        QCOMPARE(w.main->DBGridEh14->selectedCount(), yes ? 0 : int(clicks.size()));
    }

    void selectionEmptiedByACategorySwitchDeletesNothing()
    {
        MainWindow w({"一部"}, tels({"1", "2"}, 1));
        test::clickRow(w.main->DBGridEh14, 0);
        // Choosing the category reloads the member list. The same two members are listed again,
        // but the earlier selection must not come back with them.
        test::clickRow(w.main->DBGridEh13, 0);
        QCOMPARE(w.main->DBGridEh14->selectedCount(), 0);
        w.boxes.answers.push_back(true);
        w.main->Button7->click();
        // The question is asked even with nothing selected, and Yes then deletes nothing: the
        // current row is not taken as a substitute.
        QCOMPARE(w.boxes.texts(), QStringList{"你确定要删除吗？"});
        QCOMPARE(w.members(), tels({"1", "2"}, 1));
    }

    // Members are deleted one at a time and each deletion stands by itself. With the connection
    // closed after the first, member 1 stays deleted while 2 and 3 remain. There is a single
    // error, so the run stops at the first refusal instead of reporting once for each row left.
    void refusalPartWayKeepsWhatWentBefore()
    {
        MainWindow w({}, tels({"1", "2", "3"}));
        for (int r : {0, 1, 2})
            test::clickRow(w.main->DBGridEh14, r, r ? Qt::ControlModifier : Qt::NoModifier);
        // The database goes away after the first delete (as a file on a lost share does).
        QObject::connect(w.main->aqyQufa, &db::Query::rowRemoved, w.main.get(), [] { dm->MainConn->close(); },
                         Qt::SingleShotConnection);
        w.boxes.answers.push_back(true);
        w.main->Button7->click();
        QCOMPARE(w.boxes.texts(Kind::Question), QStringList{"你确定要删除吗？"});
        QCOMPARE(w.boxes.texts(Kind::ErrorReport).size(), 1);
        QCOMPARE(w.members(), tels({"2", "3"}));
    }

    void deleteAllDeletesEveryCategorysMembers_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("yes");
        QTest::newRow("full, Yes") << 4 << true;
        QTest::newRow("full, No") << 4 << false;
        QTest::newRow("empty, Yes") << 0 << true;
        QTest::newRow("empty, No") << 0 << false;
    }
    void deleteAllDeletesEveryCategorysMembers()
    {
        QFETCH(int, members);
        QFETCH(bool, yes);
        std::vector<Member> fixture;
        // Areas alternate between 1 and 2: of four members, 0 and 2 are in category 1, 1 and 3 in
        // category 2.
        for (int i = 0; i < members; ++i)
            fixture.push_back(test::memberWithTel(QString::number(i), 1 + i % 2));
        MainWindow w({"一部", "二部"}, fixture);
        test::clickRow(w.main->DBGridEh13, 0);  // the list shows one category only
        w.main->SpeedButton35->click();
        // Taken before the deletion, as the state to compare with at the end.
        const QStringList sendRows = w.sendRows();
        w.boxes.answers.push_back(yes);
        w.main->N10->trigger();
        QStringList expected{"你确定要全部删除吗？"};
        if (yes)
            expected << "全部删除成功.";
        QCOMPARE(w.boxes.texts(), expected);
        // Yes empties the table although the grid lists only category 1, so the filter doesn't
        // limit what is deleted.
        QCOMPARE(int(w.members().size()), yes ? 0 : members);
        // After No the grid still shows its half, 2 of 4, which also shows that the filter was in
        // force.
        QCOMPARE(w.main->DBGridEh14->model()->rowCount(), yes ? 0 : members / 2);
        QCOMPARE(w.main->aqyQufa->param("qy").toString(), QStringLiteral("1"));  // filter kept
        QCOMPARE(w.sendRows(), sendRows);  // the send list is not touched
    }

    void newMemberWaitsForTheDatabaseHeldElsewhere()
    {
        if (test::OnServer())
            QSKIP("the Access file's lock; a server holds no lock over the whole database");
        // The dialog's category list is read while another program holds the file: the
        // program waits under a wait cursor, says why after a second, and reads the list
        // once the file is free.
        MainWindow w({"一部", "二部"}, {});
        OtherProgram other(w.folder.path());
        QVERIFY(other.take());
        bool cursorWhileWaiting = false;
        w.boxes.onNotice = [&](const QString &) {
            cursorWhileWaiting = waitCursorShown();
            other.release();
        };
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            QCOMPARE(dlg.DBLookupComboBox1->count(), 2);
            test::typeInto(dlg.DBEdit1, QStringLiteral("13900000000"));
            test::chooseCategory(dlg, QStringLiteral("二部"));
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
        }));
        w.main->Button5->click();
        QCOMPARE(w.boxes.texts(), QStringList{"数据库正被其他程序使用。\n正在等待，请稍候……"});
        QVERIFY(cursorWhileWaiting);
        QVERIFY(!w.boxes.noticeUp);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(w.members(), (std::vector<Member>{Member{"", "", "13900000000", 2}}));
    }

    void storingWhileTheDatabaseStaysHeldKeepsWhatWasTyped()
    {
        if (test::OnServer())
            QSKIP("the Access file's lock; a server holds no lock over the whole database");
        // OK while another program keeps the file: the notice after a second, then (here
        // sooner than the engine's 20 s) the failure; the dialog keeps what was typed.
        MainWindow w({"一部"}, {});
        OtherProgram other(w.folder.path());
        ui::DatabaseWait::setLimit(std::chrono::milliseconds(2500));
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            test::typeInto(dlg.DBEdit1, QStringLiteral("13900000000"));
            test::typeInto(dlg.DBEdit2, QStringLiteral("王五"));
            QVERIFY(other.take());
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            QCOMPARE(w.boxes.texts(Kind::Notice), QStringList{"数据库正被其他程序使用。\n正在等待，请稍候……"});
            const QStringList reports = w.boxes.texts(Kind::ErrorReport);
            QCOMPARE(reports.size(), 1);
            QVERIFY2(reports[0].startsWith(QStringLiteral("数据库正被其他程序使用。\n")), qPrintable(reports[0]));
            QVERIFY(dlg.isVisible());
            QCOMPARE(dlg.DBEdit1->text(), QStringLiteral("13900000000"));
            QCOMPARE(dlg.DBEdit2->text(), QStringLiteral("王五"));
            other.release();
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);  // stored; a new member's fields
            QCOMPARE(dlg.DBEdit1->text(), QString());
            QTest::mouseClick(dlg.Button2, Qt::LeftButton);
        }));
        w.main->Button5->click();
        ui::DatabaseWait::setLimit(std::chrono::seconds(20));
        QCOMPARE(w.members(), (std::vector<Member>{Member{"", "王五", "13900000000", {}}}));
    }
};

LUMORA_TEST_MAIN(TestMembers)
#include "test_members.moc"
