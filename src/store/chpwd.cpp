/*
 * Lets a logged-in user replace a password after proving the current one. The click handler checks
 * that the two new entries agree, looks the user up with the old password, then stores the new one
 * through the same query. A failed check leaves the dialog open with the fields as typed.
 */
#include "chpwd.h"

#include "dmunit.h"
#include "users.h"

#include "query.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumora {

using ui::ConnectHandler;
using ui::NamedLabel;
using ui::PasswordEdit;

TfrmchPwd::TfrmchPwd(QWidget *parent) : TFrm_Base(parent)
{
    setObjectName(QStringLiteral("frmchPwd"));
    setWindowTitle(QStringLiteral("更名登录密码"));
    setFixedSize(311, 208);

    // Without a data module the query gets a null connection, so the dialog can still be
    // constructed.
    ADOQuery1 = new db::Query(dm ? dm->MainConn : nullptr, QString(), this);
    ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));

    Label1 = NamedLabel(this, "Label1", QStringLiteral("原密码"));
    Edit1 = PasswordEdit(this, "Edit1");
    Label2 = NamedLabel(this, "Label2", QStringLiteral("新密码"));
    Edit2 = PasswordEdit(this, "Edit2");
    Label3 = NamedLabel(this, "Label3", QStringLiteral("新密码"));
    Edit3 = PasswordEdit(this, "Edit3");
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("确定(&O)"));
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("取消(&C)"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(30, 20, 30, 16);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(Edit2, 1, 1);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(Edit3, 2, 1);
    grid->setVerticalSpacing(10);
    // Row 3 holds no widget; it takes the spare height and keeps the buttons at the bottom.
    grid->setRowStretch(3, 1);
    grid->addLayout(ui::CentredRow({Button1, Button2}), 4, 0, 1, 2);

    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmchPwd::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmchPwd::Button2Click);
}

void TfrmchPwd::Button1Click()
{
    if (Edit2->text() != Edit3->text()) {
        ui::ShowInformation(QStringLiteral("两个新密码不一致."), this);
        return;
    }
    if (!SeekUser(*ADOQuery1, userName, Edit1->text())) {
        ui::ShowInformation(QStringLiteral("原密码不对."), this);
        return;
    }
    // No user name is passed here: the row comes from the query as SeekUser left it, so nothing
    // may reuse ADOQuery1 in between. An exception skips the success message and the close.
    StorePassword(*ADOQuery1, Edit2->text());
    ui::ShowInformation(QStringLiteral("密码更改成功."), this);
    close();
}

void TfrmchPwd::Button2Click()
{
    close();
}

} // namespace lumora
