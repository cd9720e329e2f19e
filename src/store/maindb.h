#pragma once
// The main database as Option.ini [DB] chooses it: the local Access file DATA/db.mdb (the
// default, Type empty or "Access") or a PostgreSQL server (Type=PostgreSQL, with Server,
// Port, Database and User; the password under the key Pwd through the credential store).
#include "dialect.h"

#include <QString>

class QWidget;

namespace db { class Connection; }

namespace lumora {

struct MainDatabaseSetting {
    bool onServer = false;
    db::PostgresServer server;  // when onServer; the password is not read here
};

// Whether [DB] Type of the settings file `iniName` (relative to the program folder) puts the
// main database on a PostgreSQL server. Throws db::Error, in Chinese, for a Type it does not
// know.
bool MainDatabaseOnServer(const QString &iniName = QStringLiteral("Option.ini"));

// Reads [DB] of the settings file `iniName`. Throws db::Error, in Chinese, for a Type it does
// not know or a server setting that is incomplete.
MainDatabaseSetting ReadMainDatabaseSetting(const QString &iniName = QStringLiteral("Option.ini"));

// The port of a server setting: empty for PostgreSQL's own 5432; 0 for a text that is no
// port number.
int ServerPort(const QString &text);

// Points `connection` at the main database and opens it. A server that is down, refuses the
// login or whose password cannot be read fails with a db::Error naming the server; the
// local file fails with the engine's text, as it always has.
void OpenMainConnection(db::Connection &connection, const QString &iniName = QStringLiteral("Option.ini"));

// Points `connection` at `server` (its password included) and opens it; a failure throws the
// db::Error naming the server, with `refusedNote` after the driver's text.
void OpenServerConnection(db::Connection &connection, const db::PostgresServer &server,
                          const QString &refusedNote = QString());

// Writes the server a connection opened on into [DB] of `iniName`: Server, Port, Database and
// User, the password through the credential store (WriteSecret, which tells the operator
// where it can keep it only in the settings file). Throws FileError as WriteIniString.
void WriteMainServerSetting(const db::PostgresServer &server, const QString &iniName = QStringLiteral("Option.ini"),
                            QWidget *parent = nullptr);

} // namespace lumora
