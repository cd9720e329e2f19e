/*
 * Sorts a connection into a dialect and rewrites a statement's clock calls for PostgreSQL; it also
 * builds the ODBC text for such a server and the message for a lost connection. The rewrite is one
 * left-to-right pass over the characters, with two helpers that look at a single position and
 * report how far to jump. No state is kept between calls, so a caller passes the dialect it got
 * for its connection along with each statement.
 */
#include "dialect.h"

#include "connection.h"
#include "dberror.h"
#include "odbc.h"

#include <QFileInfo>
#include <QStringList>

namespace db {

// The ODBC test comes first, so the server name is read only for ODBC connections. The name need
// only contain the word, in any case.
Dialect dialectOf(const Connection& connection)
{
    if (!connection.isOdbc())
        return Dialect::Access;
    return connection.serverName().contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) ? Dialect::PostgreSQL
                                                                                             : Dialect::OtherOdbc;
}

namespace {

// The end of the quoted text that starts at sql[i] (its closing quote), or -1 when sql[i]
// opens none. A doubled quote inside stands for one.
int quotedEnd(const QString& sql, int i)
{
    const QChar c = sql.at(i);
    if (c != QLatin1Char('\'') && c != QLatin1Char('"') && c != QLatin1Char('['))
        return -1;
    const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
    // For 'it''s' at i = 0 the first hit is 3; the quote at 4 doubles it, so the search resumes at
    // 5 and ends at 6. A quote that never closes runs to the last character.
    int end = sql.indexOf(close, i + 1);
    while (end >= 0 && end + 1 < sql.size() && sql.at(end + 1) == close)
        end = sql.indexOf(close, end + 2);
    return end < 0 ? int(sql.size()) - 1 : end;
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Length of "GetDate()" (any case, blanks before the parentheses) at sql[i]; 0 if none.
int getDateCallAt(const QString& sql, int i)
{
    static const QLatin1String name("getdate");
    // The character before must not belong to a name, or the tail of MyGetDate() would match.
    if (sql.mid(i, name.size()).compare(name, Qt::CaseInsensitive) != 0 || (i > 0 && isNameChar(sql.at(i - 1))))
        return 0;
    int j = i + int(name.size());
    while (j < sql.size() && sql.at(j).isSpace())
        ++j;
    if (j >= sql.size() || sql.at(j) != QLatin1Char('('))
        return 0;
    ++j;
    while (j < sql.size() && sql.at(j).isSpace())
        ++j;
    // The length counts inner blanks too: "GetDate ( )" gives 11.
    return j < sql.size() && sql.at(j) == QLatin1Char(')') ? j + 1 - i : 0;
}

}  // namespace

QString sqlFor(Dialect dialect, const QString& sql)
{
    if (dialect != Dialect::PostgreSQL)
        return sql;
    QString out;
    out.reserve(sql.size());
    for (int i = 0; i < sql.size(); ++i) {
        // Quoted text is tested first and copied whole, so 'GetDate()' as a value stays as
        // written.
        const int end = quotedEnd(sql, i);
        if (end >= 0) {
            out += sql.mid(i, end - i + 1);
            i = end;
        } else if (const int n = getDateCallAt(sql, i)) {
            out += QLatin1String("localtimestamp");
            // One less than the length, because the loop's ++i adds the last step.
            i += n - 1;
        } else {
            out += sql.at(i);
        }
    }
    return out;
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

QString connectionLostText(const QString& odbcText, const QString& driverText)
{
    // Only server, port and database are taken from the text, which keeps its user and password
    // out of the name.
    QString name;
    try {
        const ConnectionString cs = ConnectionString::parse(odbcText);
        name = cs.value(QStringLiteral("server"));
        if (cs.has(QStringLiteral("port")))
            name += QLatin1Char(':') + cs.value(QStringLiteral("port"));
        if (cs.has(QStringLiteral("database")))
            name += QLatin1Char('/') + cs.value(QStringLiteral("database"));
    } catch (const Error&) {
        // A text the OLE DB reader cannot take apart: the server stays unnamed.
    }
    return QStringLiteral("与数据库服务器 %1 的连接断开了，这一步没有完成；下一步操作时会重新连接。（%2）")
        .arg(name, driverText);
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
    parts << QStringLiteral("BoolsAsChar=0") << QStringLiteral("UseDeclareFetch=1") << QStringLiteral("Fetch=500");
    return parts.join(QLatin1Char(';'));
}

}  // namespace db
