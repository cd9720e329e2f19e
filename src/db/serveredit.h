// Editing the rows of a query on a PostgreSQL server (through ODBC), as the Access path edits
// by row id: a row is named by its table's primary key (one whole-number column, the
// bookmark) and must still hold the values the operator saw in the fields written. A table
// without such a key gives read-only rows: PostgreSQL's own row address (ctid) moves with
// every update, so it cannot tell a row deleted from one changed elsewhere. Internal to this
// layer; Query uses it.
#pragma once

#include "selectshape.h"
#include "sqlstatement.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace db {
class Connection;
}

namespace db::detail {

using ColumnValues = std::vector<std::pair<QString, QVariant>>;  // column as the server names it, value

struct ServerColumn {
    ColumnKind kind = ColumnKind::Other;
    int size = 0;  // characters of a text column; 0 when not limited
};

struct ServerTable {
    QHash<QString, ServerColumn> columns;  // keyed by their names in lower case
    QString key;                           // the whole-number primary key; "" when none
};

// What the server says of `table`.
ServerTable serverTable(Connection& connection, const QString& table);

// The select with the key in front of its columns, and one row of it found by its key
// (parameter :lumora_rowid).
QString serverWithRowId(const SelectShape& shape, const QString& key, const QString& sql);
QString serverRowById(const SelectShape& shape, const QString& key);

// insert and update return the row's key after the write; update returns -1 when the row
// `rowid` does not hold the values `asRead` (NULL as NULL, text exactly).
qint64 insertOnServer(Connection& connection, const SelectShape& shape, const QString& key, const ColumnValues& values);
qint64 updateOnServer(Connection& connection, const SelectShape& shape, const QString& key, qint64 rowid,
                      const ColumnValues& asRead, const ColumnValues& values);
// True when the row was deleted or was gone already; false when it now holds other values.
bool removeOnServer(Connection& connection, const SelectShape& shape, const QString& key, qint64 rowid,
                    const ColumnValues& asRead);

}  // namespace db::detail
