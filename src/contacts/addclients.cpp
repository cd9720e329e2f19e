/*
 * Builds the form for one member record, its three edits and category list bound straight to
 * fields of the caller's query, so input goes into that query's pending record and no copy is kept
 * here. The caller must have called append() or edit() on the query first, as addRecords and
 * editRecord do. Enter leads from field to field and, on the last one, into the same handler as
 * the OK button, which passes the record on to storeRecord.
 */
#include "addclients.h"

#include "dmunit.h"

#include "dbedit.h"
#include "dblookupcombobox.h"
#include "query.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace lumora {

using ui::ConnectHandler;

namespace {

db::DBEdit *boundEdit(QWidget *parent, const char *name, db::Query *query, const char *field)
{
    auto *e = new db::DBEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setDataSource(query, QString::fromLatin1(field));
    return e;
}

} // namespace

TfrmAddClients::TfrmAddClients(db::Query *dsQufa, QWidget *parent) : RecordDialog(dsQufa, parent)
{
    setObjectName(QStringLiteral("frmAddClients"));
    // Only a default: showRecordDialog replaces it with the add or edit title before the dialog
    // runs.
    setWindowTitle(QStringLiteral("会员"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(337, 221);

    // A query separate from the main window's aqyQuyu, so opening it or moving in it leaves the
    // category grid's current row alone. It stays closed here; FormShow opens it.
    ADOQuery1 = new db::Query(dm ? dm->MainConn : nullptr, QStringLiteral("select * from Areatb"), this);
    ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));

    Label1 = ui::NamedLabel(this, "Label1", QStringLiteral("手机号码"));
    DBEdit1 = boundEdit(this, "DBEdit1", dsQufa, "mTel");
    Label2 = ui::NamedLabel(this, "Label2", QStringLiteral("姓名"));
    DBEdit2 = boundEdit(this, "DBEdit2", dsQufa, "mName");
    Label3 = ui::NamedLabel(this, "Label3", QStringLiteral("会员号"));
    DBEdit3 = boundEdit(this, "DBEdit3", dsQufa, "mNo");
    setFirstEdit(DBEdit1);
    Label4 = ui::NamedLabel(this, "Label4", QStringLiteral("类别"));
    DBLookupComboBox1 = new db::DBLookupComboBox(this);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    // The operator picks by Area, but the Auid goes into the member's AreaId: choosing a category
    // with Auid 5 stores 5. DBGridEh13CellClick passes the same Auid to list a category's members.
    DBLookupComboBox1->setListSource(ADOQuery1, QStringLiteral("Auid"), QStringLiteral("Area"));
    DBLookupComboBox1->setDataSource(dsQufa, QStringLiteral("AreaId"));
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("确定(&O)"));
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("取消(&C)"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(30, 18, 30, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const std::pair<QLabel *, QWidget *> rows[] = {
        {Label1, DBEdit1}, {Label2, DBEdit2}, {Label3, DBEdit3}, {Label4, DBLookupComboBox1}};
    int r = 0;
    // The label and its field share a row because r grows only in the second addWidget. Four pairs
    // leave r at 4, so the empty row 4 takes the spare height and the buttons land in row 5.
    for (const auto &[label, field] : rows) {
        label->setBuddy(field);
        grid->addWidget(label, r, 0);
        grid->addWidget(field, r++, 1);
    }
    grid->setRowStretch(r, 1);
    grid->addLayout(ui::CentredRow({Button1, Button2}), r + 1, 0, 1, 2);
    QWidget *order[] = {DBEdit1, DBEdit2, DBEdit3, DBLookupComboBox1, Button1, Button2};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    ConnectHandler(DBEdit1, &QLineEdit::returnPressed, this, &TfrmAddClients::DBEdit1KeyPress);
    ConnectHandler(DBEdit2, &QLineEdit::returnPressed, this, &TfrmAddClients::DBEdit2KeyPress);
    ConnectHandler(DBEdit3, &QLineEdit::returnPressed, this, &TfrmAddClients::DBEdit3KeyPress);
    ConnectHandler(DBLookupComboBox1, &db::DBLookupComboBox::returnPressed, this,
                   &TfrmAddClients::DBLookupComboBox1KeyPress);
    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmAddClients::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, static_cast<RecordDialog *>(this), &RecordDialog::Button2Click);
}

// Runs FormShow through ui::Guard because reopening the query can fail, and Qt does not support
// exceptions leaving an event handler.
void TfrmAddClients::showEvent(QShowEvent *event)
{
    RecordDialog::showEvent(event);
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmAddClients::FormShow()
{
    // The list offers the categories as they are stored now.
    ADOQuery1->close();
    ADOQuery1->open();
}

void TfrmAddClients::DBEdit1KeyPress()
{
    enterField(DBEdit2);
}

void TfrmAddClients::DBEdit2KeyPress()
{
    enterField(DBEdit3);
}

void TfrmAddClients::DBEdit3KeyPress()
{
    enterField(DBLookupComboBox1);
}

void TfrmAddClients::DBLookupComboBox1KeyPress()
{
    Button1Click();
}

void TfrmAddClients::Button1Click()
{
    // Only the telephone is handed over for the empty test; name, member number and category are
    // not checked here.
    storeRecord(DBEdit1->text(), QStringLiteral("手机号码不能为空."));
}

} // namespace lumora
