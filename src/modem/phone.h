#pragma once
// The modem, through libgammu: its connection, the check that it can send (identified, SIM
// ready, registered on a network) and the send of one part with the modem's answer.
// Every command, and the wait for a send's answer, takes at most `timeoutSeconds` (opening
// the connection 10 s more, for libgammu's own pauses while it starts).
#include <gammu.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumora::modem {

// Bounds a libgammu call in time: past its deadline the call is aborted (GSM_AbortOperation,
// which libgammu allows from another thread) and fails with ERR_ABORTED.
class CommandClock {
public:
    CommandClock();
    ~CommandClock();
    CommandClock(const CommandClock &) = delete;
    CommandClock &operator=(const CommandClock &) = delete;
    void start(GSM_StateMachine *machine, int seconds);
    void stop();

private:
    void watch();
    std::mutex mutex_;
    std::condition_variable wake_;
    GSM_StateMachine *machine_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool armed_ = false, quit_ = false;
    std::thread thread_;
};

struct PhoneConfig {
    QString device;
    QString connection;
    QString model;
    QString smsc;  // empty: the one the SIM holds
    int timeoutSeconds = 30;
};

// What became of one part handed to the modem.
enum class SendOutcome {
    Accepted,  // the modem took it (`reference` is its message reference)
    Refused,   // the modem answered with an error: nothing went out
    NotSent,   // the modem could not be asked (link broken before the message was handed over)
    InDoubt,   // handed over, but no answer came: it may have gone out
};

struct SendResult {
    SendOutcome outcome = SendOutcome::NotSent;
    int reference = -1;
    int error = 0;  // the modem's error number, or libgammu's error code
    QString text;   // why, for the log
};

class GammuPhone {
public:
    explicit GammuPhone(const PhoneConfig &config);
    ~GammuPhone();
    GammuPhone(const GammuPhone &) = delete;
    GammuPhone &operator=(const GammuPhone &) = delete;

    // Connects and checks. False with the reason, the connection closed again.
    bool open(QString &why);
    // On an open connection: can it still send? False with the reason (the caller closes).
    bool check(QString &why);
    void close();
    bool isOpen() const
    {
        return open_;
    }
    QString identity() const
    {
        return identity_;
    }  // manufacturer and model, once open

    // Sends one part to `number`, waiting for the modem's answer.
    SendResult send(GSM_SMSMessage part, const QString &number);

private:
    static void statusCallback(GSM_StateMachine *s, int status, int reference, void *self);
    template <typename Call>
    GSM_Error timed(int seconds, Call call);
    CommandClock clock_;
    PhoneConfig config_;
    GSM_StateMachine *machine_ = nullptr;
    bool open_ = false;
    QString identity_;
    GSM_SMSC smsc_{};
    // The answer to the part in flight.
    bool answered_ = false;
    int status_ = 0;
    int reference_ = -1;
};

}  // namespace lumora::modem
