// The main window's two buttons of this subsystem: "同步数据库" opens the synchronisation
// wizard, whose new members appear in the member list when it ends; "会员归类" opens the
// classification window, after which the member list is not re-queried.
#include "contactsfixture.h"
#include "testmain.h"

#include "guilei.h"
#include "rbbutton.h"
#include "tongbushuju.h"

#include "dbgrid.h"
#include "dblookupcombobox.h"
#include "query.h"

#include <jet.h>
#include <tdefbuild.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace lumora;
using lumora::test::MainWindow;
using lumora::test::Member;

class TestTongbuMain : public QObject {
    Q_OBJECT
private slots:
    void synchronisationAddsToTheMemberList();
    void classificationLeavesTheMemberListAsItWas();
};

void TestTongbuMain::synchronisationAddsToTheMemberList()
{
    MainWindow w({"东区"}, {{"1", "甲", "1301", 1}});
    const std::string source = (w.folder.path() + "source.mdb").toStdString();
    jet::Database::create(
        source, "",
        {{"ctMember",
          {jet::columnSpec("ctMemberNo", jet::Type::Text, 20), jet::columnSpec("ctName", jet::Type::Text, 50),
           jet::columnSpec("ctTel", jet::Type::Text, 20)},
          {}}});
    {
        auto db = jet::Database::open(source);
        for (const char *no : {"2", "3", "4"})
            db->table("ctMember").insert({jet::Value::text(no), jet::Value::text("乙"), jet::Value::text("1302")});
    }
    QAbstractItemModel *grid = w.main->DBGridEh14->model();
    QCOMPARE(grid->rowCount(), 1);
    // The grid hears of the new members once, at the end, not row by row (each row told
    // made the grid and an accessibility client go over the whole list again).
    QSignalSpy inserted(grid, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(grid, &QAbstractItemModel::dataChanged);
    int rowsWhenImported = -1;
    w.boxes.scripts.push_back([&](QDialog &d) {
        auto &wizard = dynamic_cast<Tfrmtongbushuju &>(d);
        wizard.edtFile->setText(QString::fromStdString(source));
        for (int i = 0; i < 3; ++i)
            wizard.Button1->click();
        rowsWhenImported = grid->rowCount();
    });
    w.main->RbButton1->click();
    QCOMPARE(w.boxes.modalClasses, QStringList{"lumora::Tfrmtongbushuju"});
    QCOMPARE(w.boxes.texts(), QStringList{"总共: 3条记录,成功导入: 3条记录."});
    QCOMPARE(inserted.size() + changed.size(), 0);
    QCOMPARE(rowsWhenImported, 4);
    QCOMPARE(grid->rowCount(), 4);
    QCOMPARE(w.members().back(), (Member{"4", "乙", "1302", std::nullopt}));
}

void TestTongbuMain::classificationLeavesTheMemberListAsItWas()
{
    MainWindow w({"东区", "西区"}, {{"1", "甲", "1301", std::nullopt}, {"2", "乙", "1302", 1}});
    w.main->DBGridEh13->setCurrentIndex(w.main->DBGridEh13->model()->index(0, 0));
    // The handler is called directly once row 0 is current. Only 乙 has area 1 so far, hence one
    // record.
    w.main->DBGridEh13CellClick();  // 东区's members
    QCOMPARE(w.main->aqyQufa->recordCount(), 1);
    w.boxes.scripts.push_back([](QDialog &d) {
        auto &g = dynamic_cast<TfrmGuilei &>(d);
        g.DBLookupComboBox1->setCurrentIndex(0);
        // A Qt combo box emits activated only for a user's choice, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit g.DBLookupComboBox1->activated(0);
        g.DBGridEh1->selectRow(0);
        g.Button3->click();
        g.Button4->click();
    });
    w.main->Button8->click();
    QCOMPARE(w.boxes.modalClasses, QStringList{"lumora::TfrmGuilei"});
    // 甲 started without an area and now has 1, so the change is stored although the list still
    // counts one.
    QCOMPARE(w.members().front().area, std::optional<int>(1));
    QCOMPARE(w.main->aqyQufa->recordCount(), 1);  // shown at the next re-query
    w.main->DBGridEh13CellClick();
    QCOMPARE(w.main->aqyQufa->recordCount(), 2);
}

LUMORA_TEST_MAIN(TestTongbuMain)
#include "test_tongbu_main.moc"
