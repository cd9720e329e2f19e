/*
 * Runs the dialog that shows and edits the opt-out list. The constructor only builds the query,
 * the controls and their connections; the query is opened at each show, once FormShow has made
 * sure its table exists. Adding, importing and removing go through AddOptOut and RemoveOptOut,
 * which write to the database without passing through the query, so those handlers call reopen()
 * afterwards to bring the grid and the count up to date.
 */
#include "tuiding.h"

#include "optout.h"

#include "connection.h"
#include "dbgrid.h"
#include "query.h"
#include "workbook.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumora {

using ui::ConnectHandler;

namespace {

// The numbers of a workbook's first sheet: in each row the first of its first two cells
// that is a telephone number (a list of numbers, or names and numbers as the send list's
// import reads them).
QStringList readTels(const QString &file)
{
    const auto book = workbook::Workbook::open(file);
    book->activateFirstSheet();
    QStringList tels;
    // The loop includes the last used row, and columns count from 1. A row holding a name and a
    // number fails on the first cell and gives the second; a row with no number, such as a
    // heading, adds nothing.
    for (int r = book->usedRangeFirstRow(); r <= book->usedRangeLastRow(); ++r) {
        for (int c = 1; c <= 2; ++c) {
            const QString text = book->cellText(r, c);
            if (LooksLikeTel(text)) {
                tels << text;
                break;
            }
        }
    }
    return tels;
}

// The count of new numbers is shown even when 0, the others only when there are some: added 2,
// known 1, rejected 0 reads "新增退订号码 2 个, 已在列表中 1 个."
QString addedText(const OptOutAdded &a)
{
    QString text = QStringLiteral("新增退订号码 %1 个").arg(a.added);
    if (a.known)
        text += QStringLiteral(", 已在列表中 %1 个").arg(a.known);
    if (a.rejected)
        text += QStringLiteral(", 不是电话号码 %1 个").arg(a.rejected);
    return text + QStringLiteral(".");
}

} // namespace

TfrmTuiding::TfrmTuiding(db::Connection *connection, QWidget *parent) : TFrm_Base(parent), connection_(connection)
{
    setObjectName(QStringLiteral("frmTuiding"));
    setWindowTitle(QStringLiteral("退订号码"));
    resize(420, 460);

    aqyTuiding = new db::Query(connection, QStringLiteral("select Tel, AddTime from OptOutTel order by AddTime desc"), this);
    aqyTuiding->setObjectName(QStringLiteral("aqyTuiding"));

    Label1 = ui::NamedLabel(this, "Label1", QStringLiteral("号码"));
    edtTel = new QLineEdit(this);
    edtTel->setObjectName(QStringLiteral("edtTel"));
    Label1->setBuddy(edtTel);
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("添加"));
    DBGridEh1 = new db::DBGrid(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setQuery(aqyTuiding);
    DBGridEh1->addColumn(QStringLiteral("Tel"), QStringLiteral("退订号码"), 160);
    DBGridEh1->addColumn(QStringLiteral("AddTime"), QStringLiteral("加入时间"), 160);
    DBGridEh1->setMultiSelect(true);
    lblCount = ui::NamedLabel(this, "lblCount", QString());
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("删除选中"));
    Button3 = ui::PlainButton(this, "Button3", QStringLiteral("从EXCEL导入"));
    Button4 = ui::PlainButton(this, "Button4", QStringLiteral("关闭"));

    auto *grid = new QGridLayout(this);
    auto *entry = new QHBoxLayout;
    entry->addWidget(Label1);
    entry->addWidget(edtTel, 1);
    entry->addWidget(Button1);
    grid->addLayout(entry, 0, 0);
    grid->addWidget(DBGridEh1, 1, 0);
    grid->addWidget(lblCount, 2, 0);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    buttons->addStretch(1);
    buttons->addWidget(Button4);
    grid->addLayout(buttons, 3, 0);

    // Enter in the edit adds the number just as Button1 does.
    ConnectHandler(edtTel, &QLineEdit::returnPressed, this, &TfrmTuiding::Button1Click);
    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmTuiding::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmTuiding::Button2Click);
    ConnectHandler(Button3, &QPushButton::clicked, this, &TfrmTuiding::Button3Click);
    ConnectHandler(Button4, &QPushButton::clicked, this, &TfrmTuiding::Button4Click);
}

void TfrmTuiding::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    // FormShow can throw a db::Error, and Qt does not support exceptions leaving an event handler,
    // so it runs inside the guard.
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmTuiding::FormShow()
{
    EnsureOptOutTable(*connection_);
    reopen();
    edtTel->setFocus();
}

void TfrmTuiding::reopen()
{
    // Closing first makes open() run the select anew, so that rows written through execute()
    // appear.
    aqyTuiding->close();
    aqyTuiding->open();
    lblCount->setText(QStringLiteral("共 %1 个退订号码").arg(aqyTuiding->recordCount()));
}

void TfrmTuiding::Button1Click()
{
    const QString tel = edtTel->text().trimmed();
    // Once this test passes, AddOptOut cannot reject the number, so either added or known is 1 and
    // only known needs a message. A refused text stays in the edit to be corrected.
    if (!LooksLikeTel(tel)) {
        ui::ShowError(QStringLiteral("请输入正确的电话号码."), QStringLiteral("错误"), this);
        return;
    }
    const OptOutAdded a = AddOptOut(*connection_, {tel});
    reopen();
    if (a.known)
        ui::ShowInformation(QStringLiteral("这个号码已经在退订列表中."), this);
    edtTel->clear();
}

void TfrmTuiding::Button2Click()
{
    const QList<db::Bookmark> marks = DBGridEh1->selectedBookmarks();
    if (marks.isEmpty()) {
        ui::ShowError(QStringLiteral("请先选中要删除的号码."), QStringLiteral("错误"), this);
        return;
    }
    if (!ui::AskQuestion(QStringLiteral("你确定要把选中的 %1 个号码移出退订列表吗？").arg(marks.size()), QStringLiteral("删除"), this))
        return;
    // gotoBookmark moves the query's current record, so all the keys are read before anything is
    // deleted or the query is reopened. They are the stored texts, the form RemoveOptOut matches.
    QStringList keys;
    for (const db::Bookmark b : marks) {
        aqyTuiding->gotoBookmark(b);
        keys << aqyTuiding->field(QStringLiteral("Tel")).asString();
    }
    RemoveOptOut(*connection_, keys);
    reopen();
}

void TfrmTuiding::Button3Click()
{
    const QString file = ui::OpenFileName(workbook::Workbook::fileFilter(), QStringLiteral("xls"), this);
    if (file.isEmpty())
        return;
    // The workbook is read in full before AddOptOut starts, so a file that fails to open or read
    // leaves the list unchanged.
    const OptOutAdded a = AddOptOut(*connection_, readTels(file));
    reopen();
    ui::ShowInformation(addedText(a), this);
}

void TfrmTuiding::Button4Click()
{
    close();
}

} // namespace lumora
