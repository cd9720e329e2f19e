#pragma once
// Login users of Usertb: passwords are stored as salted hashes, so a user is looked up by
// name (a query parameter) and the password is checked here, not in SQL.
#include <QString>

namespace db { class Query; }

namespace lumora {

// Opens `query` on the rows of Usertb whose UserName is `userName` and makes the first
// whose password is `password` current. False when no row matches. Throws db::Error.
bool SeekUser(db::Query &query, const QString &userName, const QString &password);

// Stores `password` (as a hash) in the current row of a query opened by SeekUser. Throws
// db::Error naming the column, with nothing written, when Usertb.Password is too narrow
// for the hash.
void StorePassword(db::Query &query, const QString &password);

// A row that still holds its password in clear text gets it stored as a hash.
void HashIfClearText(db::Query &query, const QString &password);

} // namespace lumora
