// Categories: the category dialog in its two modes, the pending record it stores or
// discards, deleting one or all; and listing the members of a category or of all.
#include "contactsfixture.h"
#include "operate.h"
#include "support/testmain.h"

#include "dmunit.h"
#include "query.h"

#include "connection.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>

using namespace lumora;
using test::Category;
using test::MainWindow;
using test::Member;
using Kind = ui::RecordingDialogs::Kind;

namespace {

std::vector<Category> cats(std::initializer_list<std::pair<int, const char *>> list)
{
    std::vector<Category> out;
    for (const auto &[id, name] : list)
        out.push_back({id, QString::fromUtf8(name)});
    return out;
}

// Reads column 2 of the member grid's model, the telephone, so it tells what is listed at the
// moment and not what the file holds.
QStringList listedTels(const TfrmSmsQunfa &m)
{
    QStringList out;
    QAbstractItemModel *model = m.DBGridEh14->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, 2).data().toString();
    return out;
}

} // namespace

class TestCategories : public QObject {
    Q_OBJECT

private slots:
    void newModeEnterAddsEachNameAndClosingDropsTheBlank_data()
    {
        QTest::addColumn<QString>("close");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("close box") << "closebox";
        QTest::newRow("Escape") << "escape";
    }
    void newModeEnterAddsEachNameAndClosingDropsTheBlank()
    {
        QFETCH(QString, close);
        // The category already there takes id 1, so the three added names must come out as 2, 3
        // and 4.
        MainWindow w({"老"}, {});
        w.boxes.scripts.push_back(test::on<TfrmAddFenlei>([&](TfrmAddFenlei &dlg) {
            QCOMPARE(dlg.windowTitle(), QStringLiteral("新增"));
            QCOMPARE(dlg.size(), QSize(278, 134));
            // Enter stores the name and opens a fresh blank record in the same dialog. After the
            // third name a fourth record is pending, and whichever way the dialog is closed must
            // drop it.
            for (const char *name : {"一部", "二部", "三部"}) {
                test::typeInto(dlg.DBEdit1, QString::fromUtf8(name));
                test::pressEnter(dlg.DBEdit1);
                QVERIFY(dlg.isVisible());
                QCOMPARE(dlg.DBEdit1->text(), QString());  // empty for the next one
            }
            if (close == "cancel")
                QTest::mouseClick(dlg.Button2, Qt::LeftButton);
            else if (close == "escape")
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                dlg.close();
            QVERIFY(!dlg.isVisible());
        }));
        QTest::mouseClick(w.main->Button2, Qt::LeftButton);
        QVERIFY2(w.boxes.shown.isEmpty(), qPrintable(w.boxes.texts().join('|')));
        QCOMPARE(w.boxes.modalClasses, QStringList{"lumora::TfrmAddFenlei"});
        QCOMPARE(w.categories(), cats({{1, "老"}, {2, "一部"}, {3, "二部"}, {4, "三部"}}));
        // Browse means that no insert is left pending on the query after the dialog has gone.
        QCOMPARE(w.main->aqyQuyu->state(), db::Query::State::Browse);
        QCOMPARE(w.main->DBGridEh13->model()->rowCount(), 4);  // shown at once, ids read back
        QCOMPARE(w.main->DBGridEh13->model()->index(3, 0).data().toString(), QStringLiteral("4"));
    }

    // Only a text of length zero is refused. Three spaces count as a name and are stored
    // untrimmed, as the comparison with the typed text shows.
    void okChecksOnlyForNoCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("stored");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces") << "   " << true;
        QTest::newRow("name") << "销售部" << true;
    }
    void okChecksOnlyForNoCharacters()
    {
        QFETCH(QString, name);
        QFETCH(bool, stored);
        MainWindow w({}, {});
        w.boxes.scripts.push_back(test::on<TfrmAddFenlei>([&](TfrmAddFenlei &dlg) {
            test::typeInto(dlg.DBEdit1, name);
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            QVERIFY(dlg.isVisible());  // new mode stays open either way
        }));
        QTest::mouseClick(w.main->Button2, Qt::LeftButton);
        QCOMPARE(w.boxes.texts(), stored ? QStringList() : QStringList{"不能为空."});
        // The table was empty, so a stored name has id 1. A refused one must leave no row at all,
        // not even a blank one.
        const std::vector<Category> expected = stored ? std::vector<Category>{{1, name}} : std::vector<Category>{};
        QCOMPARE(w.categories(), expected);
    }

    // An assistive tool (AT-SPI's setTextContents, an on-screen keyboard) puts text in as a
    // program does, without typing; OK stores what the edit then shows.
    void textFromAnAssistiveToolIsStored_data()
    {
        QTest::addColumn<bool>("newMode");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("stored");
        QTest::newRow("new, text contents set") << true << "contents" << "销售部";
        QTest::newRow("edit, text contents set") << false << "contents" << "销售部";
        QTest::newRow("edit, value set") << false << "value" << "销售部";
        QTest::newRow("edit, text inserted") << false << "insert" << "二部销售部";
    }
    void textFromAnAssistiveToolIsStored()
    {
        QFETCH(bool, newMode);
        QFETCH(QString, how);
        QFETCH(QString, stored);
        MainWindow w({"一部", "二部"}, {});
        test::clickRow(w.main->DBGridEh13, 1);
        w.boxes.scripts.push_back(test::on<TfrmAddFenlei>([&](TfrmAddFenlei &dlg) {
            QAccessibleInterface *edit = QAccessible::queryAccessibleInterface(dlg.DBEdit1);
            QVERIFY(edit && edit->editableTextInterface() && edit->textInterface());
            const int length = edit->textInterface()->characterCount();
            if (how == "contents")
                edit->editableTextInterface()->replaceText(0, length, QStringLiteral("销售部"));
            else if (how == "insert")
                edit->editableTextInterface()->insertText(length, QStringLiteral("销售部"));
            else
                edit->setText(QAccessible::Value, QStringLiteral("销售部"));
            QCOMPARE(dlg.DBEdit1->text(), stored);
            QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            dlg.close();
        }));
        QTest::mouseClick(newMode ? w.main->Button2 : w.main->Button3, Qt::LeftButton);
        QCOMPARE(w.boxes.texts(), QStringList());
        const std::vector<Category> expected = newMode ? cats({{1, "一部"}, {2, "二部"}, {3, "销售部"}})
                                                       : std::vector<Category>{{1, QStringLiteral("一部")}, {2, stored}};
        QCOMPARE(w.categories(), expected);
    }

    // "closebox" and "okclose" have no closing step of their own: the script ends with the dialog
    // still open, and the pending edit must then be dropped. In the last row OK refuses the
    // cleared name first, so there is one message and the old name comes back.
    void editModeStoresOrRestores_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("action");  // how the operator leaves
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("stored");
        QTest::newRow("OK") << "新名" << "ok" << QStringList() << "新名";
        QTest::newRow("Enter") << "新名" << "enter" << QStringList() << "新名";
        QTest::newRow("Enter on OK") << "新名" << "enteronok" << QStringList() << "新名";
        QTest::newRow("Cancel") << "新名" << "cancel" << QStringList() << "二部";
        QTest::newRow("Enter on Cancel") << "新名" << "enteroncancel" << QStringList() << "二部";
        QTest::newRow("close box") << "新名" << "closebox" << QStringList() << "二部";
        QTest::newRow("cleared, OK, closed") << "" << "okclose" << QStringList{"不能为空."} << "二部";
    }
    void editModeStoresOrRestores()
    {
        QFETCH(QString, typed);
        QFETCH(QString, action);
        QFETCH(QStringList, messages);
        QFETCH(QString, stored);
        MainWindow w({"一部", "二部"}, {});
        // Makes row 1, 二部 with id 2, the current record, which is the one Button3 edits.
        test::clickRow(w.main->DBGridEh13, 1);
        w.boxes.scripts.push_back(test::on<TfrmAddFenlei>([&](TfrmAddFenlei &dlg) {
            QCOMPARE(dlg.windowTitle(), QStringLiteral("修改"));
            QCOMPARE(dlg.DBEdit1->text(), QStringLiteral("二部"));
            QCOMPARE(dlg.DBEdit1->selectedText(), QStringLiteral("二部"));  // typing replaces it
            test::typeInto(dlg.DBEdit1, typed);
            if (action == "ok" || action == "okclose")
                QTest::mouseClick(dlg.Button1, Qt::LeftButton);
            else if (action == "enter")
                test::pressEnter(dlg.DBEdit1);
            else if (action == "cancel")
                QTest::mouseClick(dlg.Button2, Qt::LeftButton);
            else if (action.startsWith("enteron"))
                test::pressEnterOn(action == "enteronok" ? dlg.Button1 : dlg.Button2);
            // A successful OK or Enter closes the dialog in edit mode, unlike new mode, where it
            // stays open for the next name. Only the refused OK and the untouched close box leave
            // it visible here.
            QCOMPARE(dlg.isVisible(), action == "okclose" || action == "closebox");
        }));
        QTest::mouseClick(w.main->Button3, Qt::LeftButton);
        QCOMPARE(w.boxes.texts(), messages);
        QCOMPARE(w.categories()[1].name, stored);
        // The grid has to agree with the file in both directions: the new name after a store, the
        // old one after a cancel.
        QCOMPARE(w.main->DBGridEh13->model()->index(1, 1).data().toString(), stored);
        QCOMPARE(w.main->aqyQuyu->state(), db::Query::State::Browse);
        QCOMPARE(w.categories().size(), size_t(2));
    }

    void storeRefusedKeepsTheDialogAndTheRecord()
    {
        MainWindow w({}, {});
        const QString tooLong(51, QLatin1Char('x'));  // the column holds 50 characters
        w.boxes.scripts.push_back(test::on<TfrmAddFenlei>([&](TfrmAddFenlei &dlg) {
            // Raised above 51 so that the edit can't cut the text short and the refusal has to
            // come from the store.
            dlg.DBEdit1->setMaxLength(100);
            test::typeInto(dlg.DBEdit1, tooLong);
            test::pressEnter(dlg.DBEdit1);
            QCOMPARE(w.boxes.texts(Kind::ErrorReport).size(), 1);
            QVERIFY(dlg.isVisible());
            // After a refusal the record is still the pending insert and the edit keeps the typed
            // text, so the operator can correct it instead of starting again.
            QCOMPARE(w.main->aqyQuyu->state(), db::Query::State::Insert);
            QCOMPARE(dlg.DBEdit1->text(), tooLong);
            test::typeInto(dlg.DBEdit1, "改短");
            test::pressEnter(dlg.DBEdit1);
        }));
        QTest::mouseClick(w.main->Button2, Qt::LeftButton);
        // Still the one error from the first try: the corrected name was stored without a further
        // box.
        QCOMPARE(w.boxes.texts().size(), 1);
        // The corrected record gets id 1, so the refused attempt used up no number.
        QCOMPARE(w.categories(), cats({{1, "改短"}}));
    }

    void emptyListsRefuseEditAndDelete()
    {
        // With no current record the two buttons only inform. No answer or script is queued,
        // because neither a question nor a dialog may appear.
        MainWindow w({}, {});
        QTest::mouseClick(w.main->Button3, Qt::LeftButton);
        QTest::mouseClick(w.main->Button4, Qt::LeftButton);
        QCOMPARE(w.boxes.texts(), (QStringList{"没有任何数据可修改的.", "没有任何数据可删除的."}));
        QCOMPARE(w.boxes.shown[0].kind, Kind::Information);
        QVERIFY(w.boxes.modalClasses.isEmpty());
    }

    void deleteCurrentAsks_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("Yes") << true;
        QTest::newRow("No") << false;
    }
    void deleteCurrentAsks()
    {
        QFETCH(bool, yes);
        // The member belongs to category 2, the one about to be deleted, to show that deleting a
        // category doesn't cascade to its members.
        MainWindow w({"一部", "二部", "三部"}, {test::memberWithTel("13900000001", 2)});
        test::clickRow(w.main->DBGridEh13, 1);
        // Drops anything recorded so far, so that entry 0 below is the delete question.
        w.boxes.clear();
        w.boxes.answers.push_back(yes);
        w.main->N3->trigger();
        QCOMPARE(w.boxes.shown.size(), 1);
        QCOMPARE(w.boxes.shown[0].kind, Kind::Question);
        QCOMPARE(w.boxes.shown[0].text, QStringLiteral("你确定要删除吗？"));
        QCOMPARE(w.boxes.shown[0].caption, QStringLiteral("删除"));
        // The remaining categories keep their ids: after deleting 2, the list is 1 and 3, not
        // renumbered.
        QCOMPARE(w.categories(), yes ? cats({{1, "一部"}, {3, "三部"}}) : cats({{1, "一部"}, {2, "二部"}, {3, "三部"}}));
        // The members stay, with their category id; the member list is not reloaded.
        QCOMPARE(w.members(), std::vector<Member>{test::memberWithTel("13900000001", 2)});
        QCOMPARE(listedTels(*w.main), QStringList{"13900000001"});
    }

    // Deleting all has no check for an empty list, unlike deleting the current one: the question
    // comes either way, and Yes reports success even when there was nothing to delete.
    void deleteAllAsksEvenWhenEmpty_data()
    {
        QTest::addColumn<int>("categories");
        QTest::addColumn<bool>("yes");
        QTest::newRow("full, Yes") << 3 << true;
        QTest::newRow("full, No") << 3 << false;
        QTest::newRow("empty, Yes") << 0 << true;
        QTest::newRow("empty, No") << 0 << false;
    }
    void deleteAllAsksEvenWhenEmpty()
    {
        QFETCH(int, categories);
        QFETCH(bool, yes);
        std::vector<QString> names;
        for (int i = 0; i < categories; ++i)
            names.push_back(QStringLiteral("部%1").arg(i));
        // The member refers to category 1 even in the rows without categories, and must survive
        // each case.
        MainWindow w(names, {test::memberWithTel("13900000001", 1)});
        w.boxes.answers.push_back(yes);
        w.main->N5->trigger();
        QStringList expected{"你确定要全部删除吗？"};
        if (yes)
            expected << "全部删除成功.";
        QCOMPARE(w.boxes.texts(), expected);
        QCOMPARE(w.boxes.shown[0].caption, QStringLiteral("删除"));
        QCOMPARE(int(w.categories().size()), yes ? 0 : categories);
        QCOMPARE(w.main->DBGridEh13->model()->rowCount(), yes ? 0 : categories);
        QCOMPARE(w.members().size(), size_t(1));
    }

    void deleteAllRefusedReportsNoSuccess()
    {
        MainWindow w({"一部"}, {});
        // Closes only the form's own connection, so its delete fails, while categories() opens the
        // file by itself and can still read what is left.
        dm->MainConn->close();  // the database is gone
        w.boxes.answers.push_back(true);
        w.main->N5->trigger();
        // Exactly two boxes, the question and the error: the success message must not follow a
        // failed delete.
        QCOMPARE(w.boxes.shown.size(), 2);
        QCOMPARE(w.boxes.shown[0].kind, Kind::Question);
        QCOMPARE(w.boxes.shown[1].kind, Kind::ErrorReport);
        QCOMPARE(w.categories(), cats({{1, "一部"}}));
    }

    void listingByCategoryAndAll()
    {
        // Category 2 has no members; 9 was deleted long ago; one member has none.
        MainWindow w({"一部", "二部", "三部"},
                     {test::memberWithTel("1", 1), test::memberWithTel("2", 3), test::memberWithTel("3"),
                      test::memberWithTel("4", 9), test::memberWithTel("5", 1)});
        struct Step {
            int categoryRow;  // -1: "全部会员"
            QStringList tels;
        };
        // Members 3 (no category) and 4 (category 9, which has no row) match none of the three
        // categories, so they turn up only in the last step, which lists everybody. Category 2
        // must give an empty list, not the one left from the step before.
        const Step steps[] = {{0, {"1", "5"}}, {1, {}}, {2, {"2"}}, {-1, {"1", "2", "3", "4", "5"}}};
        for (const Step &s : steps) {
            if (s.categoryRow < 0)
                QTest::mouseClick(w.main->Button1, Qt::LeftButton);
            else
                test::clickRow(w.main->DBGridEh13, s.categoryRow, {}, 1);
            QCOMPARE(listedTels(*w.main), s.tels);
            // The query's filter holds the category id as text, with -1 for all. Ids start at 1
            // and follow the rows, so row 2 gives "3".
            QCOMPARE(w.main->aqyQufa->param("qy").toString(),
                     s.categoryRow < 0 ? QStringLiteral("-1") : QString::number(s.categoryRow + 1));
        }
        QVERIFY(w.boxes.shown.isEmpty());
    }

    void deletedCategoryShowsEmptyInTheMemberDialog()
    {
        // Category 7 has no row in Areatb, so the lookup finds no name to show for it.
        MainWindow w({"一部"}, {test::memberWithTel("139", 7)});
        w.boxes.scripts.push_back(test::on<TfrmAddClients>([&](TfrmAddClients &dlg) {
            QCOMPARE(dlg.DBLookupComboBox1->text(), QString());
            // The unknown id adds no entry of its own: the list still holds just 一部.
            QCOMPARE(dlg.DBLookupComboBox1->count(), 1);
            QCOMPARE(dlg.DBEdit1->text(), QStringLiteral("139"));
        }));
        QTest::mouseClick(w.main->Button6, Qt::LeftButton);
        // A blank lookup doesn't mean a cleared field. Opening and leaving the dialog must keep
        // the 7 in the file, not turn it into null.
        QCOMPARE(w.members(), std::vector<Member>{test::memberWithTel("139", 7)});
    }
};

LUMORA_TEST_MAIN(TestCategories)
#include "test_categories.moc"
