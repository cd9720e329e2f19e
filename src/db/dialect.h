// What differs between the servers the main database can live on: the local Access file
// (through the engine and SQLite) and a PostgreSQL server (through ODBC). Statements are
// written once, in the Access form the windows use, and turned here into the form the
// connected server reads; nothing outside this layer asks which server it is on.
#pragma once

#include <QString>

namespace db {

class Connection;

enum class Dialect { Access, PostgreSQL, OtherOdbc };

// The dialect of an open connection (Access for the engine's and plain SQLite files).
Dialect dialectOf(const Connection& connection);

// `sql`, written as the Access file reads it, in the form `dialect` reads. On PostgreSQL the
// clock function GetDate() becomes localtimestamp (the server's local date and time, as
// GetDate() gives it), InStr(text, part) strpos(text, part) (both give the place of the
// first match, 0 for none; a search that must not read "%" and "_"), and a CREATE TABLE's Access types become the server's (COUNTER an
// identity column, DATETIME timestamp, MEMO text, LONG integer, YESNO boolean, DOUBLE
// double precision; the server's own types stay as written); names need nothing: the tables and columns are made unquoted,
// so the server folds them to lower case as it folds the statements' unquoted names. Text in
// quotes is left alone.
QString sqlFor(Dialect dialect, const QString& sql);

// A PostgreSQL server as the settings name it.
struct PostgresServer {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString password;

    // "host:port/database", for messages that name the server.
    QString displayName() const;
};

// The ODBC text that reaches `server` through Debian's PostgreSQL Unicode driver, with
// booleans read as booleans (the driver's default gives them as text), and a select's rows
// fetched 500 at a time through a cursor as they are read (by default the driver reads the
// whole result before the first row: a million members in memory twice).
QString postgresOdbcText(const PostgresServer& server);

// The PostgreSQL Unicode ODBC driver: its library where Debian puts it, else the name
// odbcinst.ini gives it.
QString postgresOdbcDriver();

// What the operator is told when the server of the ODBC text `odbcText` went away in the
// middle of work: the server named, the driver's words, and that the next action connects
// again.
QString connectionLostText(const QString& odbcText, const QString& driverText);

}  // namespace db
