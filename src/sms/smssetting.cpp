/*
 * Loads the SMS settings from Option.ini at each opening, tries them against the gateway on
 * request, and writes them back on save. The device choice steers every handler: index 0 sends
 * nothing, 1 uses the network gateway, 2 a modem on the server. The enabled state of Button1 is
 * shared: a positive balance disables it, and the save takes that as proof of a verified account.
 * Picking a device or reopening the dialog resets it, so the balance query has to come after the
 * choice and before the save.
 */
#include "smssetting.h"

#include "credentials.h"
#include "dmunit.h"
#include "gateway.h"
#include "masssend.h"
#include "publicunit.h"
#include "smswidgets.h"
#include "ui/application.h"
#include "ui/frmbase.h"

#include "query.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <stdexcept>

namespace lumora {

using ui::ConnectHandler;

namespace {

const QString kOptionIni = QStringLiteral("Option.ini");
const QString kSms = QStringLiteral("SMS");

// The password does not pass through here: saveAccount hands it to WriteSecret, which prefers the
// password store to the file.
void writeSms(const char *key, const QString &value)
{
    WriteIniString(kOptionIni, kSms, QString::fromLatin1(key), value);
}

// StrToInt: a whole number, with blanks around it, or the standard complaint.
int wholeNumber(const QString &text)
{
    bool ok = false;
    // toInt also clears `ok` for empty text and for numbers outside int: " 2 " gives 2, while
    // "1.5" and "3000000000" both throw.
    const int n = text.trimmed().toInt(&ok);
    if (!ok)
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return n;
}

} // namespace

TfrmSmsSetting::TfrmSmsSetting(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSmsSetting"));
    setWindowTitle(QStringLiteral("短信设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFont(ui::SongFont());

    // `dm` may be null, and the query then gets no connection. modemDetected opens it afresh at
    // save time.
    aqyOption2 = new db::Query(dm ? dm->MainConn : nullptr, QStringLiteral("select * from OptionTable where olnyId=2"), this);
    aqyOption2->setObjectName(QStringLiteral("aqyOption2"));

    GroupBox1 = new QGroupBox(QStringLiteral("登录信息设置"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label13 = ui::NamedLabel(GroupBox1, "Label13", QStringLiteral("短信设备"));
    cboSMStype = new QComboBox(GroupBox1);
    cboSMStype->setObjectName(QStringLiteral("cboSMStype"));
    cboSMStype->addItems({QStringLiteral("不发短信"), QStringLiteral("通过网络发送短信"), QStringLiteral("通过短信猫硬件")});
    Label13->setBuddy(cboSMStype);
    Label14 = ui::NamedLabel(GroupBox1, "Label14", QStringLiteral("(通过短信猫还要在服务器上运行发短信服务程序)"));
    Label1 = ui::NamedLabel(GroupBox1, "Label1", QStringLiteral("帐号"));
    edtName = sms::LabelledEdit(GroupBox1, "edtName", Label1);
    Label2 = ui::NamedLabel(GroupBox1, "Label2", QStringLiteral("密码"));
    edtPwd = ui::PasswordEdit(GroupBox1, "edtPwd");
    Label2->setBuddy(edtPwd);
    Label15 = ui::NamedLabel(GroupBox1, "Label15", QStringLiteral("网关地址"));
    edtUrl = sms::LabelledEdit(GroupBox1, "edtUrl", Label15);
    // The default address is only a placeholder, so an untouched field still reads as empty and is
    // saved as "", not as a copy of the default.
    edtUrl->setPlaceholderText(QString::fromLatin1(kDefaultGatewayUrl));
    Label3 = ui::NamedLabel(GroupBox1, "Label3", QStringLiteral("余额"));
    edtYu = sms::ReadOnlyEdit(GroupBox1, "edtYu");
    Label3->setBuddy(edtYu);
    Label8 = ui::NamedLabel(GroupBox1, "Label8", QStringLiteral("条"));
    Button1 = ui::PlainButton(GroupBox1, "Button1", QStringLiteral("获取余额"));
    Label10 = ui::NamedLabel(GroupBox1, "Label10", QStringLiteral("测试内容"));
    edtTest = sms::LabelledEdit(GroupBox1, "edtTest", Label10, QStringLiteral("请在此输入你要发送的文字"));
    Label11 = ui::NamedLabel(GroupBox1, "Label11", QStringLiteral("手机号"));
    edtTel = sms::LabelledEdit(GroupBox1, "edtTel", Label11, QStringLiteral("137"));
    Button4 = ui::PlainButton(GroupBox1, "Button4", QStringLiteral("发送测试短信"));
    Label9 = ui::NamedLabel(this, "Label9",
                            QStringLiteral("(获取余额成功才保存帐号和密码\n建议把发送的内容复制到测试那里测一下能否通过.)"));
    sms::ColourText(Label9, 0xFF0000);
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("保存(&S)"));
    Button3 = ui::PlainButton(this, "Button3", QStringLiteral("取消(&C)"));

    auto *g = new QGridLayout(GroupBox1);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(8);
    g->addWidget(Label13, 0, 0, Qt::AlignRight);
    g->addWidget(cboSMStype, 0, 1, 1, 2);
    g->addWidget(Label14, 1, 1, 1, 3);
    g->addWidget(Label1, 2, 0, Qt::AlignRight);
    g->addWidget(edtName, 2, 1, 1, 2);
    g->addWidget(Label2, 3, 0, Qt::AlignRight);
    g->addWidget(edtPwd, 3, 1, 1, 2);
    g->addWidget(Label15, 4, 0, Qt::AlignRight);
    g->addWidget(edtUrl, 4, 1, 1, 3);
    g->addWidget(Label3, 5, 0, Qt::AlignRight);
    g->addWidget(edtYu, 5, 1);
    g->addWidget(Label8, 5, 2);
    g->addWidget(Button1, 5, 3);
    g->addWidget(Label10, 6, 0, Qt::AlignRight);
    g->addWidget(edtTest, 6, 1, 1, 3);
    g->addWidget(Label11, 7, 0, Qt::AlignRight);
    g->addWidget(edtTel, 7, 1, 1, 2);
    g->addWidget(Button4, 7, 3);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 12);
    outer->addWidget(GroupBox1);
    outer->addWidget(Label9);
    outer->addLayout(ui::CentredRow({Button2, Button3}));
    // Needs the finished layouts, since the size hint comes from them. The width is at least 420
    // and the height is the layout's own: a hint of 380x300 becomes 420x300.
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));

    // `activated` fires for the operator's picks, not for setCurrentIndex, which is why FormShow
    // has to call enableAccount itself.
    ConnectHandler(cboSMStype, &QComboBox::activated, this, &TfrmSmsSetting::cboSMStypeChange);
    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmSmsSetting::Button1Click);
    ConnectHandler(Button4, &QPushButton::clicked, this, &TfrmSmsSetting::Button4Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmSmsSetting::Button2Click);
    ConnectHandler(Button3, &QPushButton::clicked, this, &TfrmSmsSetting::Button3Click);
}

void TfrmSmsSetting::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored after being minimised is shown again by the window system: that is
    // no new opening, and must not undo what the operator typed or verified.
    if (event->spontaneous())
        return;
    sms::CentreOverOwner(this);  // placed as the common base window places its windows
    // FormShow can throw, for one from wholeNumber, and an exception must not escape into Qt's
    // event dispatch.
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmSmsSetting::FormShow()
{
    const QString deviceType = ReadIniString(kOptionIni, kSms, QStringLiteral("DeviceType"));
    // No stored choice means index 0. Otherwise the selection is cleared first, so that if
    // wholeNumber throws, no earlier choice stays on show. A stored "1" then selects the gateway,
    // while "7" leaves nothing selected because the list has three entries.
    cboSMStype->setCurrentIndex(deviceType.isEmpty() ? 0 : -1);
    if (!deviceType.isEmpty()) {
        const int index = wholeNumber(deviceType);  // a bad value stops here, as reported
        cboSMStype->setCurrentIndex(index >= 0 && index < cboSMStype->count() ? index : -1);
    }
    edtName->setText(ReadIniString(kOptionIni, kSms, QStringLiteral("User")));
    // May bring up the keyring's unlock prompt when the settings file holds no password and the
    // stored entry is locked.
    const SecretRead pwd = ReadSecret(kOptionIni, kSms, QStringLiteral("Pwd"));
    edtPwd->setText(pwd.value);
    edtUrl->setText(ReadIniString(kOptionIni, kSms, QStringLiteral("GatewayUrl")));
    enableAccount();
    // Reported last, once the fields are filled and enabled. It tells the operator that the blank
    // password field means a failed read, not that no password was saved.
    if (pwd.outcome == SecretRead::Unreadable)
        ui::ShowError(QStringLiteral("取不到保存的网关密码: ") + pwd.problem
                              + QStringLiteral("\n请解锁后重新打开本窗口,或重新输入密码."),
                      QStringLiteral("错误"), this);
}

void TfrmSmsSetting::enableAccount()
{
    // Also undoes an earlier verification, because Button1 is enabled again for choice 1. The test
    // fields and Button4 stay enabled throughout; Button4Click sorts out the other choices itself.
    const bool network = cboSMStype->currentIndex() == 1;
    edtName->setEnabled(network);
    edtPwd->setEnabled(network);
    edtUrl->setEnabled(network);
    Button1->setEnabled(network);
}

QString TfrmSmsSetting::typedGatewayUrl() const
{
    return edtUrl->text().trimmed();
}

QString TfrmSmsSetting::typedEndpoint() const
{
    return typedGatewayUrl().isEmpty() ? QString::fromLatin1(kDefaultGatewayUrl) : typedGatewayUrl();
}

// An empty address stands for the built-in one; any other must be one the client can call.
bool TfrmSmsSetting::gatewayUrlAccepted()
{
    // The refusal is reported here, so callers just return on false.
    if (typedGatewayUrl().isEmpty() || IsGatewayUrl(typedGatewayUrl()))
        return true;
    ui::ShowError(QStringLiteral("网关地址不正确,请填写以 http:// 或 https:// 开头的网址!"), QStringLiteral("错误"), this);
    edtUrl->setFocus();
    return false;
}

void TfrmSmsSetting::cboSMStypeChange()
{
    // Picking the same entry again counts too: the balance must then be queried again before the
    // account can be saved.
    enableAccount();
}

void TfrmSmsSetting::Button1Click()
{
    if (!gatewayUrlAccepted())
        return;
    u_sms client;
    client.endpointUrl = typedEndpoint();
    const int balance = client.CheckBalance(edtName->text(), edtPwd->text());
    // A balance of 120 is shown and disables the button. Zero is treated like a negative result:
    // the failure text appears and the button stays enabled for another try.
    if (balance > 0) {
        edtYu->setText(QString::number(balance));
        Button1->setEnabled(false);  // the account is verified for saving
    } else {
        edtYu->setText(QStringLiteral("连接失败."));
    }
}

void TfrmSmsSetting::Button4Click()
{
    const int index = cboSMStype->currentIndex();
    if (index == 0)
        return;
    // Catches the modem and also index -1, where nothing is selected.
    if (index != 1) {
        ui::ShowInformation(QStringLiteral("通过硬件猫客户端不能测试，请在服务端的短信服务程序测试短信."), this);
        return;
    }
    if (!gatewayUrlAccepted())
        return;
    u_sms client;
    client.endpointUrl = typedEndpoint();
    // Asked first so that a bad account or connection is reported by its code before any message
    // goes out. Success here leaves Button1 alone, so a test message does not verify the account
    // for saving.
    const int balance = client.CheckBalance(edtName->text(), edtPwd->text());
    if (balance <= 0) {
        ui::ShowInformation(QStringLiteral("无法连接,错误代码:") + QString::number(balance), this);
        return;
    }
    QString errorText;
    // A positive result is the number of messages charged. Otherwise `sendUnanswered` is looked at
    // before `errorText`, so that a send whose outcome is unknown is not reported as a plain
    // failure.
    const int charged = client.SendSms(edtTel->text(), edtTest->text(), errorText);
    if (charged > 0)
        ui::ShowInformation(QStringLiteral("发送成功，扣减：") + QString::number(charged) + QStringLiteral("条短信"), this);
    else if (client.sendUnanswered)
        ShowOutcomeUnknown(this);
    else
        ui::ShowInformation(QStringLiteral("错误提示:") + errorText, this);
}

bool TfrmSmsSetting::modemDetected()
{
    // Closing first makes the select run again, so a change made on the server since the last save
    // attempt is seen. A missing row counts as no modem, and isEmpty must be tested before the
    // field is read.
    aqyOption2->close();
    aqyOption2->open();
    return !aqyOption2->isEmpty() && aqyOption2->field(QStringLiteral("boolValue")).asBool();
}

void TfrmSmsSetting::saveAccount()
{
    writeSms("GatewayUrl", typedGatewayUrl());
    writeSms("User", edtName->text());
    WriteSecret(kOptionIni, kSms, QStringLiteral("Pwd"), edtPwd->text(), this);
    // Written last: if one of the writes above throws, the channel is not switched to the gateway.
    writeSms("Sendsms", QStringLiteral("1"));
}

void TfrmSmsSetting::Button2Click()
{
    // Both checks, the address for choice 1 and the modem for choice 2, come before the first
    // write, so a refusal leaves the settings untouched and the dialog open.
    const int index = cboSMStype->currentIndex();
    if (index == 1 && !gatewayUrlAccepted())
        return;
    if (index == 2) {
        if (!modemDetected()) {
            ui::ShowError(QStringLiteral("没检测到服务器上短信猫硬件设备!"), QStringLiteral("错误"), this);
            return;
        }
        writeSms("Sendsms", QStringLiteral("2"));
    } else if (index == 0) {
        // "不发短信" means no sending: the sending windows must not go on with the old channel.
        writeSms("Sendsms", QStringLiteral("0"));
    }
    writeSms("DeviceType", QString::number(index));
    // Both tests are needed, as enableAccount disables Button1 for choices 0 and 2 as well.
    // Without a successful balance query the stored account and address stay as they were, as
    // Label9 tells the operator.
    if (!Button1->isEnabled() && index == 1)
        saveAccount();
    ui::ShowInformation(QStringLiteral("保存成功."), this);
    close();
}

void TfrmSmsSetting::Button3Click()
{
    close();
}

} // namespace lumora
