#include "servicefolder.h"

#include "connection.h"
#include "lumora_config.h"
#include "maindb.h"
#include "modemservice.h"
#include "publicunit.h"
#include "serverdb.h"
#include "servicelog.h"
#include "shippeddb.h"
#include "smsqueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <atomic>

namespace lumora::modemtest {

ServiceFolder::ServiceFolder()
{
    QDir(dir_.path()).mkpath(QStringLiteral("DATA"));
    QDir(dir_.path()).mkpath(QStringLiteral("phone"));
    makeShippedDatabase(databasePath().toStdString(), LUMORA_DB_PASSWORD_DEFAULT, "not a login");
    if (test::OnServer()) {
        // The service finds Option.ini [DB] as the desktop program does, in its folder.
        SetAppFolder(path());
        test::MoveToServer(path());
        QFile ini(file(QStringLiteral("Option.ini")));
        if (ini.open(QIODevice::ReadOnly))
            serverIni_ = ini.readAll();
    }
}

ServiceFolder::~ServiceFolder()
{
    if (test::OnServer())
        SetAppFolder(QString());
}

QString ServiceFolder::path() const
{
    return dir_.path() + QLatin1Char('/');
}

modem::ModemSettings ServiceFolder::dummySettings() const
{
    modem::ModemSettings s;
    s.iniPath = file(QStringLiteral("Option.ini"));
    s.device = file(QStringLiteral("phone"));
    s.connection = QStringLiteral("none");
    s.model = QStringLiteral("dummy");
    s.pollSeconds = 1;
    s.name = QStringLiteral("test-service");
    s.once = true;
    s.databasePath = databasePath();
    s.databasePassword = QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT);
    return s;
}

void ServiceFolder::writeIni(const QString &text) const
{
    QFile f(file(QStringLiteral("Option.ini")));
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write Option.ini");
    f.write(text.toUtf8() + '\n' + serverIni_);
}

std::unique_ptr<db::Connection> ServiceFolder::connect() const
{
    auto c = std::make_unique<db::Connection>();
    if (test::OnServer()) {
        OpenMainConnection(*c);
        return c;
    }
    c->setConnectionString(JetConnectionString(databasePath(), QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT)));
    c->open();
    return c;
}

std::vector<qint64> ServiceFolder::queue(const QString &text, const QStringList &tels) const
{
    auto c = connect();
    const qint64 before = c->execute(QStringLiteral("select max(SmsId) from SmsTable")).rows.at(0).at(0).toLongLong();
    QueueMessages(*c, text, tels, QString::fromUtf8(kMassSendShopNo));
    std::vector<qint64> ids;
    const db::ResultSet rs = c->execute(QStringLiteral("select SmsId from SmsTable where SmsId > :b order by SmsId"),
                                        {{QStringLiteral("b"), before}});
    for (const QVariantList &r : rs.rows)
        ids.push_back(r.at(0).toLongLong());
    return ids;
}

std::vector<Row> ServiceFolder::rows() const
{
    std::vector<Row> out;
    auto c = connect();
    for (const QVariantList &r :
         c->execute(QStringLiteral("select SmsId, SmsTel, State from SmsTable order by SmsId")).rows)
        out.push_back({r.at(0).toLongLong(), r.at(1).toString(), r.at(2).toString()});
    return out;
}

QString ServiceFolder::state(qint64 id) const
{
    auto c = connect();
    return c->execute(QStringLiteral("select State from SmsTable where SmsId = :id"), {{QStringLiteral("id"), id}})
        .value(0, QStringLiteral("State"))
        .toString();
}

std::vector<AcceptedPart> ServiceFolder::acceptedParts() const
{
    std::vector<AcceptedPart> out;
    auto c = connect();
    for (const QVariantList &r :
         c->execute(QStringLiteral("select SmsId, Tel, Part, Parts from ModemPart order by SmsId, Tel, Part")).rows)
        out.push_back({r.at(0).toLongLong(), r.at(1).toString(), r.at(2).toInt(), r.at(3).toInt()});
    return out;
}

int ServiceFolder::modemFlag() const
{
    auto c = connect();
    const db::ResultSet rs = c->execute(QStringLiteral("select boolValue from OptionTable where olnyId = 2"));
    return rs.rows.empty() ? -1 : int(rs.rows.at(0).at(0).toBool());
}

void ServiceFolder::execute(const QString &sql) const
{
    connect()->execute(sql);
}

int RunService(const modem::ModemSettings &settings, QString *log)
{
    const QString logFile =
        QDir::temp().filePath(QStringLiteral("lumora-modem-test-%1.log").arg(QCoreApplication::applicationPid()));
    QFile::remove(logFile);
    int code = 0;
    {
        modem::ServiceLog serviceLog(logFile);
        std::atomic<bool> stop{false};
        code = modem::ModemService(settings, serviceLog, stop).run();
    }
    QFile f(logFile);
    if (log && f.open(QIODevice::ReadOnly))
        *log = QString::fromUtf8(f.readAll());
    QFile::remove(logFile);
    return code;
}

}  // namespace lumora::modemtest
