#include "phone.h"

#include "encode.h"

#include <QElapsedTimer>

#include <cstring>

namespace lumora::modem {
namespace {

QString errorText(GSM_Error error)
{
    return QString::fromUtf8(GSM_ErrorString(error));
}

void replace(char *&field, const QString &value)
{
    std::free(field);
    field = strdup(value.toLocal8Bit().constData());
}

void copyNumber(unsigned char *target, const QString &number, size_t room)
{
    const QByteArray text = ToGammuText(number.left(int(room / 2) - 1));
    std::memcpy(target, text.constData(), size_t(text.size()));
}

}  // namespace

CommandClock::CommandClock() : thread_([this] { watch(); }) {}

CommandClock::~CommandClock()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CommandClock::start(GSM_StateMachine *machine, int seconds)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        machine_ = machine;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        armed_ = true;
    }
    wake_.notify_all();
}

void CommandClock::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

void CommandClock::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!armed_) {
            wake_.wait(lock);
        } else if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_
                   && std::chrono::steady_clock::now() >= deadline_) {
            GSM_AbortOperation(machine_);
            armed_ = false;
        }
    }
}

template <typename Call>
GSM_Error GammuPhone::timed(int seconds, Call call)
{
    clock_.start(machine_, seconds);
    const GSM_Error error = call();
    clock_.stop();
    return error;
}

GammuPhone::GammuPhone(const PhoneConfig &config) : config_(config) {}

GammuPhone::~GammuPhone()
{
    close();
}

bool GammuPhone::open(QString &why)
{
    close();
    machine_ = GSM_AllocStateMachine();
    if (!machine_) {
        why = QStringLiteral("内存不足");
        return false;
    }
    GSM_Config *cfg = GSM_GetConfig(machine_, 0);
    GSM_ReadConfig(nullptr, cfg, 0);  // libgammu's defaults (it says so: "using default values")
    replace(cfg->Device, config_.device);
    replace(cfg->Connection, config_.connection);
    std::memset(cfg->Model, 0, sizeof cfg->Model);
    std::strncpy(cfg->Model, config_.model.toLatin1().constData(), sizeof cfg->Model - 1);
    cfg->LockDevice = FALSE;
    cfg->SyncTime = FALSE;
    cfg->StartInfo = FALSE;
    GSM_SetConfigNum(machine_, 1);

    const GSM_Error error = timed(config_.timeoutSeconds + 10, [&] { return GSM_InitConnection(machine_, 1); });
    if (error != ERR_NONE) {
        why = QStringLiteral("无法连接短信猫（%1：%2）").arg(config_.device, errorText(error));
        close();
        return false;
    }
    open_ = true;
    GSM_SetSendSMSStatusCallback(machine_, &GammuPhone::statusCallback, this);
    if (!check(why)) {
        close();
        return false;
    }
    return true;
}

bool GammuPhone::check(QString &why)
{
    char manufacturer[GSM_MAX_MANUFACTURER_LENGTH + 1] = {};
    char model[GSM_MAX_MODEL_LENGTH + 1] = {};
    const int t = config_.timeoutSeconds;
    GSM_Error error = timed(t, [&] { return GSM_GetManufacturer(machine_, manufacturer); });
    if (error == ERR_NONE)
        error = timed(t, [&] { return GSM_GetModel(machine_, model); });
    if (error != ERR_NONE) {
        why = QStringLiteral("短信猫不回答型号询问（%1）").arg(errorText(error));
        return false;
    }
    identity_ = QStringLiteral("%1 %2").arg(QString::fromLatin1(manufacturer), QString::fromLatin1(model));

    GSM_SecurityCodeType security = SEC_None;
    error = timed(t, [&] { return GSM_GetSecurityStatus(machine_, &security); });
    if (error != ERR_NONE && error != ERR_NOTSUPPORTED && error != ERR_NOTIMPLEMENTED) {
        why = QStringLiteral("读不出 SIM 卡状态（%1）").arg(errorText(error));
        return false;
    }
    if (error == ERR_NONE && security != SEC_None) {
        why = QStringLiteral("SIM 卡需要输入密码（PIN/PUK），未就绪");
        return false;
    }

    GSM_NetworkInfo network{};
    error = timed(t, [&] { return GSM_GetNetworkInfo(machine_, &network); });
    if (error != ERR_NONE) {
        why = QStringLiteral("读不出网络注册状态（%1）").arg(errorText(error));
        return false;
    }
    if (network.State != GSM_HomeNetwork && network.State != GSM_RoamingNetwork) {
        why = QStringLiteral("短信猫没有注册到网络");
        return false;
    }

    std::memset(&smsc_, 0, sizeof smsc_);
    if (!config_.smsc.isEmpty()) {
        copyNumber(smsc_.Number, config_.smsc, sizeof smsc_.Number);
    } else {
        // The SIM's service centre, looked up once; where the modem cannot tell now, libgammu
        // asks again for each message (location 1).
        smsc_.Location = 1;
        if (timed(t, [&] { return GSM_GetSMSC(machine_, &smsc_); }) != ERR_NONE) {
            std::memset(&smsc_, 0, sizeof smsc_);
            smsc_.Location = 1;
            return true;
        }
    }
    smsc_.Location = 0;
    return true;
}

void GammuPhone::close()
{
    if (machine_) {
        // Also after a failed start: an aborted one may leave the device open (and held
        // exclusively), which would refuse the next attempt.
        timed(config_.timeoutSeconds, [&] { return GSM_TerminateConnection(machine_); });
        GSM_FreeStateMachine(machine_);
    }
    machine_ = nullptr;
    open_ = false;
}

void GammuPhone::statusCallback(GSM_StateMachine *, int status, int reference, void *self)
{
    auto *phone = static_cast<GammuPhone *>(self);
    phone->answered_ = true;
    phone->status_ = status;
    phone->reference_ = reference;
}

SendResult GammuPhone::send(GSM_SMSMessage part, const QString &number)
{
    SendResult result;
    if (!open_) {
        result.text = QStringLiteral("短信猫未连接");
        return result;
    }
    copyNumber(part.Number, number, sizeof part.Number);
    part.PDU = SMS_Submit;
    part.SMSC = smsc_;
    answered_ = false;
    const GSM_Error error = timed(config_.timeoutSeconds, [&] { return GSM_SendSMS(machine_, &part); });
    if (error != ERR_NONE) {
        result.error = int(error);
        result.text = errorText(error);
        // An error before the message was handed over: the modem refused the number or the
        // command (a definite answer), or the link failed (nothing reached the modem).
        const bool linkFault = error == ERR_TIMEOUT || error == ERR_DEVICEWRITEERROR || error == ERR_DEVICEREADERROR
            || error == ERR_DEVICENOTWORK || error == ERR_DEVICEOPENERROR || error == ERR_DEVICENOTEXIST
            || error == ERR_NOTCONNECTED || error == ERR_UNKNOWNRESPONSE || error == ERR_ABORTED;
        result.outcome = linkFault ? SendOutcome::NotSent : SendOutcome::Refused;
        return result;
    }
    QElapsedTimer waited;
    waited.start();
    while (!answered_ && waited.elapsed() < qint64(config_.timeoutSeconds) * 1000) {
        if (!GSM_IsConnected(machine_))
            break;
        GSM_ReadDevice(machine_, TRUE);
    }
    if (!answered_) {
        result.outcome = SendOutcome::InDoubt;
        result.text = QStringLiteral("短信猫在 %1 秒内没有答复").arg(config_.timeoutSeconds);
        return result;
    }
    if (status_ != 0) {
        result.outcome = SendOutcome::Refused;
        result.error = status_;
        result.text = QStringLiteral("短信猫拒发，错误码 %1").arg(status_);
        return result;
    }
    result.outcome = SendOutcome::Accepted;
    result.reference = reference_;
    return result;
}

}  // namespace lumora::modem
