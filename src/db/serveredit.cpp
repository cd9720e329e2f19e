/*
 * Builds and runs the PostgreSQL statements that read a table's columns and key, put that key into
 * a select, and insert, update or delete one row. serverTable() comes first, as the other
 * functions take the key it finds. Values travel as named parameters, while table, list and from
 * go into the text as SelectShape holds them. The writes end in a returning clause read by
 * returnedRowId(), so a row coming back means that something was written and -1 that nothing
 * matched.
 */
#include "serveredit.h"

#include "connection.h"

#include <QRegularExpression>
#include <QStringList>

namespace db::detail {

namespace {

QString quoted(const QString& column)
{
    return quoteIdentifier(column);
}

// Expects the lower-case type names of information_schema. The prefix tests cover the longer
// forms, such as "character varying" and "timestamp without time zone".
ColumnKind kindOfServerType(const QString& type)
{
    if (type == QLatin1String("integer") || type == QLatin1String("smallint") || type == QLatin1String("bigint"))
        return ColumnKind::Integer;
    if (type == QLatin1String("boolean"))
        return ColumnKind::Bool;
    if (type.startsWith(QLatin1String("timestamp")) || type == QLatin1String("date"))
        return ColumnKind::DateTime;
    if (type == QLatin1String("double precision") || type == QLatin1String("real") || type == QLatin1String("numeric"))
        return ColumnKind::Real;
    if (type == QLatin1String("text") || type.startsWith(QLatin1String("character")))
        return ColumnKind::Text;
    if (type == QLatin1String("bytea"))
        return ColumnKind::Blob;
    return ColumnKind::Other;
}

// "key = ? and col = ? and col is null ...": the row under its key, still as read.
QString matchTerms(const QString& key, qint64 rowid, const ColumnValues& asRead, Params& params)
{
    // The conditions are no use without these parameters, so the caller must run its statement
    // with the same params.
    params.insert(QStringLiteral("lumora_rowid"), rowid);
    QString sql = quoted(key) + QStringLiteral(" = :lumora_rowid");
    int n = 0;
    // For a name read as Ann and a tel read as null, the terms are id = :lumora_rowid and name =
    // :lumora_was0 and tel is null, with the column names quoted. Nulls need their own form
    // because "= null" is not true for any row in SQL.
    for (const auto& [column, value] : asRead) {
        if (value.isNull()) {
            sql += QStringLiteral(" and %1 is null").arg(quoted(column));
        } else {
            // Old values are named lumora_was and new ones lumora_v, so an update can hold both in
            // one set of parameters.
            const QString name = QStringLiteral("lumora_was%1").arg(n++);
            sql += QStringLiteral(" and %1 = :%2").arg(quoted(column), name);
            params.insert(name, value);
        }
    }
    return sql;
}

// Gives the first column of the first row, or -1 when the statement returns no row.
qint64 returnedRowId(Connection& connection, const QString& sql, const Params& params)
{
    const auto reader = connection.runOdbc(sql, params);
    return reader->step() ? reader->integer(0) : -1;
}

}  // namespace

ServerTable serverTable(Connection& connection, const QString& table)
{
    ServerTable out;
    // PostgreSQL folds unquoted names to lower case, so the catalog is searched for that form.
    const Params name{{QStringLiteral("t"), table.toLower()}};
    const ResultSet rs = connection.execute(
        QStringLiteral("select column_name, data_type, character_maximum_length from information_schema.columns "
                       "where table_schema = current_schema() and table_name = :t"),
        name);
    // A type without a length limit has a null here, which toInt() turns into 0.
    for (const QVariantList& r : rs.rows)
        out.columns.insert(r.at(0).toString().toLower(), {kindOfServerType(r.at(1).toString()), r.at(2).toInt()});
    // Gives one row for each column of the primary key. to_regclass() yields null for an unknown
    // table, so that finds no row and raises no error.
    const ResultSet keys = connection.execute(
        QStringLiteral("select a.attname from pg_index i join pg_attribute a on a.attrelid = i.indrelid "
                       "and a.attnum = any(i.indkey) where i.indisprimary and i.indrelid = to_regclass(:t)"),
        name);
    // A key of two columns gives two rows here and is passed over, leaving the key empty.
    if (keys.rows.size() == 1) {
        const QString key = keys.rows.front().at(0).toString();
        // A column missing from the hash comes back as a default ServerColumn of kind Other and is
        // refused too.
        if (out.columns.value(key.toLower()).kind == ColumnKind::Integer)
            out.key = key;
    }
    return out;
}

// The shape must come from this same text, as listStart is a position in it. With key id, "select
// a, b from t x order by a" is cut at 7 and becomes "select x.id, a, b from t x order by a", the
// key quoted.
QString serverWithRowId(const SelectShape& shape, const QString& key, const QString& sql)
{
    const QString column = shape.qualifier + QLatin1Char('.') + quoted(key);
    QString out = sql.left(shape.listStart) + column + QStringLiteral(", ") + sql.mid(shape.listStart);
    // Rows without an order of their own come in the order they were added, as the Access
    // file gives them: PostgreSQL would move every row changed to the end.
    static const QRegularExpression ordered(QStringLiteral(R"(\b(order\s+by|limit|offset)\b)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // A text with limit or offset is left as it is too, since an order by cannot follow those
    // clauses.
    if (!ordered.match(sql).hasMatch()) {
        // The clause has to stand before a closing semicolon, so semicolons and spaces at the end
        // are taken off first.
        while (out.endsWith(QLatin1Char(';')) || (!out.isEmpty() && out.back().isSpace()))
            out.chop(1);
        out += QStringLiteral(" order by ") + column;
    }
    return out;
}

// Returns the key first and then the list, the same column order as serverWithRowId().
QString serverRowById(const SelectShape& shape, const QString& key)
{
    const QString column = shape.qualifier + QLatin1Char('.') + quoted(key);
    return QStringLiteral("select %1, %2 from %3 where %1 = :lumora_rowid").arg(column, shape.list, shape.from);
}

qint64 insertOnServer(Connection& connection, const SelectShape& shape, const QString& key, const ColumnValues& values)
{
    QString sql = QStringLiteral("insert into ") + shape.table;
    Params params;
    // PostgreSQL takes no empty column list, so a row without given values needs this form.
    if (values.empty()) {
        sql += QStringLiteral(" default values");
    } else {
        QStringList names, marks;
        // Names and marks grow together, so they agree by position: two values give (a, b) values
        // (:lumora_v0, :lumora_v1).
        for (size_t i = 0; i < values.size(); ++i) {
            names << quoted(values[i].first);
            marks << QStringLiteral(":lumora_v%1").arg(i);
            params.insert(QStringLiteral("lumora_v%1").arg(i), values[i].second);
        }
        sql += QStringLiteral(" (%1) values (%2)").arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    }
    return returnedRowId(connection, sql + QStringLiteral(" returning ") + quoted(key), params);
}

// Needs at least one value, since "set" cannot stand empty. The returning clause reports the row
// after the write, so a changed key comes back with its new value.
qint64 updateOnServer(Connection& connection, const SelectShape& shape, const QString& key, qint64 rowid,
                      const ColumnValues& asRead, const ColumnValues& values)
{
    Params params;
    QStringList sets;
    for (size_t i = 0; i < values.size(); ++i) {
        sets << QStringLiteral("%1 = :lumora_v%2").arg(quoted(values[i].first)).arg(i);
        params.insert(QStringLiteral("lumora_v%1").arg(i), values[i].second);
    }
    const QString where = matchTerms(key, rowid, asRead, params);
    return returnedRowId(connection,
                         QStringLiteral("update %1 set %2 where %3 returning %4")
                             .arg(shape.table, sets.join(QStringLiteral(", ")), where, quoted(key)),
                         params);
}

// The delete asks for key and old values together. When it removes nothing, a select by the key
// alone tells a row already gone (true) from one that now holds other values (false).
bool removeOnServer(Connection& connection, const SelectShape& shape, const QString& key, qint64 rowid,
                    const ColumnValues& asRead)
{
    Params params;
    const QString where = matchTerms(key, rowid, asRead, params);
    // Returns 0 and not the key, because a key may be negative and would then look like no row.
    if (returnedRowId(connection, QStringLiteral("delete from %1 where %2 returning 0").arg(shape.table, where), params) >= 0)
        return true;
    // A row another program deleted first is gone all the same.
    return returnedRowId(connection,
                         QStringLiteral("select 0 from %1 where %2 = :lumora_rowid").arg(shape.table, quoted(key)),
                         {{QStringLiteral("lumora_rowid"), rowid}})
        < 0;
}

}  // namespace db::detail
