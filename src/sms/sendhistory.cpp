#include "sendhistory.h"

#include "connection.h"
#include "publicunit.h"

namespace lumora {

const char *const kSendLogTable = "SendLog";

QStringList FailedQueueStates()
{
    return {QStringLiteral("发送失败"), QStringLiteral("状态未知")};
}

void EnsureSendLogTable(db::Connection &connection)
{
    connection.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS SendLog (LogId COUNTER PRIMARY KEY, SendTime DATETIME, UserName VARCHAR(50), "
        "SendKind VARCHAR(10), Channel VARCHAR(10), SmsText MEMO, Tels MEMO, TelCount INTEGER, Charged INTEGER, "
        "Outcome VARCHAR(20), Detail VARCHAR(255), FirstSmsId INTEGER, LastSmsId INTEGER)"));
}

void RecordSend(db::Connection &connection, const SendRecord &r)
{
    EnsureSendLogTable(connection);
    connection.execute(
        QStringLiteral("insert into SendLog (SendTime, UserName, SendKind, Channel, SmsText, Tels, TelCount, Charged, "
                       "Outcome, Detail, FirstSmsId, LastSmsId) values (:when, :user, :kind, :channel, :text, :tels, "
                       ":count, :charged, :outcome, :detail, :first, :last)"),
        {{QStringLiteral("when"), r.when},
         {QStringLiteral("user"), r.user},
         {QStringLiteral("kind"), r.kind},
         {QStringLiteral("channel"), r.channel},
         {QStringLiteral("text"), r.message},
         {QStringLiteral("tels"), r.tels.join(QLatin1Char(','))},
         {QStringLiteral("count"), int(r.tels.size())},
         {QStringLiteral("charged"), r.charged >= 0 ? QVariant(r.charged) : QVariant()},
         {QStringLiteral("outcome"), r.outcome},
         {QStringLiteral("detail"), r.detail.left(255)},
         {QStringLiteral("first"), r.firstSmsId ? QVariant(r.firstSmsId) : QVariant()},
         {QStringLiteral("last"), r.lastSmsId ? QVariant(r.lastSmsId) : QVariant()}});
}

SendRecord NewSendRecord(db::Connection &connection, const QString &user, const QString &kind, const QString &message,
                         const QStringList &tels)
{
    SendRecord r;
    r.when = GetServerDateTime(connection);
    r.user = user;
    r.kind = kind;
    r.message = message;
    r.tels = tels;
    return r;
}

void QueueRecorded(db::Connection &connection, SendRecord &record, const std::function<void()> &queue)
{
    record.channel = QStringLiteral("队列");
    const qint64 before = LastQueuedSmsId(connection);
    const auto noteRows = [&] {
        const qint64 last = LastQueuedSmsId(connection);
        if (last > before) {
            record.firstSmsId = before + 1;
            record.lastSmsId = last;
        }
        record.outcome = outcome::kQueued;
    };
    try {
        queue();
    } catch (const std::exception &e) {
        // The queue's own failure is what the operator must see; the record is written where
        // the database still takes it (a full disk may refuse it too).
        try {
            noteRows();
            record.detail = QStringLiteral("排队中途失败: ") + QString::fromUtf8(e.what());
            RecordSend(connection, record);
        } catch (const std::exception &) {
        }
        throw;
    }
    noteRows();
}

qint64 LastQueuedSmsId(db::Connection &connection)
{
    const db::ResultSet rs = connection.execute(QStringLiteral("select max(SmsId) from SmsTable"));
    return rs.rows.empty() ? 0 : rs.rows.front().value(0).toLongLong();
}

} // namespace lumora
