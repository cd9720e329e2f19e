#include "smsqunfa.h"

#include "aboutme.h"
#include "chpwd.h"
#include "dmunit.h"
#include "dbserver.h"
#include "login.h"
#include "workbook.h"
#include "maindb.h"
#include "memberlist.h"
#include "optout.h"
#include "publicunit.h"
#include "rbbutton.h"
#include "sendlist.h"
#include "smssetting.h"
#include "ui/application.h"

#include "connection.h"
#include "dbgrid.h"
#include "query.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace lumora {

using ui::ConnectHandler;

namespace {

const QColor kMoneyGreen(192, 220, 192);
const QColor kInfoTip(255, 255, 225);  // light yellow of tool tips

// Hands the object back in its own type, so it can be created, named and assigned to a typed
// member in one expression.
template <class W>
W *named(W *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QFrame *panel(QWidget *parent, const char *name)
{
    auto *p = named(new QFrame(parent), name);
    p->setFrameShape(QFrame::StyledPanel);
    p->setFrameShadow(QFrame::Raised);
    return p;
}

// A child widget does not fill its own background by default, so the palette colour shows only
// with autoFillBackground on.
void paint(QWidget *w, const QColor &colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

void colourText(QLabel *l, const QColor &colour)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    return ui::NamedLabel(parent, name, text);
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    QPushButton *b = ui::PlainButton(parent, name, caption);
    b->setFixedSize(75, 25);
    return b;
}

// The height is a minimum, so callers can enlarge the button (30 for SpeedButton1) or fix its size
// (40 by 25 for the arrows). An empty hint sets no tool tip.
QToolButton *speedButton(QWidget *parent, const char *name, const QString &caption,
                         const QString &hint = QString())
{
    auto *b = named(new QToolButton(parent), name);
    b->setText(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumHeight(25);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// Constructing the layout with w installs it there, so w must not have a layout yet. Margins and
// spacing are zero to let stacked panels touch.
QVBoxLayout *column(QWidget *w)
{
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// `margin` applies to the four sides. The gap of 6 can be changed on the returned layout, as
// buildCategories does.
QHBoxLayout *row(QWidget *w, int margin = 4)
{
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(margin, margin, margin, margin);
    l->setSpacing(6);
    return l;
}

// Item views paint their cells on Base rather than Window, hence the different role from paint().
// The context menu policy is what makes the grid emit the signal popupOn waits for.
void styleGrid(db::DBGrid *grid)
{
    QPalette pal = grid->palette();
    pal.setColor(QPalette::Base, kInfoTip);
    grid->setPalette(pal);
    grid->horizontalHeader()->setFont(ui::SongFont());
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
}

QAction *menuItem(QMenu *menu, const char *name, const QString &caption)
{
    QAction *a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QAction *separator(QMenu *menu, const char *name)
{
    QAction *a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// w needs the CustomContextMenu policy, or the signal does not come and the menu stays closed. The
// menu is also the connection's context object, so deleting it ends the connection. popup() takes
// a screen position, hence the mapping, and returns without waiting for a choice.
void popupOn(QWidget *w, QMenu *menu)
{
    QObject::connect(w, &QWidget::customContextMenuRequested, menu, [w, menu](const QPoint &pos) {
        menu->popup(w->mapToGlobal(pos));
    });
}

} // namespace

// The order of the steps matters: the build functions parent their widgets to panels made before
// them, buildMenus needs both grids and the send list, and connectHandlers needs the finished
// buttons and menu actions.
TfrmSmsQunfa::TfrmSmsQunfa(QWidget *parent) : TFrm_Base(parent)
{
    setObjectName(QStringLiteral("frmSmsQunfa"));
    setWindowTitle(QStringLiteral("Lumora--短信群发软件"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    resize(954, 672);
    setPlacement(Placement::ScreenCenter);
    TFrm_Base::setMainWindow(this);

    // The queries start without a connection; ConnectDatabase supplies it, and they must not be
    // opened before that.
    aqyQuyu = named(new db::Query(nullptr, QStringLiteral("select * from Areatb"), this), "aqyQuyu");
    // With :qy at -1 the test holds for every row. With 2 it holds where AreaId is 2, and a member
    // without a category drops out, since a comparison with null is not true.
    aqyQufa = named(new db::Query(nullptr, QStringLiteral("select * from Teltb where :qy in(-1, AreaId)"), this),
                    "aqyQufa");
    aqyTemp = named(new db::Query(this), "aqyTemp");

    auto *root = column(this);
    buildTopBar();
    root->addWidget(Panel1);

    Splitter1 = named(new QSplitter(Qt::Horizontal, this), "Splitter1");
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setHandleWidth(3);
    Panel67 = panel(Splitter1, "Panel67");
    auto *left = column(Panel67);
    left->addWidget(buildCategories());
    left->addWidget(buildMembers(), 1);
    Panel68 = panel(Splitter1, "Panel68");
    auto *right = column(Panel68);
    right->addWidget(buildSendList());
    right->addWidget(buildMessage(), 1);
    // Adding in this order makes Panel67 index 0 and Panel68 index 1, which the stretch factors
    // and sizes refer to. Extra width on resizing goes to the right side.
    Splitter1->addWidget(Panel67);
    Splitter1->addWidget(Panel68);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // Splits the 954 pixels into 401 on the left, 3 for the handle and 550 on the right.
    Splitter1->setSizes({401, 954 - 401 - Splitter1->handleWidth()});
    root->addWidget(Splitter1, 1);

    buildMenus();
    connectHandlers();
}

// Withdraws the registration made in the constructor, unless another window has taken its place
// since. Without this the base class would go on pointing at a destroyed window.
TfrmSmsQunfa::~TfrmSmsQunfa()
{
    if (TFrm_Base::mainWindow() == this)
        TFrm_Base::setMainWindow(nullptr);
}

QString TfrmSmsQunfa::OpenDialog1Execute()
{
    // Every kind the workbook reader takes at once, then "*.xls" as ever, Excel 2007 workbooks
    // and CSV files.
    return ui::OpenFileName(workbook::Workbook::fileFilter(), QStringLiteral("xls"), this);
}

void TfrmSmsQunfa::buildTopBar()
{
    Panel1 = panel(this, "Panel1");
    Panel1->setFixedHeight(41);
    paint(Panel1, kMoneyGreen);
    auto *bar = row(Panel1, 5);
    auto rb = [this, bar](const char *name, const QString &caption) {
        auto *b = named(new RbButton(caption, Panel1), name);
        bar->addWidget(b);
        return b;
    };
    RbButton1 = rb("RbButton1", QStringLiteral("同步数据库"));
    RbButton2 = rb("RbButton2", QStringLiteral("导入EXCEL"));
    RbButton3 = rb("RbButton3", QStringLiteral("单条短信"));
    RbButton4 = rb("RbButton4", QStringLiteral("帐号设置"));
    RbButton5 = rb("RbButton5", QStringLiteral("登录密码"));
    RbButton6 = rb("RbButton6", QStringLiteral("退订号码"));
    RbButton7 = rb("RbButton7", QStringLiteral("发送记录"));
    bar->addStretch(1);
    SpeedButton1 = speedButton(Panel1, "SpeedButton1", QStringLiteral("关于我们"));
    SpeedButton1->setAutoRaise(true);  // flat
    SpeedButton1->setMinimumHeight(30);
    bar->addWidget(SpeedButton1);
}

QFrame *TfrmSmsQunfa::buildCategories()
{
    Panel69 = panel(Panel67, "Panel69");
    Panel69->setFixedHeight(248);
    auto *box = column(Panel69);

    Panel71 = panel(Panel69, "Panel71");
    Label143 = label(Panel71, "Label143", QStringLiteral("区域、部门或分类列表,点击不同的部门筛选出不同的号码列表"));
    row(Panel71)->addWidget(Label143);
    box->addWidget(Panel71);

    auto *body = new QWidget(Panel69);
    auto *bodyRow = row(body, 0);
    bodyRow->setSpacing(0);
    Panel3 = panel(body, "Panel3");
    Panel3->setFixedWidth(112);
    auto *buttons = new QVBoxLayout(Panel3);
    buttons->setContentsMargins(18, 12, 18, 12);
    buttons->setSpacing(14);
    Button2 = button(Panel3, "Button2", QStringLiteral("新增分类"));
    Button3 = button(Panel3, "Button3", QStringLiteral("修改分类"));
    Button4 = button(Panel3, "Button4", QStringLiteral("删除分类"));
    for (QPushButton *b : {Button2, Button3, Button4})
        buttons->addWidget(b);
    buttons->addStretch(1);
    bodyRow->addWidget(Panel3);

    DBGridEh13 = named(new db::DBGrid(body), "DBGridEh13");
    DBGridEh13->setQuery(aqyQuyu);
    DBGridEh13->addColumn(QStringLiteral("Auid"), QStringLiteral("编号"));
    DBGridEh13->addColumn(QStringLiteral("Area"), QStringLiteral("分类名称"), 150);
    DBGridEh13->setMultiSelect(false);
    categoryCounts = new CategoryCountDelegate(*aqyQuyu, DBGridEh13);
    DBGridEh13->setItemDelegateForColumn(1, categoryCounts);
    styleGrid(DBGridEh13);
    bodyRow->addWidget(DBGridEh13, 1);
    box->addWidget(body, 1);
    return Panel69;
}

QFrame *TfrmSmsQunfa::buildMembers()
{
    Panel70 = panel(Panel67, "Panel70");
    auto *box = column(Panel70);

    Panel72 = panel(Panel70, "Panel72");
    Panel72->setFixedHeight(60);
    auto *toolbar = new QVBoxLayout(Panel72);
    toolbar->setContentsMargins(6, 4, 6, 4);
    toolbar->setSpacing(2);
    auto *buttons = new QHBoxLayout;
    Button1 = button(Panel72, "Button1", QStringLiteral("全部会员"));
    Button8 = button(Panel72, "Button8", QStringLiteral("会员归类"));
    SpeedButton35 = speedButton(Panel72, "SpeedButton35", QStringLiteral(">>"), QStringLiteral("全选到待发区域"));
    SpeedButton36 = speedButton(Panel72, "SpeedButton36", QStringLiteral(">"), QStringLiteral("选中单个到待发区"));
    for (QToolButton *b : {SpeedButton35, SpeedButton36})
        b->setFixedSize(40, 25);
    buttons->addWidget(Button1);
    buttons->addWidget(Button8);
    lblSearch = label(Panel72, "lblSearch", QStringLiteral("查找:"));
    edtSearch = named(new QLineEdit(Panel72), "edtSearch");
    edtSearch->setPlaceholderText(QStringLiteral("会员号、姓名或电话"));
    edtSearch->setClearButtonEnabled(true);
    lblSearch->setBuddy(edtSearch);
    tmrSearch = named(new QTimer(this), "tmrSearch");
    tmrSearch->setSingleShot(true);
    tmrSearch->setInterval(300);
    buttons->addSpacing(8);
    buttons->addWidget(lblSearch);
    buttons->addWidget(edtSearch, 1);
    buttons->addSpacing(8);
    buttons->addWidget(SpeedButton35);
    buttons->addWidget(SpeedButton36);
    toolbar->addLayout(buttons);
    Label144 = label(Panel72, "Label144", QStringLiteral("双击下面候选电话号码即选中到待发送区"));
    toolbar->addWidget(Label144);
    box->addWidget(Panel72);

    DBGridEh14 = named(new db::DBGrid(Panel70), "DBGridEh14");
    DBGridEh14->setQuery(aqyQufa);
    DBGridEh14->addColumn(QStringLiteral("mNo"), QStringLiteral("会员号"), 80);
    DBGridEh14->addColumn(QStringLiteral("mName"), QStringLiteral("姓名"), 100);
    DBGridEh14->addColumn(QStringLiteral("mTel"), QStringLiteral("电话"), 150);
    DBGridEh14->setMultiSelect(true);
    styleGrid(DBGridEh14);
    box->addWidget(DBGridEh14, 1);

    Panel4 = panel(Panel70, "Panel4");
    paint(Panel4, kMoneyGreen);
    auto *bottom = row(Panel4);
    Button5 = button(Panel4, "Button5", QStringLiteral("新增会员"));
    Button6 = button(Panel4, "Button6", QStringLiteral("修改会员"));
    Button7 = button(Panel4, "Button7", QStringLiteral("删除选中"));
    for (QPushButton *b : {Button5, Button6, Button7})
        bottom->addWidget(b);
    bottom->addStretch(1);
    box->addWidget(Panel4);
    return Panel70;
}

QFrame *TfrmSmsQunfa::buildSendList()
{
    Panel73 = panel(Panel68, "Panel73");
    Panel73->setFixedHeight(456);
    auto *box = column(Panel73);

    Panel74 = panel(Panel73, "Panel74");
    Label145 = label(Panel74, "Label145",
                     QStringLiteral("等待发送电话列表(双击对应的号码可以移除)，下面右键鼠标可以删除不符号条件的号码."));
    row(Panel74)->addWidget(Label145);
    box->addWidget(Panel74);

    sendList = named(new SendListModel(this), "sendList");
    lvTelList = named(new QTreeView(Panel73), "lvTelList");
    lvTelList->setModel(sendList);
    optOutMarks = new OptOutDelegate(SendListModel::TelColumn, lvTelList);
    lvTelList->setItemDelegate(optOutMarks);
    lvTelList->setUniformRowHeights(true);  // 100,000 rows are laid out without measuring each
    // The columns keep their widths; the rest of the list stays empty.
    lvTelList->header()->setStretchLastSection(false);
    lvTelList->setColumnWidth(0, 60);
    lvTelList->setColumnWidth(1, 100);
    lvTelList->setColumnWidth(2, 200);
    lvTelList->setRootIsDecorated(false);
    lvTelList->setItemsExpandable(false);
    lvTelList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTelList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTelList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTelList->setContextMenuPolicy(Qt::CustomContextMenu);
    box->addWidget(lvTelList, 1);

    Panel76 = panel(Panel73, "Panel76");
    auto *bottom = row(Panel76);
    SpeedButton37 = speedButton(Panel76, "SpeedButton37", QStringLiteral("清除选中"));
    SpeedButton38 = speedButton(Panel76, "SpeedButton38", QStringLiteral("全部清除"));
    SpeedButton41 = speedButton(Panel76, "SpeedButton41", QStringLiteral("Excel导入"),
                                QStringLiteral("从EXCEL表导入电话号码，格式是第一列是姓名，第二列是号码."));
    lblqfCount = label(Panel76, "lblqfCount", QStringLiteral("记录数量：0"));
    for (QToolButton *b : {SpeedButton37, SpeedButton38, SpeedButton41})
        bottom->addWidget(b);
    bottom->addSpacing(20);
    bottom->addWidget(lblqfCount);
    bottom->addStretch(1);
    box->addWidget(Panel76);
    return Panel73;
}

QFrame *TfrmSmsQunfa::buildMessage()
{
    Panel75 = panel(Panel68, "Panel75");
    auto *box = column(Panel75);

    Panel78 = panel(Panel75, "Panel78");
    auto *header = row(Panel78, 2);
    Label146 = label(Panel78, "Label146", QStringLiteral("发送的短信内容(一条短信字数是66个汉字,下面大概2行字)"));
    colourText(Label146, Qt::blue);
    SpeedButton43 = speedButton(Panel78, "SpeedButton43", QStringLiteral("保存内容"));
    header->addWidget(Label146);
    header->addStretch(1);
    header->addWidget(SpeedButton43);
    box->addWidget(Panel78);

    Memo1 = named(new QPlainTextEdit(Panel75), "Memo1");
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(QStringLiteral("在此输入你要群发的内容,106通道5秒内收到短信；065开头可能要5-20分钟才收到。发送\n"
                                       "短信是注意字眼。到这个位置差不多66个字。"));
    box->addWidget(Memo1, 1);
    // Under the editor: the counts of what is typed, as the confirmation will show them.
    lblMsgCount = label(Panel75, "lblMsgCount", QString());
    lblMsgCount->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // never widens the column
    lblMsgCount->setContentsMargins(4, 2, 4, 2);
    box->addWidget(lblMsgCount);

    Panel77 = panel(Panel75, "Panel77");
    paint(Panel77, kMoneyGreen);
    auto *bar = row(Panel77);
    SpeedButton39 = speedButton(Panel77, "SpeedButton39", QStringLiteral("开始群发"));
    SpeedButton39->setMinimumSize(90, 30);
    Label1 = label(Panel77, "Label1", QStringLiteral("<---点击这里开始群发短信"));
    colourText(Label1, Qt::red);
    bar->addWidget(SpeedButton39);
    bar->addWidget(Label1);
    bar->addStretch(1);
    box->addWidget(Panel77);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TfrmSmsQunfa::UpdateMessageCounts);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(sendList, signal, this, &TfrmSmsQunfa::UpdateMessageCounts);
    connect(sendList, &QAbstractItemModel::modelReset, this, &TfrmSmsQunfa::UpdateMessageCounts);
    UpdateMessageCounts();
    return Panel75;
}

void TfrmSmsQunfa::buildMenus()
{
    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    N1 = menuItem(PopupMenu1, "N1", QStringLiteral("新增"));
    N2 = menuItem(PopupMenu1, "N2", QStringLiteral("修改"));
    N3 = menuItem(PopupMenu1, "N3", QStringLiteral("删除"));
    N4 = separator(PopupMenu1, "N4");
    N5 = menuItem(PopupMenu1, "N5", QStringLiteral("全部删除"));
    popupOn(DBGridEh13, PopupMenu1);

    PopupMenu2 = named(new QMenu(this), "PopupMenu2");
    N6 = menuItem(PopupMenu2, "N6", QStringLiteral("新增"));
    N7 = menuItem(PopupMenu2, "N7", QStringLiteral("修改"));
    N8 = menuItem(PopupMenu2, "N8", QStringLiteral("删除"));
    N9 = separator(PopupMenu2, "N9");
    N10 = menuItem(PopupMenu2, "N10", QStringLiteral("全部删除"));
    N11 = separator(PopupMenu2, "N11");
    N12 = menuItem(PopupMenu2, "N12", QStringLiteral("导出列表中的会员..."));
    N13 = menuItem(PopupMenu2, "N13", QStringLiteral("导出全部会员..."));
    popupOn(DBGridEh14, PopupMenu2);

    ppmQFDel = named(new QMenu(this), "ppmQFDel");
    N61 = menuItem(ppmQFDel, "N61", QStringLiteral("删除<7尾数电话"));
    N111 = menuItem(ppmQFDel, "N111", QStringLiteral("删除<11位数电话"));
    N112 = menuItem(ppmQFDel, "N112", QStringLiteral("删除>11位的电话"));
    N1351371 = menuItem(ppmQFDel, "N1351371", QStringLiteral("删除非手机开头的号码(137,135等)"));
    popupOn(lvTelList, ppmQFDel);
}

void TfrmSmsQunfa::connectHandlers()
{
    using Self = TfrmSmsQunfa;
    ConnectHandler(RbButton1, &QAbstractButton::clicked, this, &Self::RbButton1Click);
    ConnectHandler(RbButton2, &QAbstractButton::clicked, this, &Self::RbButton2Click);
    ConnectHandler(RbButton3, &QAbstractButton::clicked, this, &Self::RbButton3Click);
    ConnectHandler(RbButton4, &QAbstractButton::clicked, this, &Self::RbButton4Click);
    ConnectHandler(RbButton5, &QAbstractButton::clicked, this, &Self::RbButton5Click);
    ConnectHandler(RbButton6, &QAbstractButton::clicked, this, &Self::RbButton6Click);
    ConnectHandler(RbButton7, &QAbstractButton::clicked, this, &Self::RbButton7Click);
    ConnectHandler(SpeedButton1, &QAbstractButton::clicked, this, &Self::SpeedButton1Click);
    ConnectHandler(Button1, &QAbstractButton::clicked, this, &Self::Button1Click);
    ConnectHandler(Button2, &QAbstractButton::clicked, this, &Self::Button2Click);
    ConnectHandler(Button3, &QAbstractButton::clicked, this, &Self::Button3Click);
    ConnectHandler(Button4, &QAbstractButton::clicked, this, &Self::Button4Click);
    ConnectHandler(Button5, &QAbstractButton::clicked, this, &Self::Button5Click);
    ConnectHandler(Button6, &QAbstractButton::clicked, this, &Self::Button6Click);
    ConnectHandler(Button7, &QAbstractButton::clicked, this, &Self::Button7Click);
    ConnectHandler(Button8, &QAbstractButton::clicked, this, &Self::Button8Click);
    ConnectHandler(SpeedButton35, &QAbstractButton::clicked, this, &Self::SpeedButton35Click);
    ConnectHandler(SpeedButton36, &QAbstractButton::clicked, this, &Self::SpeedButton36Click);
    ConnectHandler(SpeedButton37, &QAbstractButton::clicked, this, &Self::SpeedButton37Click);
    ConnectHandler(SpeedButton38, &QAbstractButton::clicked, this, &Self::SpeedButton38Click);
    ConnectHandler(SpeedButton39, &QAbstractButton::clicked, this, &Self::SpeedButton39Click);
    ConnectHandler(SpeedButton41, &QAbstractButton::clicked, this, &Self::SpeedButton41Click);
    ConnectHandler(SpeedButton43, &QAbstractButton::clicked, this, &Self::SpeedButton43Click);
    ConnectHandler(DBGridEh13, &db::DBGrid::cellClicked, this, &Self::DBGridEh13CellClick);
    ConnectHandler(DBGridEh14, &db::DBGrid::cellDoubleClicked, this, &Self::DBGridEh14DblClick);
    ConnectHandler(lvTelList, &QAbstractItemView::doubleClicked, this, &Self::lvTelListDblClick);
    ConnectHandler(N1, &QAction::triggered, this, &Self::Button2Click);
    ConnectHandler(N2, &QAction::triggered, this, &Self::Button3Click);
    ConnectHandler(N3, &QAction::triggered, this, &Self::Button4Click);
    ConnectHandler(N5, &QAction::triggered, this, &Self::N5Click);
    ConnectHandler(N6, &QAction::triggered, this, &Self::Button5Click);
    ConnectHandler(N7, &QAction::triggered, this, &Self::Button6Click);
    ConnectHandler(N8, &QAction::triggered, this, &Self::Button7Click);
    ConnectHandler(N10, &QAction::triggered, this, &Self::N10Click);
    ConnectHandler(N61, &QAction::triggered, this, &Self::N61Click);
    ConnectHandler(N111, &QAction::triggered, this, &Self::N111Click);
    ConnectHandler(N112, &QAction::triggered, this, &Self::N112Click);
    ConnectHandler(N1351371, &QAction::triggered, this, &Self::N1351371Click);
    connect(edtSearch, &QLineEdit::textChanged, this, &Self::edtSearchChange);
    ConnectHandler(edtSearch, &QLineEdit::returnPressed, this, &Self::SearchNow);
    ConnectHandler(tmrSearch, &QTimer::timeout, this, &Self::SearchNow);
    ConnectHandler(N12, &QAction::triggered, this, &Self::N12Click);
    ConnectHandler(N13, &QAction::triggered, this, &Self::N13Click);
    // The counts follow every change of the lists, once per turn of the event loop.
    auto recount = [this] {
        if (!countsPending_) {
            countsPending_ = true;
            QTimer::singleShot(0, this, &Self::RefreshCategoryCounts);
        }
    };
    connect(aqyQuyu, &db::Query::reset, this, recount);
    connect(aqyQufa, &db::Query::reset, this, recount);
    for (auto signal : {&db::Query::rowInserted, &db::Query::rowRemoved, &db::Query::rowChanged})
        connect(aqyQufa, signal, this, recount);
}

// Runs the start-up on the first show; a window that is hidden and shown again skips it.
void TfrmSmsQunfa::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    if (formShown_)
        return;
    // Set before FormShow, because the modal login in there runs an event loop in which another
    // show event could arrive and begin the start-up again.
    formShown_ = true;
    FormShow();
    // A start that ended the program (no database, no login) never puts the window on screen.
    if (ui::ApplicationTerminated())
        setAttribute(Qt::WA_DontShowOnScreen, true);
}

void TfrmSmsQunfa::keyPressEvent(QKeyEvent *event)
{
    // The main window is no dialog: Escape does not close it.
    if (event->key() == Qt::Key_Escape) {
        // Returning here keeps the key from the base class; ignore() lets Qt offer it to a parent
        // widget if there is one.
        event->ignore();
        return;
    }
    TFrm_Base::keyPressEvent(event);
}

void TfrmSmsQunfa::FormShow()
{
    // A failed connection or a failure while opening the lists ends the program after the
    // one error report, and so does leaving the database server window; the login dialog
    // never appears then.
    bool connected = false;
    const bool started = ui::Guard([this, &connected] {
        connected = ConnectDatabase();
        if (connected)
            OpenLists();
    }, this);
    if (!started || !connected) {
        ui::TerminateApplication();
        return;
    }
    LoadSavedMessage();
    TfrmLogin login(&loginUserName);
    ui::ExecModal(login);
}

bool TfrmSmsQunfa::ConnectDatabase()
{
    db::Connection *conn = dm->MainConn;
    if (!ConnectMainDatabase(*conn, this))
        return false;
    for (db::Query *q : {aqyQuyu, aqyQufa, aqyTemp})
        q->setConnection(conn);
    return true;
}

void TfrmSmsQunfa::OpenLists()
{
    aqyQuyu->close();
    aqyQuyu->open();
    aqyQufa->close();
    aqyQufa->setParam(QStringLiteral("qy"), -1);
    aqyQufa->open();
    qfCount = 0;
    ComputeAllowSendSms();
    RefreshOptOutMarks();
}

void TfrmSmsQunfa::ComputeAllowSendSms()
{
    const QString sendsms = ReadIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), QStringLiteral("Sendsms"));
    // An empty value and exactly "0" forbid sending; anything else allows it, so "1" does, but so
    // do "no" and "00".
    allowSendSms = !sendsms.isEmpty() && sendsms != QLatin1String("0");
}

// Keeps the sample text from buildMessage when LoadSmsText returns false or throws. No exception
// gets out, so FormShow can call this outside its Guard and still reach the login.
void TfrmSmsQunfa::LoadSavedMessage()
{
    try {
        QString text;
        if (LoadSmsText(text))
            Memo1->setPlainText(text);
    } catch (...) {
        // A saved message that cannot be read leaves the editor's text as it is.
    }
}

void TfrmSmsQunfa::RbButton4Click()
{
    {
        // The inner block destroys the dialog before the flag is read again, so whatever it does
        // on closing is done by then.
        TfrmSmsSetting dialog;
        ui::ExecModal(dialog);
    }
    // Whatever happened there, the sending-allowed flag is read again.
    ComputeAllowSendSms();
}

void TfrmSmsQunfa::RbButton5Click()
{
    TfrmchPwd dialog;
    // Has to be set before ExecModal, since the dialog is finished when that returns.
    dialog.userName = loginUserName;
    ui::ExecModal(dialog);
}

// The box is a local without a parent, built anew for each click and destroyed on return.
void TfrmSmsQunfa::SpeedButton1Click()
{
    TfrmAboutus about;
    ui::ExecModal(about);
}

} // namespace lumora
