#pragma once
// The service's side of the database, every statement through the data layer's connection:
// the queue rows of SmsTable, the modem flag (OptionTable row olnyId 2), and the service's
// own bookkeeping, two tables it creates when they are missing:
//   ModemClaim  one row per message this service took: SmsId, Service (the instance's name),
//               ConcatId (reference of its concatenated parts), Tries, ErrorCode, ClaimedAt
//   ModemPart   one row per part the modem accepted: SmsId, Tel, Part, Parts, Reference,
//               Service, SentAt
// A claim is one atomic statement (UPDATE ... WHERE SmsId = ? AND State = '未发送') inside one
// transaction with its ModemClaim row, so a claim always names the service that made it.
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace db {
class Connection;
}

namespace lumora::modem {

// States of SmsTable rows.
extern const char *const kStateQueued;   // 未发送: waiting (written by the desktop program)
extern const char *const kStateSending;  // 发送中: claimed by a service, parts going out
extern const char *const kStateSent;     // 已发送: every part to every number accepted
extern const char *const kStateFailed;   // 发送失败: refused after the last try, or unsendable
extern const char *const kStateUnknown;  // 状态未知: may or may not have gone out
QString StateText(const char *state);

struct ClaimedRow {
    qint64 id = 0;
    QString text;
    QString tels;
    int concatId = 1;
    int tries = 0;           // tries made before this claim
    QSet<QString> accepted;  // parts already accepted, as PartKey(tel, part)
};

QString PartKey(const QString &tel, int part);

class QueueStore {
public:
    QueueStore(db::Connection &connection, const QString &service);

    // Creates the service's tables where missing.
    void prepare();
    // Rows this service left "发送中" (a crash): "状态未知". Returns their ids.
    std::vector<qint64> reconcile();
    // OptionTable row olnyId 2, created when missing.
    void setModemPresent(bool present);

    // Ids of the rows waiting, oldest first.
    std::vector<qint64> queuedIds();
    // Takes the row if it is still waiting; nothing when another service took it first.
    std::optional<ClaimedRow> claim(qint64 id);

    void recordAccepted(qint64 id, const QString &tel, int part, int parts, int reference);
    // The row's last part accepted and the row "已发送", in one transaction.
    void finishAccepted(qint64 id, const QString &tel, int part, int parts, int reference);
    void recordTry(qint64 id, int tries, int error);
    // The row's final state, from "发送中".
    void finish(qint64 id, const char *state, int error);
    // Back to "未发送" (the service stops with the row in hand); its accepted parts stay
    // recorded, so they are not sent again.
    void release(qint64 id);

private:
    void insertAccepted(qint64 id, const QString &tel, int part, int parts, int reference);
    void setFinalState(qint64 id, const char *state, int error);
    db::Connection &connection_;
    QString service_;
};

}  // namespace lumora::modem
