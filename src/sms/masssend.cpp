#include "masssend.h"

#include "credentials.h"
#include "dmunit.h"
#include "duanxinwarning.h"
#include "gateway.h"
#include "messagelength.h"
#include "optout.h"
#include "sendhistory.h"
#include "publicunit.h"
#include "smsqueue.h"
#include "ui/dialogs.h"

#include "connection.h"

#include <optional>

namespace lumora {

namespace {

const QString kOptionIni = QStringLiteral("Option.ini");
const QString kSms = QStringLiteral("SMS");

bool g_sendRunning = false;

void deliverThroughGateway(const QStringList &tels, const QString &message, SendRecord &record, QWidget *parent)
{
    const GatewayOutcome out = SendThroughGateway(tels.join(QLatin1Char(',')), message, parent);
    if (!out.passwordRead)
        return;
    NoteGatewayOutcome(out, record);
    if (!out.loggedIn)
        ui::ShowError(QStringLiteral("短信连接失败!"), QStringLiteral("错误"), parent);
    else if (out.unanswered)
        ShowOutcomeUnknown(parent);
    else if (out.sent())
        ui::ShowInformation(QStringLiteral("成功发送短信,发送数量: ") + QString::number(out.result) + QStringLiteral(" 条."),
                            parent);
    else
        ui::ShowError(QStringLiteral("短信发送失败!") + out.errorText, QStringLiteral("错误"), parent);
}

void deliverToQueue(const QStringList &tels, const QString &message, SendRecord &record, QWidget *parent)
{
    QueueRecorded(*dm->MainConn, record, [&] {
        QueueMessagesShowingProgress(*dm->MainConn, message, tels, QString::fromLatin1(kMassSendShopNo), parent);
    });
    ui::ShowInformation(QStringLiteral("成功处理,短信已经发送到后台,后台服务程序会发送短信."), parent);
}

// The saved gateway password; where there is none or the store cannot give it, nullopt after
// telling the operator: an empty password would only reach the gateway as a failed login.
std::optional<QString> gatewayPassword(QWidget *parent)
{
    const SecretRead read = ReadSecret(kOptionIni, kSms, QStringLiteral("Pwd"));
    if (read.found() && !read.value.isEmpty())
        return read.value;
    const QString why = read.outcome == SecretRead::Unreadable
                                ? QStringLiteral("取不到保存的网关密码: ") + read.problem
                                : QStringLiteral("没有保存网关密码,请在帐号设置中输入密码,获取余额后保存.");
    ui::ShowError(why + QStringLiteral("\n短信没有发送."), QStringLiteral("错误"), parent);
    return std::nullopt;
}

// Checks 1 to 3; false (after the error box) when one fails.
bool readyToSend(int count, bool allowSendSms, const QString &message, QWidget *parent)
{
    const QString caption = QStringLiteral("错误");
    if (count <= 0) {
        ui::ShowError(QStringLiteral("发送列表没有任何电话!"), caption, parent);
        return false;
    }
    if (!allowSendSms) {
        ui::ShowError(QStringLiteral("没有设置允许发短信!"), caption, parent);
        return false;
    }
    if (IsBlank(message)) {
        ui::ShowError(QStringLiteral("发送的短信内容不能为空!"), caption, parent);
        return false;
    }
    return true;
}

// The length warning, the confirmation dialog and the question; true when confirmed twice.
bool confirmed(int count, int skipped, const QString &message, QWidget *parent)
{
    const int length = CountMessageLength(message);
    if (length > 66)
        ui::ShowError(QStringLiteral("为了保险意见不要超过66个汉字，否则每条短信会分拆为2条短信发送，你会产生双倍费用."),
                      QStringLiteral("警告"), parent);
    QString result;
    {
        TfrmduanxinWarning dialog;
        dialog.numberCount = count;
        dialog.messageLength = length;
        dialog.skippedCount = skipped;
        if (DeliveryChannel() == QLatin1String("1")) {
            const KnownBalance known = LastKnownBalance();
            if (known.user == GatewayUser())
                dialog.knownBalance = known.balance;
        }
        ui::ExecModal(dialog);
        result = dialog.sendResult;
    }
    if (result != QLatin1String("OK"))
        return false;
    return ui::AskQuestion(QStringLiteral("你真的要确定要群发短信吗？会按短信条数产生费用！"), QStringLiteral("送短信"), parent);
}

} // namespace

QString DeliveryChannel()
{
    return ReadIniString(kOptionIni, kSms, QStringLiteral("Sendsms"));
}

bool SendingAllowed()
{
    const QString channel = DeliveryChannel();
    return !channel.isEmpty() && channel != QLatin1String("0");
}

QString GatewayUser()
{
    return ReadIniString(kOptionIni, kSms, QStringLiteral("User"));
}

GatewayOutcome SendThroughGateway(const QString &mobile, const QString &message, QWidget *parent)
{
    GatewayOutcome out;
    const std::optional<QString> password = gatewayPassword(parent);
    if (!password)
        return out;
    out.passwordRead = true;
    u_sms client;
    out.loggedIn = client.CheckBalance(GatewayUser(), *password) > 0;
    if (out.loggedIn) {
        out.result = client.SendSms(mobile, message, out.errorText);
        out.unanswered = client.sendUnanswered;
    }
    return out;
}

void NoteGatewayOutcome(const GatewayOutcome &out, SendRecord &record)
{
    record.channel = QStringLiteral("网关");
    if (!out.loggedIn) {
        record.outcome = outcome::kNotConnected;
    } else if (out.unanswered) {
        record.outcome = outcome::kUnknown;
    } else if (out.sent()) {
        record.outcome = outcome::kSent;
        record.charged = out.result;
    } else {
        record.outcome = outcome::kRefused;
        record.detail = out.errorText;
    }
}

void ShowOutcomeUnknown(QWidget *parent)
{
    ui::ShowError(QStringLiteral("短信已经交给网关,但网关没有回复,不知道是否发送成功!"
                                 "请先查看帐号余额,确认没有发出后再重新发送,以免重复发送、重复扣费."),
                  QStringLiteral("警告"), parent);
}

OneSendAtATime::OneSendAtATime(QWidget *parent)
{
    if (g_sendRunning) {
        ui::ShowError(QStringLiteral("上一次发送还没有结束,请等它完成后再发送!"), QStringLiteral("错误"), parent);
        return;
    }
    g_sendRunning = granted_ = true;
}

OneSendAtATime::~OneSendAtATime()
{
    if (granted_)
        g_sendRunning = false;
}

void MassSend(const QStringList &listed, const QString &editorText, bool allowSendSms, QWidget *parent,
              const QString &userName)
{
    const OneSendAtATime turn(parent);
    if (!turn.granted())
        return;
    QString message = editorText;
    message.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    int skipped = 0;
    const QStringList tels = listed.isEmpty() ? listed : WithoutOptOut(listed, LoadOptOut(*dm->MainConn), &skipped);
    if (tels.isEmpty() && skipped > 0) {
        ui::ShowError(QStringLiteral("发送列表中的号码都已退订,没有可以发送的号码!"), QStringLiteral("错误"), parent);
        return;
    }
    const int count = int(tels.size());
    if (!readyToSend(count, allowSendSms, message, parent) || !confirmed(count, skipped, message, parent))
        return;
    SendRecord record = NewSendRecord(*dm->MainConn, userName, QStringLiteral("群发"), message, tels);
    if (DeliveryChannel() == QLatin1String("1"))
        deliverThroughGateway(tels, message, record, parent);
    if (DeliveryChannel() == QLatin1String("2"))
        deliverToQueue(tels, message, record, parent);
    if (!record.outcome.isEmpty())
        RecordSend(*dm->MainConn, record);
    SaveSmsText(editorText);
}

} // namespace lumora
