#include "queuestore.h"

#include "connection.h"
#include "dberror.h"
#include "publicunit.h"

#include <QRandomGenerator>

namespace lumora::modem {

const char *const kStateQueued = "未发送";
const char *const kStateSending = "发送中";
const char *const kStateSent = "已发送";
const char *const kStateFailed = "发送失败";
const char *const kStateUnknown = "状态未知";

QString StateText(const char *state)
{
    return QString::fromUtf8(state);
}

namespace {

// One transaction on the connection; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(db::Connection &connection) : connection_(connection)
    {
        connection_.execute(QStringLiteral("BEGIN"));
    }
    ~Transaction()
    {
        if (!done_) {
            try {
                connection_.execute(QStringLiteral("ROLLBACK"));
            } catch (const db::Error &) {
            }
        }
    }
    void commit()
    {
        connection_.execute(QStringLiteral("COMMIT"));
        done_ = true;
    }

private:
    db::Connection &connection_;
    bool done_ = false;
};

}  // namespace

QString PartKey(const QString &tel, int part)
{
    return tel + QLatin1Char('#') + QString::number(part);
}

QueueStore::QueueStore(db::Connection &connection, const QString &service) : connection_(connection), service_(service)
{}

void QueueStore::prepare()
{
    connection_.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS ModemClaim (SmsId INTEGER PRIMARY KEY, Service VARCHAR(100), "
                       "ConcatId INTEGER, Tries INTEGER, ErrorCode INTEGER, ClaimedAt DATETIME)"));
    connection_.execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS ModemPart (SmsId INTEGER, Tel VARCHAR(50), Part INTEGER, Parts INTEGER, "
        "Reference INTEGER, Service VARCHAR(100), SentAt DATETIME)"));
}

std::vector<qint64> QueueStore::reconcile()
{
    const db::ResultSet rs = connection_.execute(
        QStringLiteral("select s.SmsId from SmsTable s, ModemClaim c where s.SmsId = c.SmsId and s.State = :sending "
                       "and c.Service = :service order by s.SmsId"),
        {{QStringLiteral("sending"), StateText(kStateSending)}, {QStringLiteral("service"), service_}});
    std::vector<qint64> ids;
    for (const QVariantList &row : rs.rows) {
        const qint64 id = row.at(0).toLongLong();
        connection_.execute(
            QStringLiteral("update SmsTable set State = :unknown where SmsId = :id and State = :sending"),
            {{QStringLiteral("unknown"), StateText(kStateUnknown)},
             {QStringLiteral("id"), id},
             {QStringLiteral("sending"), StateText(kStateSending)}});
        ids.push_back(id);
    }
    return ids;
}

void QueueStore::setModemPresent(bool present)
{
    const db::Params params{{QStringLiteral("on"), present}};
    if (connection_.execute(QStringLiteral("update OptionTable set boolValue = :on where olnyId = 2"), params).changes
        == 0)
        connection_.execute(QStringLiteral("insert into OptionTable (olnyId, boolValue) values (2, :on)"), params);
}

std::vector<qint64> QueueStore::queuedIds()
{
    const db::ResultSet rs =
        connection_.execute(QStringLiteral("select SmsId from SmsTable where State = :queued order by SmsId"),
                            {{QStringLiteral("queued"), StateText(kStateQueued)}});
    std::vector<qint64> ids;
    ids.reserve(rs.rows.size());
    for (const QVariantList &row : rs.rows)
        ids.push_back(row.at(0).toLongLong());
    return ids;
}

std::optional<ClaimedRow> QueueStore::claim(qint64 id)
{
    const db::Params byId{{QStringLiteral("id"), id}};
    Transaction transaction(connection_);
    if (connection_
            .execute(QStringLiteral("update SmsTable set State = :sending where SmsId = :id and State = :queued"),
                     {{QStringLiteral("sending"), StateText(kStateSending)},
                      {QStringLiteral("id"), id},
                      {QStringLiteral("queued"), StateText(kStateQueued)}})
            .changes
        != 1)
        return std::nullopt;
    ClaimedRow row;
    row.id = id;
    const db::ResultSet message =
        connection_.execute(QStringLiteral("select SmsText, SmsTel from SmsTable where SmsId = :id"), byId);
    row.text = message.value(0, QStringLiteral("SmsText")).toString();
    row.tels = message.value(0, QStringLiteral("SmsTel")).toString();

    const db::ResultSet earlier =
        connection_.execute(QStringLiteral("select ConcatId, Tries from ModemClaim where SmsId = :id"), byId);
    const QDateTime now = GetServerDateTime(connection_);
    if (earlier.rows.empty()) {
        row.concatId = int(QRandomGenerator::global()->bounded(1, 256));
        connection_.execute(QStringLiteral("insert into ModemClaim (SmsId, Service, ConcatId, Tries, ErrorCode, "
                                           "ClaimedAt) values (:id, :service, :concat, 0, 0, :at)"),
                            {{QStringLiteral("id"), id},
                             {QStringLiteral("service"), service_},
                             {QStringLiteral("concat"), row.concatId},
                             {QStringLiteral("at"), now}});
    } else {
        // Taken again after a release: the same reference, so new parts join the old ones.
        row.concatId = earlier.value(0, QStringLiteral("ConcatId")).toInt();
        row.tries = earlier.value(0, QStringLiteral("Tries")).toInt();
        connection_.execute(
            QStringLiteral("update ModemClaim set Service = :service, ClaimedAt = :at where SmsId = :id"),
            {{QStringLiteral("id"), id}, {QStringLiteral("service"), service_}, {QStringLiteral("at"), now}});
        const db::ResultSet parts =
            connection_.execute(QStringLiteral("select Tel, Part from ModemPart where SmsId = :id"), byId);
        for (const QVariantList &p : parts.rows)
            row.accepted.insert(PartKey(p.at(0).toString(), p.at(1).toInt()));
    }
    transaction.commit();
    return row;
}

void QueueStore::recordAccepted(qint64 id, const QString &tel, int part, int parts, int reference)
{
    insertAccepted(id, tel, part, parts, reference);
}

void QueueStore::finishAccepted(qint64 id, const QString &tel, int part, int parts, int reference)
{
    Transaction transaction(connection_);
    insertAccepted(id, tel, part, parts, reference);
    setFinalState(id, kStateSent, 0);
    transaction.commit();
}

void QueueStore::insertAccepted(qint64 id, const QString &tel, int part, int parts, int reference)
{
    connection_.execute(QStringLiteral("insert into ModemPart (SmsId, Tel, Part, Parts, Reference, Service, SentAt) "
                                       "values (:id, :tel, :part, :parts, :ref, :service, :at)"),
                        {{QStringLiteral("id"), id},
                         {QStringLiteral("tel"), tel},
                         {QStringLiteral("part"), part},
                         {QStringLiteral("parts"), parts},
                         {QStringLiteral("ref"), reference},
                         {QStringLiteral("service"), service_},
                         {QStringLiteral("at"), GetServerDateTime(connection_)}});
}

void QueueStore::recordTry(qint64 id, int tries, int error)
{
    connection_.execute(
        QStringLiteral("update ModemClaim set Tries = :tries, ErrorCode = :error where SmsId = :id"),
        {{QStringLiteral("id"), id}, {QStringLiteral("tries"), tries}, {QStringLiteral("error"), error}});
}

void QueueStore::finish(qint64 id, const char *finalState, int error)
{
    Transaction transaction(connection_);
    setFinalState(id, finalState, error);
    transaction.commit();
}

void QueueStore::setFinalState(qint64 id, const char *finalState, int error)
{
    connection_.execute(QStringLiteral("update ModemClaim set ErrorCode = :error where SmsId = :id"),
                        {{QStringLiteral("id"), id}, {QStringLiteral("error"), error}});
    connection_.execute(QStringLiteral("update SmsTable set State = :final where SmsId = :id and State = :sending"),
                        {{QStringLiteral("final"), StateText(finalState)},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("sending"), StateText(kStateSending)}});
}

void QueueStore::release(qint64 id)
{
    connection_.execute(QStringLiteral("update SmsTable set State = :queued where SmsId = :id and State = :sending"),
                        {{QStringLiteral("queued"), StateText(kStateQueued)},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("sending"), StateText(kStateSending)}});
}

}  // namespace lumora::modem
