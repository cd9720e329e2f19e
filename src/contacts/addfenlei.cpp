/*
 * Edits the name of one category in a single field bound to Area of the caller's query. Enter in
 * the field and the OK button both end in storeRecord, while Cancel goes to the base class's
 * Button2Click.
 */
#include "addfenlei.h"


#include "dbedit.h"
#include "query.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace lumora {

using ui::ConnectHandler;

// daQuyu must already hold the pending record: the main window's Button2Click appends a blank one,
// Button3Click puts the current one into edit state.
TfrmAddFenlei::TfrmAddFenlei(db::Query *daQuyu, QWidget *parent) : RecordDialog(daQuyu, parent)
{
    setObjectName(QStringLiteral("frmAddFenlei"));
    setWindowTitle(QStringLiteral("分类"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(278, 134);

    Label1 = ui::NamedLabel(this, "Label1", QStringLiteral("类别"));
    DBEdit1 = new db::DBEdit(this);
    DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    DBEdit1->setDataSource(daQuyu, QStringLiteral("Area"));
    Label1->setBuddy(DBEdit1);
    setFirstEdit(DBEdit1);
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("确定(&O)"));
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("取消(&C)"));
    Label2 = ui::NamedLabel(this, "Label2", QStringLiteral("提示：输入文字然后回车更快捷."));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(18, 14, 18, 10);
    grid->setVerticalSpacing(10);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(DBEdit1, 0, 1);
    grid->addLayout(ui::CentredRow({Button1, Button2}), 1, 0, 1, 2);
    grid->addWidget(Label2, 2, 0, 1, 2);
    setTabOrder(DBEdit1, Button1);
    setTabOrder(Button1, Button2);

    ConnectHandler(DBEdit1, &QLineEdit::returnPressed, this, &TfrmAddFenlei::DBEdit1KeyPress);
    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmAddFenlei::Button1Click);
    // Button2Click belongs to RecordDialog, so the cast hands ConnectHandler a receiver of the
    // class that declares the slot.
    ConnectHandler(Button2, &QPushButton::clicked, static_cast<RecordDialog *>(this), &RecordDialog::Button2Click);
}

void TfrmAddFenlei::DBEdit1KeyPress()
{
    Button1Click();
}

void TfrmAddFenlei::Button1Click()
{
    // The text is passed along with the message for an empty name; the value to store is already
    // bound to the record through DBEdit1.
    storeRecord(DBEdit1->text(), QStringLiteral("不能为空."));
}

} // namespace lumora
