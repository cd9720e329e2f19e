// The opt-out list: numbers added by hand and from a workbook, removed again, kept in a table
// that a database made before it gains; the send list marks them.
#include "contactsfixture.h"
#include "operate.h"
#include "support/testmain.h"

#include "optout.h"
#include "rbbutton.h"
#include "sendlist.h"
#include "tuiding.h"

#include "connection.h"
#include "query.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeView>

using namespace lumora;
using test::MainWindow;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// Every row has to be fetched first, because fetchedCount covers only those read so far. Sorting
// makes the comparison independent of the order in which the table returns them.
QStringList listedTels(TfrmTuiding &w)
{
    QStringList out;
    w.aqyTuiding->fetchAll();
    for (int r = 0; r < w.aqyTuiding->fetchedCount(); ++r)
        out << w.aqyTuiding->value(r, 0).toString();
    out.sort();
    return out;
}

// Opens the window from the toolbar and lets `act` work in it.
void inWindow(MainWindow &w, const std::function<void(TfrmTuiding &)> &act)
{
    // The script is queued before the click that opens the window. It holds act by reference, so
    // it has to run before this function returns. By default a failed QCOMPARE inside act returns
    // only from act, so the window is still closed.
    w.boxes.scripts.push_back(test::on<TfrmTuiding>([&](TfrmTuiding &d) {
        act(d);
        d.close();
    }));
    w.main->RbButton6->click();
}

} // namespace

// The windows and boxes that would wait for a user are served from queues in w.boxes: scripts,
// answers and file names. Each entry must be pushed before the click that needs it.
class TestTuiding : public QObject {
    Q_OBJECT
private slots:
    void keyAndNumberRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("tel");
        QTest::newRow("mobile") << " 13900000001 " << "13900000001" << true;
        // The prefix is dropped because eleven digits follow it, so this form and the plain number
        // share one key.
        QTest::newRow("+86") << "+8613900000001" << "13900000001" << true;
        QTest::newRow("0086") << "008613900000001" << "13900000001" << true;
        // Only three digits follow the prefix, so it stays part of the key; the text still passes
        // as a number.
        QTest::newRow("+86, not eleven digits after") << "+86123" << "+86123" << true;
        QTest::newRow("landline") << "02012345678" << "02012345678" << true;
        // OptOutKey returns a key for text that LooksLikeTel refuses, so having a key does not
        // mean the text is a number.
        QTest::newRow("letters") << "1390000abc" << "1390000abc" << false;
        QTest::newRow("plus inside") << "139+0000" << "139+0000" << false;
        // These count as digits in Unicode, so a check with QChar::isDigit would let them through;
        // they must be neither accepted nor converted.
        QTest::newRow("full-width digits") << "１３９００" << "１３９００" << false;
        QTest::newRow("too short") << "12" << "12" << false;
    }
    void keyAndNumberRule()
    {
        QFETCH(QString, typed);
        QTEST(OptOutKey(typed), "key");
        QTEST(LooksLikeTel(typed), "tel");
    }

    void addByHandAndRemove()
    {
        MainWindow w({}, {});
        inWindow(w, [&](TfrmTuiding &d) {
            for (const char *typed : {"13900000001", "+8613900000001", "电话", "13900000002"}) {
                test::typeInto(d.edtTel, QString::fromUtf8(typed));
                test::pressEnter(d.edtTel);
            }
            // Of the four entries, the second has the same key as the first and the third is no
            // number, so two are stored.
            QCOMPARE(listedTels(d), (QStringList{"13900000001", "13900000002"}));
            QCOMPARE(d.lblCount->text(), QStringLiteral("共 2 个退订号码"));
            test::clickRow(d.DBGridEh1, 0);
            w.boxes.answers.push_back(true);
            d.Button2->click();
            QCOMPARE(listedTels(d).size(), 1);
        });
        // The two successful additions show no box. The order follows the typing: the repeat, the
        // refused text, then the question before removal.
        QCOMPARE(w.boxes.texts(), (QStringList{"这个号码已经在退订列表中.", "请输入正确的电话号码.",
                                               "你确定要把选中的 1 个号码移出退订列表吗？"}));
        // Reads through the connection after the window has closed, so the removal is checked in
        // the database and not just in the grid.
        QCOMPARE(PeekOptOut(*w.data->MainConn).size(), 1);
    }

    void importFromAWorkbook()
    {
        MainWindow w({}, {});
        // A header row, names beside numbers, a number twice, and a text that is no number.
        w.folder.writeBytes(QStringLiteral("退订.csv"),
                            QStringLiteral("姓名,电话\n张三,13900000001\n13900000002,\n李四,13900000001\n王五,不要\n").toUtf8());
        w.boxes.fileNames.push_back(w.folder.file(QStringLiteral("退订.csv")));
        inWindow(w, [&](TfrmTuiding &d) {
            d.Button3->click();
            QCOMPARE(listedTels(d), (QStringList{"13900000001", "13900000002"}));
        });
        // Three cells hold a number, in either column. The second 13900000001 counts as already
        // listed because the first was added by the same import; the header and 不要 appear in
        // neither count.
        QCOMPARE(w.boxes.texts(Kind::Information), QStringList{"新增退订号码 2 个, 已在列表中 1 个."});
    }

    // Numbers on the list are marked in the send list (also when listed in another form).
    void sendListMarksOptOutNumbers()
    {
        MainWindow w({}, {});
        // Written straight to the database, so the marks know nothing of it until the window has
        // been opened and closed, even with nothing done in it.
        AddOptOut(*w.data->MainConn, {QStringLiteral("13900000002")});
        w.main->AddToSendList(QStringLiteral("甲"), QStringLiteral("13900000001"));
        w.main->AddToSendList(QStringLiteral("乙"), QStringLiteral("+8613900000002"));
        QVERIFY(!w.main->optOutMarks->marked(w.main->sendList->index(1, 0)));  // not read yet
        inWindow(w, [](TfrmTuiding &) {});
        QVERIFY(!w.main->optOutMarks->marked(w.main->sendList->index(0, SendListModel::TelColumn)));
        // The row holds the +86 form and the list the plain one; they match because both lead to
        // the key 13900000002.
        QVERIFY(w.main->optOutMarks->marked(w.main->sendList->index(1, SendListModel::NameColumn)));
        QStyleOptionViewItem option;
        // Asking for the style option directly gives the text and colour a cell would be drawn
        // with, without painting it.
        w.main->optOutMarks->initStyleOption(&option, w.main->sendList->index(1, SendListModel::TelColumn));
        QCOMPARE(option.text, QStringLiteral("+8613900000002 (退订)"));
        QCOMPARE(option.palette.color(QPalette::Text), QColor(Qt::red));
    }
};

LUMORA_TEST_MAIN(TestTuiding)
#include "test_tuiding.moc"
