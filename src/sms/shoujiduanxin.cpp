#include "shoujiduanxin.h"

#include "dmunit.h"
#include "masssend.h"
#include "optout.h"
#include "sendhistory.h"
#include "messagelength.h"
#include "smsqueue.h"
#include "smssetting.h"
#include "smswidgets.h"
#include "ui/application.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

namespace lumora {

using ui::ConnectHandler;

TfrmShouJiDuanxin::TfrmShouJiDuanxin(QWidget *parent) : TFrm_Base(parent)
{
    setObjectName(QStringLiteral("frmShouJiDuanxin"));
    setWindowTitle(QStringLiteral("手机短信"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);

    QFont large = font();
    large.setPixelSize(16);
    large.setBold(true);
    Label147 = ui::NamedLabel(this, "Label147", QStringLiteral("手机号码"));
    edtSmsTel = sms::LabelledEdit(this, "edtSmsTel", Label147);
    Label148 = ui::NamedLabel(this, "Label148", QStringLiteral("发送内容"));
    meoSmsText = new QPlainTextEdit(this);
    meoSmsText->setObjectName(QStringLiteral("meoSmsText"));
    // edtSmsTel gets its label through LabelledEdit; this editor is created directly, so its label
    // is tied to it by hand.
    Label148->setBuddy(meoSmsText);
    for (QWidget *w : {static_cast<QWidget *>(Label147), static_cast<QWidget *>(edtSmsTel),
                       static_cast<QWidget *>(Label148), static_cast<QWidget *>(meoSmsText)})
        w->setFont(large);
    SpeedButton40 = new QToolButton(this);
    SpeedButton40->setObjectName(QStringLiteral("SpeedButton40"));
    SpeedButton40->setText(QStringLiteral("发送短信"));
    SpeedButton40->setMinimumSize(90, 30);
    Label149 = ui::NamedLabel(this, "Label149",
                              QStringLiteral("(发送内容不能超过70个汉字，否则分折2条或以上的短信发送，会产生比较多的费用)"));
    Label149->setWordWrap(true);
    Label150 = ui::NamedLabel(this, "Label150", QStringLiteral("(发送的短信会延时几十秒，或者几分钟才能收到)"));
    Label1 = ui::NamedLabel(this, "Label1", QStringLiteral("状态："));
    Label2 = ui::NamedLabel(this, "Label2", QStringLiteral("--"));
    sms::ColourText(Label2, 0x008000);
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("帐号设置"));
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("退出"));

    auto *g = new QGridLayout(this);
    g->setContentsMargins(16, 14, 16, 12);
    g->setVerticalSpacing(8);
    g->addWidget(Label147, 0, 0, Qt::AlignRight);
    g->addWidget(edtSmsTel, 0, 1, 1, 3);
    g->addWidget(Label148, 1, 0, Qt::AlignRight | Qt::AlignTop);
    g->addWidget(meoSmsText, 1, 1, 1, 3);
    g->addWidget(SpeedButton40, 2, 1);
    g->addWidget(Label149, 3, 1, 1, 3);
    g->addWidget(Label150, 4, 1, 1, 3);
    g->addWidget(Label1, 5, 0, Qt::AlignRight);
    g->addWidget(Label2, 5, 1, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    g->addLayout(buttons, 6, 0, 1, 4);
    // Extra height goes to the message editor's row and extra width to the last column, which both
    // input fields span.
    g->setRowStretch(1, 1);
    g->setColumnStretch(3, 1);

    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmShouJiDuanxin::Button1Click);
    ConnectHandler(SpeedButton40, &QAbstractButton::clicked, this, &TfrmShouJiDuanxin::SpeedButton40Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmShouJiDuanxin::Button2Click);
}

void TfrmShouJiDuanxin::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    if (event->spontaneous())  // restored after being minimised: not shown anew
        return;
    // Runs at each opening, not just the first, so a window closed and shown again picks up a
    // channel changed in the meantime.
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmShouJiDuanxin::FormShow()
{
    allowSendSms = SendingAllowed();
}

void TfrmShouJiDuanxin::Button1Click()
{
    {
        TfrmSmsSetting dialog;
        ui::ExecModal(dialog);
    }
    // The dialog may have written a new Sendsms value. Saving "不发短信", for example, writes "0", and
    // this window must then refuse to send without being reopened.
    allowSendSms = SendingAllowed();
}

void TfrmShouJiDuanxin::SpeedButton40Click()
{
    if (!allowSendSms) {
        ui::ShowError(QStringLiteral("没有设置允许发短信!"), QStringLiteral("错误"), this);
        return;
    }
    if (IsBlank(edtSmsTel->text())) {
        ui::ShowInformation(QStringLiteral("手机号码不能为空!!"), this);
        return;
    }
    if (IsBlank(meoSmsText->toPlainText())) {
        ui::ShowInformation(QStringLiteral("发送的内容不能为空!!"), this);
        return;
    }
    const OneSendAtATime turn(this);
    if (!turn.granted())
        return;
    QString number = edtSmsTel->text();
    if (!leaveOutOptOut(number))
        return;
    QString message = meoSmsText->toPlainText();
    message.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    if (SendOneMessage(message, number)) {
        ui::ShowInformation(QStringLiteral("短信发送成功."), this);
        Label2->setText(QStringLiteral("成功发送."));
    } else if (outcomeUnknown) {
        Label2->setText(QStringLiteral("结果不明,请查看余额."));
    } else {
        ui::ShowInformation(QStringLiteral("发送失败!"), this);
        Label2->setText(QStringLiteral("发送失败."));
    }
}

// The opt-out numbers of `number` (numbers joined by ",") left out, the operator told; false
// when none is left to send to.
bool TfrmShouJiDuanxin::leaveOutOptOut(QString &number)
{
    const QStringList listed = number.split(QLatin1Char(','));
    int skipped = 0;
    const QStringList kept = WithoutOptOut(listed, LoadOptOut(*dm->MainConn), &skipped);
    if (skipped == 0)
        return true;
    if (kept.isEmpty()) {
        ui::ShowError(QStringLiteral("这个号码已退订,短信没有发送."), QStringLiteral("错误"), this);
        return false;
    }
    ui::ShowInformation(QStringLiteral("已跳过 %1 个退订号码,只发给其余的号码.").arg(skipped), this);
    number = kept.join(QLatin1Char(','));
    return true;
}

bool TfrmShouJiDuanxin::SendOneMessage(const QString &message, const QString &number)
{
    outcomeUnknown = false;
    if (!allowSendSms)
        return false;
    bool result = false;
    SendRecord record = NewSendRecord(*dm->MainConn, loginUserName, QStringLiteral("单条"), message,
                                      number.split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (DeliveryChannel() == QLatin1String("1")) {
        const GatewayOutcome out = SendThroughGateway(number, message, this);
        if (out.passwordRead)
            NoteGatewayOutcome(out, record);
        result = out.sent();
        outcomeUnknown = out.unanswered;
        if (outcomeUnknown)
            ShowOutcomeUnknown(this);
        else if (out.loggedIn && !result)
            ui::ShowInformation(out.errorText, this);
    }
    if (DeliveryChannel() == QLatin1String("2")) {
        QueueRecorded(*dm->MainConn, record, [&] { QueueMessage(*dm->MainConn, message, number, QString()); });
        result = true;
    }
    if (!record.outcome.isEmpty())
        RecordSend(*dm->MainConn, record);
    return result;
}

void TfrmShouJiDuanxin::Button2Click()
{
    close();
}

} // namespace lumora
