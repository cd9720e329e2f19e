// Sets up the main database on a PostgreSQL server: the tables of the shipped database, and
// the rows of an Access file copied into them.
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace db {
class Connection;
}

namespace lumora::pgsetup {

// The shipped tables in PostgreSQL's words, created only where missing. Names are left
// unquoted, so the server keeps them in lower case and the program's statements, which
// name tables and columns without quotes in any case, reach them as they are. A table
// without a primary key in the file gets the column kRowKey as one (filled by the server),
// by which the program edits and deletes its rows.
QStringList createStatements();
extern const char* const kRowKey;

struct TableCount {
    QString table;  // as the shipped database names it ("Areatb")
    qint64 rows = 0;
};

// The server's tables already hold rows and the caller did not ask to replace them.
class Refused : public std::runtime_error {
public:
    explicit Refused(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Creates the tables that are missing on `server`, then copies every row of the five tables
// of `source` (an open Access connection) into them in one transaction: AutoNumber values
// kept, the server's sequences moved past them. Tables that hold rows are emptied first
// when `replace` is set; otherwise nothing is written and Refused names them. A failure
// part-way leaves the server's tables as they were. Returns the server's rows per table.
std::vector<TableCount> copyInto(db::Connection& source, db::Connection& server, bool replace);

// Rows per table of the five tables on `server`.
std::vector<TableCount> countRows(db::Connection& server);

}  // namespace lumora::pgsetup
