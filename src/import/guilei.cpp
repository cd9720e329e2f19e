/*
 * Builds and runs a dialog that puts members of Teltb into a category, or takes them out of one,
 * by writing AreaId. The left grid lists members without a category or all of them, the right grid
 * those of the category picked in the combo box. Three queries owned by the dialog feed the grids
 * and the combo box; showing the dialog opens the category and left queries, while the right one
 * has no SQL until a category is picked. Both directions of moving share one routine, which writes
 * the selected rows and then reads the lists again.
 */
#include "guilei.h"

#include "dmunit.h"

#include "importui.h"

#include "connection.h"
#include "dbgrid.h"
#include "dblookupcombobox.h"
#include "query.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace lumora {

using importui::Named;
using ui::ConnectHandler;

namespace {

// Needs "is null", because in SQL "= null" matches no row. Button5Click stores a null AreaId,
// which is what brings a member back into this list.
const char *const kUnclassified = "select * from Teltb where AreaId is null";
const char *const kAll = "select * from Teltb";

QFrame *bar(QWidget *parent, const char *name)
{
    auto *f = Named(new QFrame(parent), name);
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

QLabel *redLabel(QWidget *parent, const char *name, const QString &text)
{
    QLabel *l = ui::NamedLabel(parent, name, text);
    l->setStyleSheet(QStringLiteral("color: red"));
    return l;
}

// Both grids get the same columns and multiple selection, so MoveSelected can work on either one
// through its own query and bookmarks.
db::DBGrid *memberGrid(QWidget *parent, const char *name, db::Query *query)
{
    auto *g = Named(new db::DBGrid(parent), name);
    g->setQuery(query);
    g->addColumn(QStringLiteral("mNo"), QStringLiteral("会员号"), 80);
    g->addColumn(QStringLiteral("mName"), QStringLiteral("姓名"), 100);
    g->addColumn(QStringLiteral("mTel"), QStringLiteral("电话"), 150);
    g->setMultiSelect(true);
    return g;
}

}  // namespace

TfrmGuilei::TfrmGuilei(db::Connection *connection, QWidget *parent) : TFrm_Base(parent)
{
    setObjectName(QStringLiteral("frmGuilei"));
    setWindowTitle(QStringLiteral("会员批量归类设置"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    resize(927, 677);

    // A connection passed in wins over the data module's; with neither, the queries are created
    // with a null connection.
    db::Connection *conn = connection ? connection : (dm ? dm->MainConn : nullptr);
    // The queries must exist before the build functions run, since those hand the pointers to the
    // grids and the combo box.
    aqyQuyu = Named(new db::Query(conn, QStringLiteral("select * from Areatb"), this), "aqyQuyu");
    aqyLeft = Named(new db::Query(conn, QString::fromLatin1(kUnclassified), this), "aqyLeft");
    aqyRight = Named(new db::Query(conn, QString(), this), "aqyRight");

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(buildLeft());
    // Only the middle takes spare width, as the side boxes are fixed: at the initial 927 pixels it
    // gets 927 - 424 - 406 = 97, and widening the dialog moves the boxes apart.
    body->addWidget(buildMiddle(), 1);
    body->addWidget(buildRight());
    root->addLayout(body, 1);

    Panel2 = bar(this, "Panel2");
    Panel2->setFixedHeight(41);
    Button4 = ui::PlainButton(Panel2, "Button4", QStringLiteral("退出(&C)"));
    auto *bottom = new QHBoxLayout(Panel2);
    bottom->addStretch(1);
    bottom->addWidget(Button4);
    bottom->addSpacing(12);
    root->addWidget(Panel2);

    // Connected last, because the build functions above and the Panel2 block create these widgets.
    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmGuilei::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmGuilei::Button2Click);
    ConnectHandler(Button3, &QPushButton::clicked, this, &TfrmGuilei::Button3Click);
    ConnectHandler(Button5, &QPushButton::clicked, this, &TfrmGuilei::Button5Click);
    ConnectHandler(Button4, &QPushButton::clicked, this, &TfrmGuilei::Button4Click);
    ConnectHandler(DBGridEh1, &db::DBGrid::cellDoubleClicked, this, &TfrmGuilei::DBGridEh1DblClick);
    ConnectHandler(DBLookupComboBox1, &QComboBox::activated, this, &TfrmGuilei::DBLookupComboBox1Click);
}

QGroupBox *TfrmGuilei::buildLeft()
{
    GroupBox1 = Named(new QGroupBox(QStringLiteral("待选择的会员"), this), "GroupBox1");
    GroupBox1->setFixedWidth(424);
    auto *box = new QVBoxLayout(GroupBox1);
    Panel4 = bar(GroupBox1, "Panel4");
    Button1 = ui::PlainButton(Panel4, "Button1", QStringLiteral("未分类会员"));
    Button2 = ui::PlainButton(Panel4, "Button2", QStringLiteral("全部会员"));
    Label3 = redLabel(Panel4, "Label3", QStringLiteral("下面电话列表按住Ctrl键用鼠标多选"));
    auto *top = new QHBoxLayout(Panel4);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(Button1);
    top->addWidget(Button2);
    top->addWidget(Label3, 1);
    box->addWidget(Panel4);
    DBGridEh1 = memberGrid(GroupBox1, "DBGridEh1", aqyLeft);
    DBGridEh1->setAccessibleName(GroupBox1->title());
    box->addWidget(DBGridEh1, 1);
    return GroupBox1;
}

QFrame *TfrmGuilei::buildMiddle()
{
    Panel3 = bar(this, "Panel3");
    Button3 = ui::PlainButton(Panel3, "Button3", QStringLiteral(">"));
    Button5 = ui::PlainButton(Panel3, "Button5", QStringLiteral("<"));
    auto *col = new QVBoxLayout(Panel3);
    col->addStretch(1);
    for (QPushButton *b : {Button3, Button5}) {
        b->setFixedWidth(60);
        col->addWidget(b, 0, Qt::AlignHCenter);
        col->addSpacing(24);
    }
    col->addStretch(1);
    return Panel3;
}

QGroupBox *TfrmGuilei::buildRight()
{
    GroupBox2 = Named(new QGroupBox(QStringLiteral("这个分类的会员"), this), "GroupBox2");
    GroupBox2->setFixedWidth(406);
    auto *box = new QVBoxLayout(GroupBox2);
    Panel5 = bar(GroupBox2, "Panel5");
    Label1 = ui::NamedLabel(Panel5, "Label1", QStringLiteral("分类"));
    DBLookupComboBox1 = Named(new db::DBLookupComboBox(Panel5), "DBLookupComboBox1");
    // Lists the Area texts and yields the matching Auid as keyValue(), the number that Teltb rows
    // hold in AreaId. The list query is still closed here; FormShow opens it.
    DBLookupComboBox1->setListSource(aqyQuyu, QStringLiteral("Auid"), QStringLiteral("Area"));
    DBLookupComboBox1->setMinimumWidth(150);
    Label1->setBuddy(DBLookupComboBox1);
    Label2 = redLabel(Panel5, "Label2", QStringLiteral("<---准备设置的会员分类"));
    auto *top = new QHBoxLayout(Panel5);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(Label1);
    top->addWidget(DBLookupComboBox1);
    top->addWidget(Label2, 1);
    box->addWidget(Panel5);
    DBGridEh2 = memberGrid(GroupBox2, "DBGridEh2", aqyRight);
    DBGridEh2->setAccessibleName(GroupBox2->title());
    box->addWidget(DBGridEh2, 1);
    return GroupBox2;
}

void TfrmGuilei::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    // A spontaneous show event comes from the window system, for instance when a minimized window
    // is restored. Skipping it keeps the chosen category and the current lists.
    if (!event->spontaneous())
        ui::Guard([this] { FormShow(); }, this);
}

void TfrmGuilei::FormShow()
{
    aqyQuyu->close();
    aqyQuyu->open();
    DBLookupComboBox1->setCurrentIndex(-1);  // no category chosen yet
    Button1Click();
}

void TfrmGuilei::ReopenLeft(const QString &sql)
{
    aqyLeft->close();
    aqyLeft->setSql(sql);
    aqyLeft->open();
}

void TfrmGuilei::Button1Click()
{
    ReopenLeft(QString::fromLatin1(kUnclassified));
}

void TfrmGuilei::Button2Click()
{
    ReopenLeft(QString::fromLatin1(kAll));
}

// Loads the right list for the picked category: key 7 gives "select * from Teltb where AreaId=7".
// A null key leaves the list as it was.
void TfrmGuilei::DBLookupComboBox1Click()
{
    const QVariant key = DBLookupComboBox1->keyValue();
    if (key.isNull())
        return;
    aqyRight->close();
    // The key is the category's AutoNumber, read back from the table: a whole number.
    aqyRight->setSql(QStringLiteral("select * from Teltb where AreaId=") + QString::number(key.toLongLong()));
    aqyRight->open();
}

// Returns false after telling the user, so both move handlers stop before any row is written.
bool TfrmGuilei::CategoryChosen()
{
    if (!DBLookupComboBox1->text().isEmpty())
        return true;
    ui::ShowInformation(QStringLiteral("请选择一个分类"), this);
    return false;
}

// Writes areaId into each selected row of the grid's query; a null QVariant takes the rows out of
// their category.
void TfrmGuilei::MoveSelected(db::DBGrid *grid, const QVariant &areaId)
{
    db::Query *q = grid->query();
    // The selection is taken once, before the loop; on disk before the lists show the result.
    db::WriteRowByRow(*q, grid->selectedBookmarks(), [q, &areaId] {
        q->edit();
        q->field(QStringLiteral("AreaId")).setValue(areaId);
        try {
            q->post();
        } catch (...) {
            q->cancel();  // the refused row keeps what it held; the rows before it stay
            throw;
        }
    });
    // The left list goes back to the members without a category, even if all members were shown
    // before the move.
    Button1Click();
    aqyRight->close();
    // The SQL is empty until a category has been picked, and the right list then stays closed.
    if (!aqyRight->sql().isEmpty())
        aqyRight->open();
}

void TfrmGuilei::Button3Click()
{
    if (!CategoryChosen())
        return;
    // With key 3 chosen, the selected rows get AreaId 3, so they leave the unclassified list and
    // match the right list's condition.
    MoveSelected(DBGridEh1, DBLookupComboBox1->keyValue());
}

void TfrmGuilei::DBGridEh1DblClick()
{
    Button3Click();
}

// Clears AreaId on the rows selected on the right. The chosen category is only required here, not
// written.
void TfrmGuilei::Button5Click()
{
    if (!CategoryChosen())
        return;
    MoveSelected(DBGridEh2, QVariant());
}

void TfrmGuilei::Button4Click()
{
    close();
}

}  // namespace lumora
