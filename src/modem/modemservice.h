#pragma once
// The service: watches the modem, keeps OptionTable row 2 true while it can send, and sends
// the queued rows oldest first, each row's state written before the next step:
//   未发送 → 发送中 (claimed) → 已发送 | 发送失败 | 状态未知, or back to 未发送 when the service
//   stops with the row in hand.
// A part whose answer never came (the modem hung or vanished after taking it) makes its row
// 状态未知: it is never sent again. A part the modem refused is tried again, up to Retries
// tries of the message, sending only the parts not yet accepted.
#include "modemsettings.h"
#include "phone.h"

#include <atomic>
#include <memory>

namespace db {
class Connection;
}

namespace lumora::modem {

class QueueStore;
class ServiceLog;
struct ClaimedRow;

// Exit codes of run().
enum ExitCode { kExitOk = 0, kExitDatabase = 1, kExitUsage = 2, kExitNoModem = 3 };

class ModemService {
public:
    // `stop` is set from outside (a signal) to end the service at its next step.
    ModemService(const ModemSettings &settings, ServiceLog &log, const std::atomic<bool> &stop);
    ~ModemService();

    // Runs until stopped (or, with `once`, until the rows queued at the start are done).
    int run();

private:
    bool stopping() const
    {
        return stop_.load();
    }
    bool pause(int seconds);  // false when stopped during the pause
    bool connectModem();
    void modemLost(const QString &why);
    bool waitForModem();
    void sendQueued();
    void sendRow(qint64 id);
    SendResult sendOutstanding(ClaimedRow &row, const QStringList &numbers, const GSM_MultiSMSMessage &parts);
    void finishRow(const ClaimedRow &row, const char *state, int error, const QString &why);
    void logFinal(const ClaimedRow &row, const char *state, const QString &why);

    ModemSettings settings_;
    ServiceLog &log_;
    const std::atomic<bool> &stop_;
    std::unique_ptr<db::Connection> connection_;
    std::unique_ptr<QueueStore> store_;
    std::unique_ptr<GammuPhone> phone_;
    int modemFlag_ = -1;   // last value written to OptionTable row 2; -1: none yet
    bool gaveUp_ = false;  // with `once`: the modem did not come back
    QString lastProblem_;  // why the modem was last found unusable, logged once
};

}  // namespace lumora::modem
