/*
 * Asks for a user and password at start-up and ends the application unless the login succeeds.
 * Showing the dialog reloads the user list; Enter moves from the user field to the password field,
 * and from there runs the same check as the login button. The outcome travels through loginResult,
 * which the closing path reads, so it has to be set before the dialog closes. The user list and
 * the login check have a query each.
 */
#include "login.h"

#include "dmunit.h"
#include "lumora_config.h"
#include "users.h"

#include "dblookupcombobox.h"
#include "query.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumora {

using ui::ConnectHandler;

TfrmLogin::TfrmLogin(QString *loginUserName, QWidget *parent)
    : TFrm_Base(parent), loginUserName_(loginUserName)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Lumora--短信群发软件"));
    // CustomizeWindowHint switches off the default title bar buttons, so just the hints listed
    // here apply: title, system menu and close, without minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(308, 188);
    setPlacement(Placement::ScreenCenter);

    ADOQuery1 = new db::Query(dm ? dm->MainConn : nullptr, QStringLiteral("select * from usertb"), this);
    ADOQuery1->setObjectName(QStringLiteral("ADOQuery1"));
    ADOQuery2 = new db::Query(dm ? dm->MainConn : nullptr, QString(), this);
    ADOQuery2->setObjectName(QStringLiteral("ADOQuery2"));

    Label1 = ui::NamedLabel(this, "Label1", QStringLiteral("用户名"));
    DBLookupComboBox1 = new db::DBLookupComboBox(this);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    DBLookupComboBox1->setListSource(ADOQuery1, QStringLiteral("Auid"), QStringLiteral("UserName"));
    Label2 = ui::NamedLabel(this, "Label2", QStringLiteral("密  码"));
    edtPwd = ui::PasswordEdit(this, "edtPwd");
    Label3 = ui::NamedLabel(this, "Label3", QStringLiteral("默认密码：") + QStringLiteral(LUMORA_USER_PASSWORD_DEFAULT));
    // Enter belongs to the fields' own handlers, not to a default button.
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("登录(&O)"));
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("退出(&C)"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 18, 24, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(DBLookupComboBox1, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(edtPwd, 1, 1);
    grid->addWidget(Label3, 2, 1);
    grid->setRowStretch(3, 1);
    grid->addLayout(ui::CentredRow({Button1, Button2}), 4, 0, 1, 2);

    ConnectHandler(DBLookupComboBox1, &db::DBLookupComboBox::returnPressed, this,
                   &TfrmLogin::DBLookupComboBox1KeyPress);
    ConnectHandler(edtPwd, &QLineEdit::returnPressed, this, &TfrmLogin::edtPwdKeyPress);
    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmLogin::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmLogin::Button2Click);
}

void TfrmLogin::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmLogin::FormShow()
{
    // Closing first makes open run the select again, so a repeated show picks up users added or
    // renamed since.
    ADOQuery1->close();
    ADOQuery1->open();
    DBLookupComboBox1->setCurrentIndex(-1);  // no user chosen yet
}

void TfrmLogin::DBLookupComboBox1KeyPress()
{
    edtPwd->setFocus();
}

void TfrmLogin::edtPwdKeyPress()
{
    Button1Click();
}

void TfrmLogin::Button1Click()
{
    const QString userName = DBLookupComboBox1->text();
    if (userName.isEmpty()) {
        ui::ShowInformation(QStringLiteral("请选择一个用户名."), this);
        return;
    }
    // The check runs on ADOQuery2 because ADOQuery1 feeds the combo box list. HashIfClearText
    // below gets the same query and no user name, so it depends on the row found here.
    if (!SeekUser(*ADOQuery2, userName, edtPwd->text())) {
        ui::ShowInformation(QStringLiteral("密码错误!"), this);
        return;
    }
    // A clear-text password is stored as a hash now; if that write fails the error is
    // shown, and the login, already proven, goes on.
    ui::Guard([this] { HashIfClearText(*ADOQuery2, edtPwd->text()); }, this);
    // Both results must be in place before close(), which leads to done() and FormCloseQuery: with
    // loginResult still empty, a correct login would end the application.
    loginResult = QStringLiteral("OK");
    if (loginUserName_)
        *loginUserName_ = userName;
    close();
}

void TfrmLogin::Button2Click()
{
    close();
}

// Cancelling needs no flag of its own, since an empty loginResult already means that no login took
// place.
void TfrmLogin::FormCloseQuery()
{
    if (loginResult != QLatin1String("OK"))
        ui::TerminateApplication();
}

void TfrmLogin::done(int result)
{
    // Every way of closing (buttons, title bar, system menu, Escape) passes here.
    FormCloseQuery();
    TFrm_Base::done(result);
}

} // namespace lumora
