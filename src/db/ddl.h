// CREATE TABLE for Access files: SQLite's virtual tables cannot make a table in the file, so
// the connection reads the statement itself and has the engine add the table. Other
// connections run the statement as it stands, so one text serves every database.
#pragma once

#include <QString>
#include <optional>

#include "jet.h"

namespace db::ddl {

struct CreateTable {
    jet::TableSpec spec;
    bool ifNotExists = false;
};

// The table a "CREATE TABLE [IF NOT EXISTS] name (column type [PRIMARY KEY], ...,
// [PRIMARY KEY (a, b)])" statement describes; nothing when `sql` is no CREATE TABLE.
// Types: INTEGER/INT/LONG, SMALLINT, COUNTER/AUTOINCREMENT (a Long AutoNumber),
// VARCHAR(n)/TEXT(n)/CHAR(n), TEXT/MEMO/LONGTEXT (Memo), DATETIME/TIMESTAMP/DATE,
// BIT/BOOLEAN/YESNO, DOUBLE/FLOAT/REAL. Throws Error on a statement it cannot read.
std::optional<CreateTable> parseCreateTable(const QString& sql);

}  // namespace db::ddl
