#pragma once
// The main database as Option.ini [DB] chooses it: the local Access file DATA/db.mdb (the
// default, Type empty or "Access") or a PostgreSQL server (Type=PostgreSQL, with Server,
// Port, Database and User; the password under the key Pwd through the credential store).
#include "dialect.h"

#include <QString>

namespace db { class Connection; }

namespace lumora {

struct MainDatabaseSetting {
    bool onServer = false;
    db::PostgresServer server;  // when onServer; the password is not read here
};

// Reads [DB] of the settings file `iniName` (relative to the program folder). Throws
// db::Error, in Chinese, for a Type it does not know or a server setting that is incomplete.
MainDatabaseSetting ReadMainDatabaseSetting(const QString &iniName = QStringLiteral("Option.ini"));

// Points `connection` at the main database and opens it. A server that is down, refuses the
// login or whose password cannot be read fails with a db::Error naming the server; the
// local file fails with the engine's text, as it always has.
void OpenMainConnection(db::Connection &connection, const QString &iniName = QStringLiteral("Option.ini"));

} // namespace lumora
