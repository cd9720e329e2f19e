#pragma once
// The send history ("发送记录"): every mass send and single message, on either channel, in a
// table of the main database that older database files gain when first needed.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace db {
class Connection;
}

namespace lumora {

// How a send ended, as the history shows it.
namespace outcome {
inline const QString kSent = QStringLiteral("已发送");
inline const QString kRefused = QStringLiteral("发送失败");
inline const QString kUnknown = QStringLiteral("结果未知");
inline const QString kQueued = QStringLiteral("已排队");
inline const QString kNotConnected = QStringLiteral("连接失败");
} // namespace outcome

// States of the queue rows that count as failed for "再次发送": the modem-side service's
// failure and its "outcome unknown" after a crash.
QStringList FailedQueueStates();

struct SendRecord {
    QDateTime when;
    QString user;
    QString kind;     // "群发" or "单条"
    QString channel;  // "网关" or "队列"
    QString message;
    QStringList tels;
    int charged = -1;  // the gateway's count of charged messages; -1 when none came
    QString outcome;   // one of outcome::
    QString detail;    // the gateway's refusal text, or the failure's
    qint64 firstSmsId = 0, lastSmsId = 0;  // a queued send's SmsTable rows
};

// A record of a send about to start: now (the database's time), who, what, to whom.
SendRecord NewSendRecord(db::Connection &connection, const QString &user, const QString &kind, const QString &message,
                         const QStringList &tels);
// Runs `queue` (the inserts of a send's rows) and notes in `record` the rows it wrote, also
// when it fails part-way (the failure then goes on, after the record is written).
void QueueRecorded(db::Connection &connection, SendRecord &record, const std::function<void()> &queue);

extern const char *const kSendLogTable;
void EnsureSendLogTable(db::Connection &connection);
// Writes one send; the numbers go as one text, so a send of 100,000 numbers is one row.
void RecordSend(db::Connection &connection, const SendRecord &record);
// The largest SmsId in the queue table now (0 when empty): a queued send's rows come after.
qint64 LastQueuedSmsId(db::Connection &connection);

} // namespace lumora
