#pragma once
// The main database on a private PostgreSQL server, for the runs of the window tests that
// use it (LUMORA_TEST_MAIN_DB=PostgreSQL): each database the tests make as DATA/db.mdb is
// copied into a database of its own on the server, and Option.ini [DB] points at it, so the
// windows open the server through the program's own settings.
#include "pgcluster.h"

#include <QString>

#include <functional>

namespace db { class Connection; }

namespace lumora::test {

// This run's main database is the server.
bool OnServer();

// The server of this test program, started at the first call; ok() tells whether it runs.
dbtest::PgCluster &Server();

// Copies the program folder's DATA/db.mdb into a new database of the server (the shipped
// tables through lumora-pgsetup's copy), drops the tables the file lacks, gives
// Usertb.Password the file's size, and writes [DB] of Option.ini (Type, Server, Port,
// Database, User, Pwd) for it. Throws on failure.
void MoveToServer(const QString &folder);

// A new database of the server holding the shipped tables, copied from a new shipped file
// (password "pw") after `fill` (may be empty) has written to it; returns its ODBC text.
QString NewShippedServerDatabase(const std::function<void(db::Connection &file)> &fill = {});

// Writes [DB] of Option.ini for `database` of the server; `password` as Pwd.
void PointAtServer(const QString &database, const QString &password);

} // namespace lumora::test
