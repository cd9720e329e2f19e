#include "dialect.h"

#include "connection.h"
#include "odbc.h"

#include <QFileInfo>
#include <QStringList>

namespace db {

Dialect dialectOf(const Connection& connection)
{
    if (!connection.isOdbc())
        return Dialect::Access;
    return connection.serverName().contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) ? Dialect::PostgreSQL
                                                                                             : Dialect::OtherOdbc;
}

QString PostgresServer::displayName() const
{
    return QStringLiteral("%1:%2/%3").arg(host).arg(port).arg(database);
}

QString postgresOdbcDriver()
{
    static const char* const paths[] = {"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so",
                                        "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so",
                                        "/usr/lib/odbc/psqlodbcw.so"};
    for (const char* p : paths) {
        if (QFileInfo::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    }
    return QStringLiteral("{PostgreSQL Unicode}");
}

QString postgresOdbcText(const PostgresServer& server)
{
    QStringList parts;
    parts << QStringLiteral("Driver=") + postgresOdbcDriver();
    parts << QStringLiteral("Server=") + detail::odbcValue(server.host);
    parts << QStringLiteral("Port=%1").arg(server.port);
    parts << QStringLiteral("Database=") + detail::odbcValue(server.database);
    parts << QStringLiteral("UID=") + detail::odbcValue(server.user);
    parts << QStringLiteral("PWD=") + detail::odbcValue(server.password);
    parts << QStringLiteral("BoolsAsChar=0");
    return parts.join(QLatin1Char(';'));
}

}  // namespace db
