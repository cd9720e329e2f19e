/*
 * Sets up and tears down the surroundings of one SMS test. The constructor builds the database in
 * a temporary folder, connects a data module to it, starts the gateway simulator and writes its
 * address to Option.ini. A test then picks a channel or alters a setting through the small
 * setters, which write either to Option.ini, to the database or to the simulator's accounts.
 * Afterwards it reads the outcome back from the queue table or from the requests the simulator
 * kept. The database can be a local file or on a server, and the queue is read differently in each
 * case.
 */
#include "smssession.h"

#include "maindb.h"
#include "publicunit.h"
#include "serverdb.h"
#include "shippeddb.h"

#include "connection.h"
#include "jet.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QShowEvent>
#include <QStandardPaths>
#include <QtTest/qtestspontaneevent.h>

#include <stdexcept>

namespace lumora::test {

namespace {

QString utf8(const jet::Value &v)
{
    return QString::fromStdString(v.s);
}

} // namespace

// The order is binding: the database must exist before the connection opens, and the gateway must
// listen before its URL, which carries the port, can be written.
SmsSession::SmsSession()
{
    ui::ResetTerminated();
    const QString dataDir = folder.path() + QStringLiteral("DATA");
    QDir().mkpath(dataDir);
    makeShippedDatabase((dataDir + QStringLiteral("/db.mdb")).toStdString(), defaultDatabasePassword(), "x");
    if (OnServer())
        MoveToServer(folder.path());
    data = std::make_unique<Tdm>();
    OpenMainConnection(*data->MainConn);
    if (!gateway.listen())
        throw std::runtime_error("the gateway simulator cannot listen on loopback");
    setSms(QStringLiteral("GatewayUrl"), gateway.url());
    // Two seconds keep a test that meets a silent gateway short.
    setSms(QStringLiteral("GatewayTimeout"), QStringLiteral("2"));
    gateway.accounts.insert(QStringLiteral("demo"), {QStringLiteral("pw"), 1000});
}

// The data module goes first, while the folder and gateway are still there, so that the terminated
// flag is reset after its shutdown.
SmsSession::~SmsSession()
{
    data.reset();
    ui::ResetTerminated();
}

void SmsSession::setSms(const QString &key, const QString &value) const
{
    WriteIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), key, value);
}

QString SmsSession::sms(const QString &key) const
{
    return ReadIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), key);
}

// The update adds no row, so once the row is deleted a later call with present true changes
// nothing.
void SmsSession::setModem(bool detected, bool present) const
{
    if (!present) {
        data->MainConn->execute(QStringLiteral("delete from OptionTable where olnyId=2"));
        return;
    }
    data->MainConn->execute(QStringLiteral("update OptionTable set boolValue=:b where olnyId=2"),
                            {{QStringLiteral("b"), detected}});
}

// Only the balance of the existing account is replaced; its password stays the one the constructor
// gave.
void SmsSession::useGateway(qint64 balance)
{
    gateway.accounts[QStringLiteral("demo")].balance = balance;
    setSms(QStringLiteral("Sendsms"), QStringLiteral("1"));
    setSms(QStringLiteral("User"), QStringLiteral("demo"));
    setSms(QStringLiteral("Pwd"), QStringLiteral("pw"));
}

void SmsSession::useQueue() const
{
    setSms(QStringLiteral("Sendsms"), QStringLiteral("2"));
}

// Rows written earlier are lost. The connection is closed for the swap, then the same connection
// object is opened on the new file.
void SmsSession::remakeWithSmsTel(int chars)
{
    data->MainConn->close();
    const QString path = DatabasePath();
    // The empty suffix stands for the database file itself.
    for (const char *beside : {"", "-journal", "-lock"})
        QFile::remove(path + QLatin1String(beside));
    std::vector<jet::TableSpec> tables = shippedTables();
    for (jet::TableSpec &t : tables)
        for (jet::ColumnSpec &c : t.columns)
            if (t.name == "SmsTable" && c.name == "SmsTel")
                c.length = uint16_t(chars);
    jet::Database::create(path.toStdString(), defaultDatabasePassword(), tables);
    data->MainConn->open();
}

// On a server the rows come by SQL over the main connection. Otherwise the file is opened a second
// time, read-only, past the SQL layer.
std::vector<QueueRow> SmsSession::queue() const
{
    if (OnServer()) {
        std::vector<QueueRow> rows;
        const db::ResultSet rs = data->MainConn->execute(
            QStringLiteral("select SmsText, SmsTel, State, UserNo, ShopNo, SmsDate from SmsTable order by SmsId"));
        for (const QVariantList &r : rs.rows)
            rows.push_back({r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString(), r[4].toString(),
                            r[5].toDateTime(), r[4].isNull()});
        return rows;
    }
    jet::OpenOptions options;
    options.password = defaultDatabasePassword();
    options.readOnly = true;
    auto db = jet::Database::open(DatabasePath().toStdString(), options);
    jet::Table &t = db->table("SmsTable");
    const jet::TableDef &d = t.def();
    const int text = d.columnIndex("SmsText"), tel = d.columnIndex("SmsTel"), state = d.columnIndex("State"),
              date = d.columnIndex("SmsDate"), user = d.columnIndex("UserNo"), shop = d.columnIndex("ShopNo");
    std::vector<QueueRow> rows;
    for (auto c = t.scan(); c->next();) {
        const std::vector<jet::Value> &v = c->values();
        // The stored date counts days from 30 December 1899, with the time as a fraction: 2.25
        // gives 1 January 1900, 06:00. Adding 0.5 rounds to the nearest millisecond, as the cast
        // alone would cut 05:59:59.9999 short.
        const QDateTime when = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(qint64(v[date].d * 86400000.0 + 0.5));
        rows.push_back({utf8(v[text]), utf8(v[tel]), utf8(v[state]), utf8(v[user]), utf8(v[shop]), when, v[shop].isNull()});
    }
    return rows;
}

// The closing quote is part of the search, so a name that merely begins another operation's name
// does not count.
int SmsSession::requests(const QString &operation) const
{
    const QByteArray action = "\"GYsmsSDK/" + operation.toUtf8() + '"';
    int n = 0;
    for (const QByteArray &r : gateway.requests)
        if (r.contains(action))
            ++n;
    return n;
}

void RestoreAfterMinimising(QWidget &window)
{
    QShowEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    QCoreApplication::instance()->notify(&window, &event);  // sendEvent would clear the flag
}

QString mdbExport(const QString &databaseFile, const QString &table)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty())
        return QString();
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {databaseFile, table});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace lumora::test
