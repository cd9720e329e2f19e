#include "modemservice.h"

#include "maindb.h"

#include <QFileInfo>

#include "connection.h"
#include "dberror.h"
#include "encode.h"
#include "phone.h"
#include "publicunit.h"
#include "queuestore.h"
#include "servicelog.h"

#include <QThread>

namespace lumora::modem {
namespace {

// Error codes of ModemClaim.ErrorCode that are the service's own (the modem's are positive).
constexpr int kErrorNoNumber = -1;
constexpr int kErrorTooLong = -2;

QStringList numbersOf(const QString &tels)
{
    QStringList numbers;
    for (const QString &piece : tels.split(QLatin1Char(','))) {
        const QString number = piece.trimmed();
        if (!number.isEmpty())
            numbers << number;
    }
    return numbers;
}

}  // namespace

ModemService::ModemService(const ModemSettings &settings, ServiceLog &log, const std::atomic<bool> &stop)
    : settings_(settings), log_(log), stop_(stop)
{}

ModemService::~ModemService() = default;

bool ModemService::pause(int seconds)
{
    for (int waited = 0; waited < seconds * 10; ++waited) {
        if (stopping())
            return false;
        QThread::msleep(100);
    }
    return !stopping();
}

bool ModemService::connectModem()
{
    QString why;
    if (!phone_->open(why)) {
        modemLost(why);
        return false;
    }
    lastProblem_.clear();
    if (modemFlag_ != 1) {
        store_->setModemPresent(true);
        modemFlag_ = 1;
        log_.line(QStringLiteral("短信猫就绪：%1（%2），OptionTable 第 2 行 boolValue = true")
                      .arg(phone_->identity(), settings_.device));
    }
    return true;
}

void ModemService::modemLost(const QString &why)
{
    phone_->close();
    if (modemFlag_ != 0) {
        store_->setModemPresent(false);
        modemFlag_ = 0;
        log_.line(QStringLiteral("短信猫不可用：%1，OptionTable 第 2 行 boolValue = false").arg(why));
    } else if (why != lastProblem_) {
        log_.line(QStringLiteral("短信猫仍不可用：%1").arg(why));
    }
    lastProblem_ = why;
}

// Opens the modem again until it answers (the queue waits); with `once`, gives up after
// three attempts in a row.
bool ModemService::waitForModem()
{
    constexpr int kOnceAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        if (stopping())
            return false;
        if (connectModem())
            return true;
        if (settings_.once && attempt >= kOnceAttempts) {
            gaveUp_ = true;
            return false;
        }
        if (!pause(settings_.pollSeconds))
            return false;
    }
}

void ModemService::finishRow(const ClaimedRow &row, const char *finalState, int error, const QString &why)
{
    store_->finish(row.id, finalState, error);
    logFinal(row, finalState, why);
}

void ModemService::logFinal(const ClaimedRow &row, const char *finalState, const QString &why)
{
    log_.line(QStringLiteral("SmsId %1：%2 → %3（%4）")
                  .arg(row.id)
                  .arg(StateText(kStateSending), StateText(finalState), why));
}

// Sends the parts of `row` not yet accepted, each acceptance recorded before the next part;
// the last one's record makes the row "已发送" in the same transaction. Returns the first
// failure, or an accepted result when every part went.
SendResult ModemService::sendOutstanding(ClaimedRow &row, const QStringList &numbers, const GSM_MultiSMSMessage &parts)
{
    std::vector<std::pair<QString, int>> outstanding;
    for (const QString &number : numbers)
        for (int p = 1; p <= parts.Number; ++p)
            if (!row.accepted.contains(PartKey(number, p)))
                outstanding.emplace_back(number, p);
    SendResult result;
    result.outcome = SendOutcome::Accepted;
    if (outstanding.empty())
        store_->finish(row.id, kStateSent, 0);
    for (size_t i = 0; i < outstanding.size(); ++i) {
        const auto &[number, part] = outstanding[i];
        result = phone_->send(parts.SMS[part - 1], number);
        if (result.outcome != SendOutcome::Accepted)
            return result;
        if (i + 1 < outstanding.size())
            store_->recordAccepted(row.id, number, part, parts.Number, result.reference);
        else
            store_->finishAccepted(row.id, number, part, parts.Number, result.reference);
        row.accepted.insert(PartKey(number, part));
    }
    return result;
}

void ModemService::sendRow(qint64 id)
{
    std::optional<ClaimedRow> claimed = store_->claim(id);
    if (!claimed)
        return;  // another service took it
    ClaimedRow &row = *claimed;
    const QStringList numbers = numbersOf(row.tels);
    log_.line(QStringLiteral("SmsId %1：%2 → %3（%4 个号码，内容“%5”）")
                  .arg(id)
                  .arg(StateText(kStateQueued), StateText(kStateSending))
                  .arg(numbers.size())
                  .arg(Preview(row.text)));
    if (numbers.isEmpty())
        return finishRow(row, kStateFailed, kErrorNoNumber, QStringLiteral("没有号码"));
    std::unique_ptr<GSM_MultiSMSMessage> parts;
    try {
        parts = EncodeText(row.text, row.concatId);
    } catch (const EncodeError &) {
        return finishRow(row, kStateFailed, kErrorTooLong, QStringLiteral("内容太长，无法分条"));
    }

    int tries = row.tries;
    while (true) {
        const SendResult result = sendOutstanding(row, numbers, *parts);
        if (result.outcome == SendOutcome::Accepted)
            return logFinal(row, kStateSent,
                            QStringLiteral("%1 个号码，每个 %2 条").arg(numbers.size()).arg(parts->Number));
        if (result.outcome == SendOutcome::InDoubt) {
            finishRow(row, kStateUnknown, result.error, result.text + QStringLiteral("，可能已发出，不再重发"));
            modemLost(result.text);
            return;
        }
        if (result.outcome == SendOutcome::Refused) {
            store_->recordTry(id, ++tries, result.error);
            if (tries >= settings_.retries)
                return finishRow(row, kStateFailed, result.error,
                                 QStringLiteral("第 %1 次：%2").arg(tries).arg(result.text));
            log_.line(QStringLiteral("SmsId %1：第 %2 次被拒（%3），稍后再试").arg(id).arg(tries).arg(result.text));
            if (!pause(1))
                break;
            continue;
        }
        // The link broke before the part reached the modem: nothing of it went out. The row
        // waits for the modem, without spending a try.
        modemLost(result.text);
        if (!waitForModem())
            break;
    }
    store_->release(id);
    log_.line(QStringLiteral("SmsId %1：%2 → %3（服务停止或短信猫不在；已接受的 %4 条不会重发）")
                  .arg(id)
                  .arg(StateText(kStateSending), StateText(kStateQueued))
                  .arg(row.accepted.size()));
}

void ModemService::sendQueued()
{
    for (const qint64 id : store_->queuedIds()) {
        if (stopping() || gaveUp_)
            return;
        if (!phone_->isOpen() && !waitForModem())
            return;
        sendRow(id);
    }
}

int ModemService::run()
{
    connection_ = std::make_unique<db::Connection>();
    store_ = std::make_unique<QueueStore>(*connection_, settings_.name);
    phone_ = std::make_unique<GammuPhone>(
        PhoneConfig{settings_.device, settings_.connection, settings_.model, settings_.smsc, settings_.timeoutSeconds});
    QString database = settings_.databasePath;  // named when it fails
    try {
        // The main database as the desktop program's settings choose it: the office's
        // PostgreSQL server, where several services share one queue, or the file beside them.
        const QString iniName = QFileInfo(settings_.iniPath).fileName();
        const MainDatabaseSetting setting = ReadMainDatabaseSetting(iniName);
        if (setting.onServer) {
            database = setting.server.displayName();
            OpenMainConnection(*connection_, iniName);
        } else {
            connection_->setConnectionString(JetConnectionString(settings_.databasePath, settings_.databasePassword));
            connection_->open();
        }
        store_->prepare();
        for (const qint64 id : store_->reconcile())
            log_.line(QStringLiteral("SmsId %1：%2 → %3（本服务上次中断时正在发送，可能已发出）")
                          .arg(id)
                          .arg(StateText(kStateSending), StateText(kStateUnknown)));
    } catch (const db::Error &e) {
        log_.line(QStringLiteral("无法打开数据库 %1：%2").arg(database, e.text()));
        return kExitDatabase;
    }
    log_.line(
        QStringLiteral("服务 %1 启动：设备 %2，连接 %3").arg(settings_.name, settings_.device, settings_.connection));

    int code = kExitOk;
    try {
        while (!stopping()) {
            if (!phone_->isOpen()) {
                if (!waitForModem())
                    break;
            } else {
                QString why;
                if (!phone_->check(why)) {
                    modemLost(why);
                    continue;
                }
            }
            sendQueued();
            if (settings_.once || gaveUp_ || !pause(settings_.pollSeconds))
                break;
        }
        if (gaveUp_)
            code = kExitNoModem;
        phone_->close();
        if (modemFlag_ != 0)
            store_->setModemPresent(false);
    } catch (const db::Error &e) {
        log_.line(QStringLiteral("数据库出错：%1").arg(e.text()));
        code = kExitDatabase;
        phone_->close();
        try {
            store_->setModemPresent(false);  // the service stops: no modem for the desktop
        } catch (const db::Error &) {
        }
    }
    log_.line(QStringLiteral("服务 %1 停止").arg(settings_.name));
    return code;
}

}  // namespace lumora::modem
