// Both Excel imports as the operator runs them: the buttons of the main window, the mapping
// dialog, the file dialog and the boxes scripted through the dialog seam; the send list, the
// member table (read back through the engine) and Option.ini checked afterwards.
#include "support/fixtures.h"
#include "operator.h"
#include "testdatabase.h"
#include "serverdb.h"
#include "maindb.h"
#include "testmain.h"

#include "dmunit.h"
#include "excelimport.h"
#include "importexcel.h"
#include "passwordhash.h"
#include "publicunit.h"
#include "smsqunfa.h"
#include "tongbushuju.h"
#include "ui/recordingdialogs.h"

#include "jet.h"
#include "tdefbuild.h"
#include "query.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QLabel>
#include <QToolButton>
#include <QTreeView>

#include "rbbutton.h"
#include <QStringEncoder>
#include <QTemporaryDir>

#include <memory>

using namespace lumora;
using namespace workbook::test;
using lumora::test::TestFolder;
using Kind = ui::RecordingDialogs::Kind;

namespace {

const QString kIni = QStringLiteral("Option.ini");
// The same name goes into the users table and into the login script of Run, so both sides have to
// change together.
const QString kUser = QStringLiteral("管理员");
const QString kHint = QStringLiteral("提示：这里是直接导入到待发区；EXCEL表第一列为姓名，第二列为手机号码。第一列姓名可为空,最好EXCEL标另存为Excel97-2003格式.");

// The message box text both imports end with. The total is the number of the last used row, not
// the number of filled rows: a sheet used from row 4 to row 9 gives 9, and an empty sheet gives 1.
// A heading row counts in the total too.
QString count(int total, int added)
{
    return QStringLiteral("总共: %1条记录,成功导入: %2条记录.").arg(total).arg(added);
}

// The columns of a member row that the imports write. noCategory is true when AreaId is null,
// which is what the tests expect of every imported member, since the mapping has no column for a
// category.
struct Member {
    QString no, name, tel;
    bool noCategory;
    bool operator==(const Member &o) const { return no == o.no && name == o.name && tel == o.tel && noCategory == o.noCategory; }
};

// Every Teltb row, in storage order, read by the engine itself (on a server: in the order
// the rows were added).
QList<Member> members(const QString &folder)
{
    // Two ways to the same list: SQL against the server, or the database file read directly. Both
    // give rows in the order they were added, and tests rely on that when they compare against the
    // earlier rows plus the new ones, or look at back() for the latest member.
    if (test::OnServer()) {
        db::Connection c;
        OpenMainConnection(c);
        QList<Member> out;
        for (const QVariantList &r : c.execute(QStringLiteral("select mNo, mName, mTel, AreaId from Teltb order by lumora_id")).rows)
            out.push_back({r[0].toString(), r[1].toString(), r[2].toString(), r[3].isNull()});
        return out;
    }
    jet::OpenOptions options;
    // Opened read-only because the program under test may still have the same file open while a
    // test looks at it.
    options.password = test::defaultDatabasePassword();
    options.readOnly = true;
    // The folder is joined without a separator, so it has to end in one already.
    auto db = jet::Database::open((folder + QStringLiteral("DATA/db.mdb")).toStdString(), options);
    jet::Table &t = db->table("Teltb");
    const auto &def = t.def();
    // Columns are looked up by name, so the order of the fields in Teltb does not matter here.
    const int no = def.columnIndex("mNo"), name = def.columnIndex("mName"), tel = def.columnIndex("mTel"), area = def.columnIndex("AreaId");
    QList<Member> out;
    for (auto c = t.scan(); c->next();) {
        const auto &v = c->values();
        out.push_back({QString::fromStdString(v[no].s), QString::fromStdString(v[name].s), QString::fromStdString(v[tel].s), v[area].isNull()});
    }
    return out;
}

// One program run, logged in, with two categories and five members M1..M5.
struct Run {
    // Members are built from the top down: the folder and the dialog recorder have to exist before
    // the windows, which are held by pointers so that the constructor can prepare the database and
    // the login script first.
    TestFolder folder;
    ui::RecordingDialogs boxes;
    std::unique_ptr<TfrmSmsQunfa> main;
    std::unique_ptr<Tdm> data;

    Run()
    {
        test::DatabaseContent c;
        c.users = {{kUser.toStdString(), hashPassword("pw")}};
        c.categories = {"一部", "二部"};
        c.members = 5;
        test::makeDatabase(folder.path(), c);
        ui::ResetTerminated();
        // The login script has to be queued before the windows are created, as the login dialog is
        // answered from this queue. Without it the run would have no logged-in operator.
        boxes.scripts.push_back(test::loginAs(kUser, QStringLiteral("pw")));
        main = std::make_unique<TfrmSmsQunfa>();
        data = std::make_unique<Tdm>();
        main->show();
        // Drops what the start-up showed, the login included, so that a test can count boxes and
        // modal dialogs from zero. The list of modal classes is emptied on a line of its own.
        boxes.clear();
        boxes.modalClasses.clear();
    }
    ~Run()
    {
        // The window goes first, then the data module. Left to the language, members are destroyed
        // in reverse order of declaration, and the data module would go while the window still
        // stands.
        main.reset();
        data.reset();
        ui::ResetTerminated();
    }
    // Telephones only, in list order. Names are checked through RecordedList instead, which sees
    // both values of each row.
    QStringList sendList() const
    {
        QStringList rows;
        for (int i = 0; i < main->SendListCount(); ++i)
            rows << main->SendListTel(i);
        return rows;
    }
};

// An import into the send list through the target the main window hands over.
struct RecordedList {
    QStringList rows;  // "name|tel"
    int counts = 0;
    // Both callbacks hold a pointer to this object, so it has to stay alive and in place for as
    // long as the target is in use. The first is called once per accepted row; the second is the
    // request to refresh the count, and counts shows how often it came.
    SendListTarget target()
    {
        return {[this](const QString &n, const QString &t) { rows << n + QLatin1Char('|') + t; }, [this] { ++counts; }};
    }
};

// Scripts for the mapping dialog.
std::function<void(QDialog &)> mapping(const QString &no, const QString &name, const QString &tel, bool accept)
{
    // Captured by value, because the script runs later, when the dialog opens, and the arguments
    // of mapping() are gone by then. The cast is to a reference, so a dialog of another class
    // throws instead of being filled in wrongly.
    return [=](QDialog &d) {
        auto &dlg = dynamic_cast<TfrmImportExcel &>(d);
        // The boxes are editable, so texts outside their list of 1 to 20 can be entered as well,
        // such as an empty text, "abc" or "300".
        dlg.ComboBox1->setCurrentText(no);
        dlg.ComboBox2->setCurrentText(name);
        dlg.ComboBox3->setCurrentText(tel);
        QTest::mouseClick(accept ? dlg.Button1 : dlg.Button2, Qt::LeftButton);
    };
}

// Fixture rows and columns count from 0, so text(1, 0) is cell A2. Of the six rows, only 李四 is
// dropped for having no number, which gives the count of 6 read and 5 added. The telephone stored
// as a number has to come back as plain digits, without a fraction or exponent.
FxBook sendListBook()
{
    FxSheet s{QStringLiteral("号码"), {}};
    auto &c = s.cells;
    c.push_back(text(0, 0, QStringLiteral("姓名")));
    c.push_back(text(0, 1, QStringLiteral("号码")));  // a heading is a row like any other
    c.push_back(text(1, 0, QStringLiteral("张三")));
    c.push_back(number(1, 1, 13812345678));
    c.push_back(text(2, 1, QStringLiteral("13900000000")));  // no name
    c.push_back(text(3, 0, QStringLiteral("李四")));          // no number: skipped
    c.push_back(text(4, 0, QStringLiteral("王五")));
    c.push_back(text(4, 1, QStringLiteral("  ")));            // spaces are a number here
    c.push_back(text(5, 0, QStringLiteral("赵六")));
    c.push_back(number(5, 1, 13812345678));                   // repeats stay
    // Only the first sheet may be read: 13000000000 turning up in a result would mean that the
    // second one was used.
    FxSheet other{QStringLiteral("其他"), {text(0, 0, QStringLiteral("x")), text(0, 1, QStringLiteral("13000000000"))}};
    return {s, other};
}
const QStringList kSendListRows{QStringLiteral("姓名|号码"), QStringLiteral("张三|13812345678"), QStringLiteral("|13900000000"),
                                QStringLiteral("王五|  "), QStringLiteral("赵六|13812345678")};

FxBook belowRowOneBook()
{
    // Rows 4 to 9 of the sheet; a count of rows from the top would stop at row 6.
    FxSheet s{QStringLiteral("Sheet1"), {}};
    for (int r = 3; r < 9; ++r) {
        s.cells.push_back(text(r, 0, QStringLiteral("名%1").arg(r + 1)));
        // Row 6 of the sheet has no telephone in column 2, so the send list gets five of the six
        // rows. Column 8 is filled in each row, so the member import, mapped to columns 4 and 8,
        // takes all six.
        if (r != 5)
            s.cells.push_back(number(r, 1, 13800000000.0 + r + 1));
        // Gives 204 for sheet row 4 up to 209 for row 9, so a member number tells which row it
        // came from.
        s.cells.push_back(number(r, 3, 200 + r + 1));  // member numbers for the member import
        s.cells.push_back(number(r, 7, 13800000000.0 + r + 1));
    }
    return {s};
}

// The error stands in the third row. The two rows before it show what a stopped import keeps, and
// the good fourth row shows that nothing after the error is read.
FxBook errorBook()
{
    FxSheet s{QStringLiteral("Sheet1"), {text(0, 0, QStringLiteral("甲")), number(0, 1, 13800000001),
                                          text(1, 0, QStringLiteral("乙")), number(1, 1, 13800000002),
                                          text(2, 0, QStringLiteral("丙")), {2, 1, FxCell::Error, QStringLiteral("#DIV/0!")},
                                          text(3, 0, QStringLiteral("丁")), number(3, 1, 13800000004)}};
    return {s};
}

// Member rows in the default columns: number in 1, name in 4, telephone in 8.
FxBook membersBook()
{
    FxSheet s{QStringLiteral("会员"), {}};
    // An empty argument writes no cell at all, rather than a cell with empty text. The filler in
    // column 3, which the default mapping does not use, would show up in a result if the columns
    // were mixed up.
    auto row = [&s](int r, const QString &no, const QString &name, const QString &tel) {
        if (!no.isEmpty())
            s.cells.push_back(text(r, 0, no));
        if (!name.isEmpty())
            s.cells.push_back(text(r, 3, name));
        if (!tel.isEmpty())
            s.cells.push_back(text(r, 7, tel));
        s.cells.push_back(text(r, 2, QStringLiteral("其他列")));
    };
    // The member import leaves out row 1 of the sheet as a heading, while the send list import
    // takes it like any other row. The heading still counts in the total of 11.
    row(0, QStringLiteral("会员号"), QStringLiteral("姓名"), QStringLiteral("电话"));
    row(1, QStringLiteral("M1"), QStringLiteral("改名"), QStringLiteral("13000000000"));  // exists: unchanged
    row(2, QStringLiteral("N1"), QStringLiteral("张三"), QStringLiteral("13800000001"));
    row(3, QStringLiteral("N1"), QStringLiteral("张三二"), QStringLiteral("13800000009"));  // second of one number
    row(4, QStringLiteral("N2"), QString(), QStringLiteral("13800000002"));              // no name: added
    row(5, QString(), QStringLiteral("李四"), QStringLiteral("13800000005"));             // no number: skipped
    row(6, QStringLiteral("N3"), QStringLiteral("王五"), QString());                      // no telephone: skipped
    row(7, QStringLiteral(" N4 "), QStringLiteral("赵六"), QStringLiteral("13800000004"));  // spaces kept
    // Read as text this becomes "1001", so the text cell "1001" two lines down is a repeat and is
    // not added. This row has no name cell, hence the empty name in kAddedMembers.
    s.cells.push_back(number(8, 0, 1001));  // a member number stored as a number
    s.cells.push_back(number(8, 7, 13800000006));
    row(9, QStringLiteral("1001"), QStringLiteral("重复"), QStringLiteral("13800000007"));  // the same number as text
    row(10, QStringLiteral("001"), QStringLiteral("零"), QStringLiteral("13800000008"));   // not the same as 1
    FxSheet other{QStringLiteral("其他"), {text(1, 0, QStringLiteral("X1")), text(1, 7, QStringLiteral("1"))}};
    return {s, other};
}
// The five rows of membersBook() that get in, in sheet order. Of the eleven rows the others are
// the heading, the known M1, the second N1, the row without a number, the row without a telephone
// and the second 1001.
const QList<Member> kAddedMembers{{QStringLiteral("N1"), QStringLiteral("张三"), QStringLiteral("13800000001"), true},
                                  {QStringLiteral("N2"), QString(), QStringLiteral("13800000002"), true},
                                  {QStringLiteral(" N4 "), QStringLiteral("赵六"), QStringLiteral("13800000004"), true},
                                  {QStringLiteral("1001"), QString(), QStringLiteral("13800000006"), true},
                                  {QStringLiteral("001"), QStringLiteral("零"), QStringLiteral("13800000008"), true}};

} // namespace

// initTestCase() writes the workbooks once into a temporary folder, and the tests only read them.
// Most tests then build a Run of their own with a fresh database, queue answers for the dialogs,
// click a button of the main window and compare the recorded boxes, the lists and the stored rows.
// Answers have to be queued before the click, as the whole import runs inside it.
class TestExcelImport : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Set by initTestCase() once the .xlsx files exist. Qt Test runs that slot before the data
    // functions, so they can use the flag to leave out rows whose file was never made.
    bool xlsx_ = false;

    QString file(const QString &name) const { return dir_.filePath(name); }

    // Declares the path column as well, so a data function calls it first and may add further rows
    // afterwards, as sendList_data() does for the .csv file.
    void addFormats(const QString &base)
    {
        QTest::addColumn<QString>("path");
        QTest::newRow(qPrintable(base + QLatin1String(".xls"))) << file(base + QLatin1String(".xls"));
        if (xlsx_)
            QTest::newRow(qPrintable(base + QLatin1String(".xlsx"))) << file(base + QLatin1String(".xlsx"));
    }

private slots:
    void initTestCase()
    {
        // The names become the file names that the data functions refer to, so renaming an entry
        // here means changing its uses there. The book "empty" has a sheet without cells, and
        // "header" has a heading row and nothing below it.
        const std::pair<const char *, FxBook> books[] = {
            {"sendlist", sendListBook()}, {"below", belowRowOneBook()}, {"error", errorBook()},
            {"members", membersBook()}, {"empty", {{QStringLiteral("Sheet1"), {}}}},
            {"header", {{QStringLiteral("Sheet1"), {text(0, 0, QStringLiteral("会员号")), text(0, 7, QStringLiteral("电话"))}}}}};
        QStringList fods;
        for (const auto &[name, book] : books) {
            const QString base = file(QString::fromLatin1(name));
            const QString err = writeWithXlwt(book, base + QLatin1String(".xls"));
            QVERIFY2(err.isEmpty(), qPrintable(err));
            // Written even when soffice is absent: members.fods also serves as the file that is
            // not a workbook in sendListFailures.
            writeFods(book, base + QLatin1String(".fods"));
            fods << base + QLatin1String(".fods");
        }
        if (haveSoffice()) {
            // All files are converted in a single call, so soffice has to start only once.
            const QString err = convertWithSoffice(fods, QStringLiteral("xlsx"), dir_.path());
            QVERIFY2(err.isEmpty(), qPrintable(err));
            xlsx_ = true;
        } else {
            qWarning("soffice is not installed: the .xlsx cases are left out");
        }
        // Enough rows for the progress test to run well past half a second. They have telephones
        // but no names, which the send list accepts.
        FxSheet many{QStringLiteral("Sheet1"), {}};
        for (int r = 0; r < 1500; ++r)
            many.cells.push_back(number(r, 1, 13800000000.0 + r));
        QString err = writeWithXlwt({many}, file(QStringLiteral("many.xls")));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        // xlwt keeps no formula results: the telephone of row 2 has none.
        const FxSheet formula{QStringLiteral("Sheet1"),
                              {text(0, 0, QStringLiteral("甲")), number(0, 1, 13800000001), text(1, 0, QStringLiteral("乙")),
                               {1, 1, FxCell::XlwtFormula, QStringLiteral("\"139\"&\"00001111\"")}}};
        err = writeWithXlwt({formula}, file(QStringLiteral("noresult.xls")));
        QVERIFY2(err.isEmpty(), qPrintable(err));
        // The same rows as sendListBook(), encoded in GBK, so one set of expected results covers
        // all three formats. The file is flushed and closed when csv goes out of scope at the end
        // of this slot, before a test reads it.
        QFile csv(file(QStringLiteral("sendlist.csv")));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(QStringEncoder("GBK").encode(QStringLiteral("姓名,号码\n张三,13812345678\n,13900000000\n李四,\n王五,  \n赵六,13812345678\n")));
    }

    void sendList_data()
    {
        addFormats(QStringLiteral("sendlist"));
        QTest::newRow("sendlist.csv (GBK)") << file(QStringLiteral("sendlist.csv"));
    }
    void sendList()
    {
        QFETCH(QString, path);
        Run run;
        // The list is added to, not cleared; a number it holds already comes in again.
        run.main->AddToSendList(QStringLiteral("已有"), QStringLiteral("13812345678"));
        run.boxes.fileNames.push_back(path);
        // Starts at -1 so that a count message that never appears cannot pass for an empty list.
        // The view has to hold all 6 rows, one from before and five imported, by the time the
        // operator sees the message.
        int rowsBehindTheCount = -1;  // what the list's view holds as the count message opens
        run.boxes.onShown = [&](const ui::RecordingDialogs::Shown &box) {
            if (box.text.startsWith(QStringLiteral("总共")))
                rowsBehindTheCount = run.main->lvTelList->model()->rowCount();
        };
        QTest::mouseClick(run.main->SpeedButton41, Qt::LeftButton);
        // The three boxes in order: the hint, the file dialog, whose recorded text is its filter
        // list, and the count. The count covers this import only, so the entry that was there
        // already is not in it.
        QCOMPARE(
            run.boxes.texts(),
            (QStringList{kHint,
                         QStringLiteral("工作簿 (*.xls *.xlsx *.csv);;*.xls (*.xls);;*.xlsx (*.xlsx);;*.csv (*.csv)"),
                         count(6, 5)}));
        QCOMPARE(run.boxes.shown[1].kind, Kind::OpenFile);
        QCOMPARE(run.sendList(), (QStringList{QStringLiteral("13812345678"), QStringLiteral("号码"), QStringLiteral("13812345678"), QStringLiteral("13900000000"),
                                              QStringLiteral("  "), QStringLiteral("13812345678")}));
        QCOMPARE(run.main->qfCount, 6);
        QCOMPARE(run.main->lblqfCount->text(), QStringLiteral("记录数量：6"));
        QCOMPARE(rowsBehindTheCount, 6);
        // The rows as handed to the send list, names included.
        RecordedList list;
        ImportExcelIntoSendList(path, list.target(), nullptr);
        QCOMPARE(list.rows, kSendListRows);
        QCOMPARE(list.counts, 1);
    }

    void sendListCounts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("rows");
        // An empty sheet still counts as one row read, with nothing added, and is no error.
        QTest::newRow("empty sheet") << file(QStringLiteral("empty.xls")) << count(1, 0) << 0;
        QTest::newRow("used range below row 1: its last rows are read") << file(QStringLiteral("below.xls")) << count(9, 5) << 5;
        if (xlsx_)
            QTest::newRow("below row 1, .xlsx") << file(QStringLiteral("below.xlsx")) << count(9, 5) << 5;
    }
    void sendListCounts()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(int, rows);
        ui::RecordingDialogs boxes;
        RecordedList list;
        // Called without a main window, so the only box is the count message; the hint belongs to
        // the button.
        ImportExcelIntoSendList(path, list.target(), nullptr);
        QCOMPARE(boxes.texts(), QStringList{message});
        QCOMPARE(list.rows.size(), rows);
    }

    // A slow import (here: a send list that takes a millisecond a row) shows its progress
    // once it has run half a second; a quick one shows none.
    void progressWindow()
    {
        ui::RecordingDialogs boxes;
        QWidget owner;
        int rows = 0;
        bool shownEarly = false, shownLate = false;
        // Looks for the window by its object name among the top-level widgets. The import runs in
        // this thread and does not return until it is done, so the row callback is the place to
        // look from while it works.
        auto progressShown = [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("ImportProgress") && w->isVisible())
                    return true;
            return false;
        };
        SendListTarget slow{[&](const QString &, const QString &) {
                                QThread::msleep(1);
                                // Row 100 comes after about a tenth of a second, which leaves room
                                // for sleeps that last longer than asked. By row 1400 at least 1.4
                                // seconds have passed, well beyond the half second.
                                if (++rows == 100)
                                    shownEarly = progressShown();
                                if (rows == 1400)
                                    shownLate = progressShown();
                            },
                            [] {}};
        ImportExcelIntoSendList(file(QStringLiteral("many.xls")), slow, &owner);
        QCOMPARE(rows, 1500);
        QVERIFY(!shownEarly);
        QVERIFY(shownLate);
        // The progress window has to be gone by the time the import returns.
        QVERIFY(!progressShown());
        QCOMPARE(boxes.texts(), QStringList{count(1500, 1500)});
    }

    void sendListCancelled()
    {
        Run run;
        QTest::mouseClick(run.main->SpeedButton41, Qt::LeftButton);
        // No file name is queued, so the run ends after the hint and the file dialog, with neither
        // a count nor an error report.
        QCOMPARE(run.boxes.shown.size(), 2);
        QCOMPARE(run.boxes.texts(Kind::Information), QStringList{kHint});
    }

    // A failure stops the import with the general error report; rows before it stay.
    void sendListFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("report");  // a piece of it
        QTest::addColumn<int>("rowsKept");
        // Two rows stand before the error in errorBook(), and both stay in the list.
        QTest::newRow("error value, .xls") << file(QStringLiteral("error.xls")) << QStringLiteral("#DIV/0!") << 2;
        if (xlsx_)
            QTest::newRow("error value, .xlsx") << file(QStringLiteral("error.xlsx")) << QStringLiteral("#DIV/0!") << 2;
        // The report has to name the cell, B2, so that the operator can find the formula. Row 1
        // was read before it and stays.
        QTest::newRow("formula without its result, .xls") << file(QStringLiteral("noresult.xls")) << QStringLiteral("B2") << 1;
        QTest::newRow("not a workbook") << file(QStringLiteral("members.fods")) << QStringLiteral("不是") << 0;
        QTest::newRow("missing file") << file(QStringLiteral("gone.xls")) << QStringLiteral("gone.xls") << 0;
    }
    void sendListFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, report);
        QFETCH(int, rowsKept);
        Run run;
        run.boxes.fileNames.push_back(path);
        QTest::mouseClick(run.main->SpeedButton41, Qt::LeftButton);
        const QStringList reports = run.boxes.texts(Kind::ErrorReport);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(report), qPrintable(reports[0]));
        QCOMPARE(run.boxes.texts(Kind::Information), QStringList{kHint});  // no count message
        QCOMPARE(run.main->SendListCount(), rowsKept);
        QCOMPARE(run.main->lblqfCount->text(), QStringLiteral("记录数量：%1").arg(rowsKept));
        RecordedList list;
        // The import itself throws, and the main window is what turns that into the error report.
        // Called directly, it has to let the exception through after handing over the rows it had
        // read.
        QVERIFY_THROWS_EXCEPTION(std::exception, ImportExcelIntoSendList(path, list.target(), nullptr));
        QCOMPARE(list.rows.size(), rowsKept);
        // The count label is brought up to date once rows were read, also after a failure.
        QCOMPARE(list.counts, rowsKept > 0 ? 1 : 0);
    }

    void members_data() { addFormats(QStringLiteral("members")); }
    void members()
    {
        QFETCH(QString, path);
        Run run;
        // The leading :: is needed because this slot has the same name as the function and would
        // hide it inside the class.
        const QList<Member> before = ::members(run.folder.path());
        run.boxes.scripts.push_back(mapping(QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("8"), true));
        run.boxes.fileNames.push_back(path);
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        QCOMPARE(run.boxes.modalClasses, QStringList{QStringLiteral("lumora::TfrmImportExcel")});
        QCOMPARE(run.boxes.texts(Kind::Information), QStringList{count(11, 5)});
        QVERIFY(run.boxes.texts(Kind::ErrorReport).isEmpty());
        // Compares the whole table, so it also shows that M1 kept its old name and telephone and
        // that new rows come after the old ones.
        QCOMPARE(::members(run.folder.path()), before + kAddedMembers);
        // The member list shows the table as it now stands.
        QCOMPARE(run.main->aqyQufa->recordCount(), before.size() + kAddedMembers.size());
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cNo")), QStringLiteral("1"));
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cName")), QStringLiteral("4"));
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cTel")), QStringLiteral("8"));

        // Again: every member number is known now.
        run.boxes.clear();
        run.boxes.scripts.push_back(mapping(QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("8"), true));
        run.boxes.fileNames.push_back(path);
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        // The same 11 rows are read and none is added, including those whose number was stored
        // with spaces or as a number: the comparison has to find them again in the form they were
        // written.
        QCOMPARE(run.boxes.texts(Kind::Information), QStringList{count(11, 0)});
        QCOMPARE(::members(run.folder.path()).size(), before.size() + kAddedMembers.size());
    }

    void memberCounts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("columns");  // number, name, telephone
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("added");  // member numbers
        QTest::newRow("header only") << file(QStringLiteral("header.xls")) << "1,4,8" << count(1, 0) << QStringList();
        QTest::newRow("empty sheet") << file(QStringLiteral("empty.xls")) << "1,4,8" << count(1, 0) << QStringList();
        // Rows 4 to 9 are all added here, as the heading that is left out is row 1 of the sheet,
        // not the first used row. The total is 9, the last row.
        QTest::newRow("below row 1, name unmapped") << file(QStringLiteral("below.xls")) << "4,,8" << count(9, 6)
                                                    << QStringList{"204", "205", "206", "207", "208", "209"};
        // Without a member number no row can be added, yet this is no error: the 11 rows are
        // counted and the message says 0 added.
        QTest::newRow("member number unmapped") << file(QStringLiteral("members.xls")) << ",4,8" << count(11, 0) << QStringList();
        // A typed 0 is the same as an empty text: that column is not read.
        QTest::newRow("member number in column 0") << file(QStringLiteral("members.xls")) << "0,4,8" << count(11, 0) << QStringList();
        QTest::newRow("name in column 0") << file(QStringLiteral("below.xls")) << "4,0,8" << count(9, 6)
                                          << QStringList{"204", "205", "206", "207", "208", "209"};
    }
    void memberCounts()
    {
        QFETCH(QString, path);
        QFETCH(QString, columns);
        QFETCH(QString, message);
        QFETCH(QStringList, added);
        Run run;
        // Empty parts are kept by split(), so "4,,8" gives three texts with an empty name column,
        // and ",4,8" an empty number column.
        const QStringList c = columns.split(QLatin1Char(','));
        run.boxes.scripts.push_back(mapping(c[0], c[1], c[2], true));
        run.boxes.fileNames.push_back(path);
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        QCOMPARE(
            run.boxes.texts(),
            (QStringList{QStringLiteral("工作簿 (*.xls *.xlsx *.csv);;*.xls (*.xls);;*.xlsx (*.xlsx);;*.csv (*.csv)"),
                         message}));
        QStringList numbers;
        // Skips M1 to M5, which each Run starts with, and leaves only what the import added.
        for (const Member &m : ::members(run.folder.path()).mid(5))
            numbers << m.no;
        QCOMPARE(numbers, added);
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cName")), c[1]);
    }

    // A column text that is no whole number: the general error report, before the file dialog.
    // A column the sheet does not have: the general error report at the first row read.
    void badColumns_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("fileDialog");
        QTest::newRow("not a number") << "abc" << false;
        QTest::newRow("fraction") << "1.5" << false;
        // A whole number passes the check of the column text, so the file dialog still opens and
        // the failure comes with the first row read.
        QTest::newRow("negative") << "-2" << true;
        // An .xls sheet has 256 columns at most, so column 300 cannot exist in it.
        QTest::newRow("past the last column of an .xls sheet") << "300" << true;
    }
    void badColumns()
    {
        QFETCH(QString, column);
        QFETCH(bool, fileDialog);
        Run run;
        // The bad text goes into the name column while the number and telephone columns are right,
        // so the failure can only come from the name.
        run.boxes.scripts.push_back(mapping(QStringLiteral("1"), column, QStringLiteral("8"), true));
        run.boxes.fileNames.push_back(file(QStringLiteral("members.xls")));
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        const auto reports = run.boxes.texts(Kind::ErrorReport);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(column), qPrintable(reports[0]));
        QCOMPARE(run.boxes.shown.size(), fileDialog ? 2 : 1);  // no count message
        QCOMPARE(run.boxes.shown[0].kind, fileDialog ? Kind::OpenFile : Kind::ErrorReport);
        QCOMPARE(::members(run.folder.path()).size(), 5);
        // The text is stored as typed even when the import fails because of it, so the dialog will
        // offer it again next time.
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cName")), column);
    }

    void cancelledDialogStillStoresTheMapping()
    {
        Run run;
        run.boxes.scripts.push_back(mapping(QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("5"), false));
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        QVERIFY(run.boxes.shown.isEmpty());  // no file dialog, no message
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cNo")), QStringLiteral("2"));
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cTel")), QStringLiteral("5"));
        // Closed by its close box, the dialog stores it too; an empty stored value shows the default.
        WriteIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cName"), QString());
        QStringList shownTexts;
        // Runs at the second opening: 2 and 5 come from the cancelled dialog, and 4 is the default
        // shown for the name column that was emptied in between. After noting the texts it changes
        // the telephone column and closes the dialog without a button.
        run.boxes.scripts.push_back([&shownTexts](QDialog &d) {
            auto &dlg = dynamic_cast<TfrmImportExcel &>(d);
            shownTexts << dlg.ComboBox1->currentText() << dlg.ComboBox2->currentText() << dlg.ComboBox3->currentText();
            dlg.ComboBox3->setCurrentText(QStringLiteral("7"));
            dlg.close();
        });
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        QCOMPARE(shownTexts, (QStringList{QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("5")}));
        QCOMPARE(ReadIniString(kIni, QStringLiteral("ImPort"), QStringLiteral("cTel")), QStringLiteral("7"));
        QVERIFY(run.boxes.shown.isEmpty());
    }

    void memberFailureKeepsWhatWasWritten_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow(".xls") << file(QStringLiteral("error.xls"));
        if (xlsx_)
            QTest::newRow(".xlsx") << file(QStringLiteral("error.xlsx"));
    }
    void memberFailureKeepsWhatWasWritten()
    {
        QFETCH(QString, path);
        Run run;
        // Column 1 as the member number, column 2 (which holds the error) as the telephone.
        run.boxes.scripts.push_back(mapping(QStringLiteral("1"), QString(), QStringLiteral("2"), true));
        run.boxes.fileNames.push_back(path);
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        const auto reports = run.boxes.texts(Kind::ErrorReport);
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports[0].contains(QLatin1String("#DIV/0!")));
        QVERIFY(run.boxes.texts(Kind::Information).isEmpty());
        const QList<Member> now = ::members(run.folder.path());
        // Five members from the start and one new: 甲 stands in row 1, which is left out as a
        // heading, 乙 is written, and the error in row 3 ends the import.
        QCOMPARE(now.size(), 6);
        QCOMPARE(now.back(), (Member{QStringLiteral("乙"), QString(), QStringLiteral("13800000002"), true}));
        // The member list on screen is refreshed after a failure too, so it shows the row that was
        // written.
        QCOMPARE(run.main->aqyQufa->recordCount(), 6);
    }

    // One value, one text: a member number that is a number or a date reads the same from a
    // workbook as from an Access source, so a member imported both ways is one member.
    void sameValueBothRoutes_data()
    {
        QTest::addColumn<bool>("date");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // Numbers are rounded to 15 significant digits, and those too long for plain digits are
        // written with an exponent: 123456789012345678 becomes 1.23456789012346E17. The same
        // rounding turns 0.30000000000000004 into 0.3, while the 11 digits of a mobile number stay
        // as they are.
        QTest::newRow("past 15 digits") << false << "123456789012345678" << "1.23456789012346E17";
        QTest::newRow("a power of ten") << false << "1e16" << "1E16";
        QTest::newRow("a fraction") << false << "0.30000000000000004" << "0.3";
        QTest::newRow("a mobile number") << false << "13800000000" << "13800000000";
        // A date at midnight is written without a time, and months and days have no leading zeros.
        QTest::newRow("a date") << true << "2020-03-04" << "2020/3/4";
        QTest::newRow("a date and time") << true << "1974-09-21 10:30:05" << "1974/9/21 10:30:05";
    }
    void sameValueBothRoutes()
    {
        QFETCH(bool, date);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        Run run;
        const QString book = run.folder.path() + QStringLiteral("member.xls");
        // The cell is in row 2, since the member import leaves out row 1. That gives the count of
        // 2 read and 1 added below.
        const FxCell no = date ? FxCell{1, 0, FxCell::Date, value} : number(1, 0, value.toDouble());
        const QString err = writeWithXlwt({{QStringLiteral("S"), {text(0, 0, QStringLiteral("号")), no, text(1, 1, QStringLiteral("139"))}}}, book);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        run.boxes.scripts.push_back(mapping(QStringLiteral("1"), QString(), QStringLiteral("2"), true));
        run.boxes.fileNames.push_back(book);
        QTest::mouseClick(run.main->RbButton2, Qt::LeftButton);
        QCOMPARE(run.boxes.texts(Kind::Information), QStringList{count(2, 1)});
        QCOMPARE(::members(run.folder.path()).back().no, expected);

        const std::string source = (run.folder.path() + QStringLiteral("source.mdb")).toStdString();
        jet::Database::create(source, "",
                              {{"ctMember",
                                {jet::columnSpec("ctMemberNo", date ? jet::Type::DateTime : jet::Type::Double),
                                 jet::columnSpec("ctName", jet::Type::Text, 50), jet::columnSpec("ctTel", jet::Type::Text, 50)},
                                {}}});
        // A value of 10 characters is a date alone and gets midnight added, so one format reads
        // both kinds.
        const QDateTime when = QDateTime::fromString(value.size() > 10 ? value : value + QStringLiteral(" 00:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Access keeps a date as days since 1899-12-30 with the time as a fraction of a day.
        // 2020-03-04 gives 43894, and 10:30:05 on 1974-09-21 gives about 27293.43756.
        const double days = QDate(1899, 12, 30).daysTo(when.date()) + when.time().msecsSinceStartOfDay() / 86400000.0;
        // The database object is a temporary that goes at the end of this statement, so the test
        // no longer holds source.mdb open when the wizard reads it.
        jet::Database::open(source)->table("ctMember").insert(
            {date ? jet::Value::dateTime(days) : jet::Value::real(value.toDouble()), jet::Value::text("x"), jet::Value::text("139")});
        run.boxes.clear();
        // The script fills in the source file and then clicks the same button three times, which
        // takes the wizard through to its count message.
        run.boxes.scripts.push_back([&](QDialog &d) {
            auto &wizard = dynamic_cast<Tfrmtongbushuju &>(d);
            wizard.edtFile->setText(QString::fromStdString(source));
            for (int i = 0; i < 3; ++i)
                wizard.Button1->click();
        });
        QTest::mouseClick(run.main->RbButton1, Qt::LeftButton);
        // An Access table has no heading row, so the total is 1. Adding 0 shows that the number
        // read from the source matched the text the workbook import had stored; any difference in
        // form would have made a second member.
        QCOMPARE(run.boxes.texts(), QStringList{count(1, 0)});  // the member is known
        QCOMPARE(::members(run.folder.path()).size(), 6);
    }

    void mappingDialog()
    {
        // A folder of its own keeps settings stored by other tests out of the dialog, so the
        // defaults show, such as 4 for the name column.
        TestFolder folder;
        TfrmImportExcel dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("EXCEL导入会员信息"));
        QCOMPARE(dlg.size(), QSize(489, 271));
        QCOMPARE(dlg.ComboBox1->count(), 20);
        QCOMPARE(dlg.ComboBox1->itemText(19), QStringLiteral("20"));
        QVERIFY(dlg.ComboBox2->isEditable());
        QCOMPARE(dlg.ComboBox2->currentText(), QStringLiteral("4"));
        QCOMPARE(dlg.Label3->buddy(), dlg.ComboBox3);
        QCOMPARE(dlg.Label7->text(), QStringLiteral("Excel表请另存为 \"Excel97-2003\"格式."));
        // Nothing has been imported yet, so there must be no result text before the dialog has
        // run.
        QVERIFY(dlg.importResult.isEmpty());
    }
};

// The test class is declared in this .cpp file, so the moc output has to be included here as well,
// or the Q_OBJECT parts of the class would be undefined when linking.
LUMORA_TEST_MAIN(TestExcelImport)
#include "test_excelimport.moc"
