#include "maindb.h"

#include "credentials.h"
#include "publicunit.h"

#include "connection.h"
#include "dberror.h"

namespace lumora {
namespace {

const QString kDb = QStringLiteral("DB");
const QString kPwd = QStringLiteral("Pwd");

[[noreturn]] void serverFailure(const db::PostgresServer &server, const QString &why)
{
    throw db::Error(QStringLiteral("连接不上数据库服务器 %1：%2").arg(server.displayName(), why));
}

// The server's password: from the credential store, or from Option.ini where the machine
// has none. A server may let the user in without one, so none saved is tried as empty.
QString serverPassword(const QString &iniName, const db::PostgresServer &server, bool *saved)
{
    const SecretRead read = ReadSecret(iniName, kDb, kPwd);
    if (read.outcome == SecretRead::Unreadable)
        serverFailure(server, QStringLiteral("取不到保存的数据库服务器密码: ") + read.problem);
    *saved = read.found();
    return read.value;
}

} // namespace

bool MainDatabaseOnServer(const QString &iniName)
{
    const QString type = ReadIniString(iniName, kDb, QStringLiteral("Type"));
    if (type.isEmpty() || type.compare(QLatin1String("Access"), Qt::CaseInsensitive) == 0)
        return false;
    if (type.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) != 0)
        throw db::Error(QStringLiteral("Option.ini 的 [DB] Type=%1 无法识别，只能是 Access 或 PostgreSQL。").arg(type));
    return true;
}

int ServerPort(const QString &text)
{
    if (text.isEmpty())
        return 5432;
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 0;
}

MainDatabaseSetting ReadMainDatabaseSetting(const QString &iniName)
{
    const auto setting = [&iniName](const QString &key) { return ReadIniString(iniName, kDb, key); };
    MainDatabaseSetting s;
    if (!MainDatabaseOnServer(iniName))
        return s;
    s.onServer = true;
    s.server.host = setting(QStringLiteral("Server"));
    s.server.database = setting(QStringLiteral("Database"));
    s.server.user = setting(QStringLiteral("User"));
    const QString port = setting(QStringLiteral("Port"));
    s.server.port = ServerPort(port);
    if (s.server.port == 0)
        throw db::Error(QStringLiteral("Option.ini 的 [DB] Port=%1 不是有效的端口号。").arg(port));
    QStringList missing;
    for (const auto &[key, value] : {std::pair{"Server", s.server.host}, std::pair{"Database", s.server.database},
                                     std::pair{"User", s.server.user}}) {
        if (value.isEmpty())
            missing << QString::fromLatin1(key);
    }
    if (!missing.isEmpty())
        throw db::Error(QStringLiteral("Option.ini 的 [DB] 选了 PostgreSQL 数据库服务器，但没有填写 %1。")
                            .arg(missing.join(QStringLiteral("、"))));
    return s;
}

void OpenMainConnection(db::Connection &connection, const QString &iniName)
{
    const MainDatabaseSetting s = ReadMainDatabaseSetting(iniName);
    if (s.onServer) {
        db::PostgresServer server = s.server;
        bool saved = false;
        server.password = serverPassword(iniName, server, &saved);
        OpenServerConnection(connection, server, saved ? QString() : QStringLiteral("（没有保存数据库服务器的密码）"));
        return;
    }
    connection.close();
    connection.setLoginPrompt(false);
    connection.setConnectionString(JetConnectionString(DatabasePath(), DatabasePassword(iniName)));
    connection.open();
}

void OpenServerConnection(db::Connection &connection, const db::PostgresServer &server, const QString &refusedNote)
{
    connection.close();
    connection.setLoginPrompt(false);
    connection.setConnectionString(db::postgresOdbcText(server));
    try {
        connection.open();
    } catch (const db::Error &e) {
        serverFailure(server, e.text() + refusedNote);
    }
}

void WriteMainServerSetting(const db::PostgresServer &server, const QString &iniName, QWidget *parent)
{
    for (const auto &[key, value] : {std::pair{"Server", server.host}, std::pair{"Port", QString::number(server.port)},
                                     std::pair{"Database", server.database}, std::pair{"User", server.user}})
        WriteIniString(iniName, kDb, QString::fromLatin1(key), value);
    WriteSecret(iniName, kDb, kPwd, server.password, parent);
}

} // namespace lumora
