// One prepared SQLite statement with parameter binding and value conversion, shared by the
// connection's execute() and the query objects. Internal to this layer.
#pragma once

#include "connection.h"

#include <QString>
#include <QVariant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db::detail {

// How a column's values are read and written, from its declared type.
enum class ColumnKind { Other, Integer, Real, Text, Bool, DateTime, Blob };
ColumnKind kindOfDeclType(const char* declType);

// Text that is exactly a plain decimal integer ("-1", "42"; not "042", "1.0", " 5").
bool isPlainInteger(const QString& text, qint64* value = nullptr);

// The value that goes into a column of the given kind; throws Error when text cannot be one.
QVariant coerceForColumn(const QVariant& value, ColumnKind kind, const QString& field);

// Text as fields show it (dates without a time part show the date alone).
QString variantToText(const QVariant& value);
QDateTime variantToDateTime(const QVariant& value);

class Statement {
public:
    // Prepares exactly one statement; throws Error with SQLite's (or the engine's) message.
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds every named parameter of the statement from params (null when not given).
    void bindNamed(const Params& params);
    void bind(int position, const QVariant& value);  // 1-based
    bool step();                                     // true while a row is there
    int columnCount() const;
    QString columnName(int i) const;
    ColumnKind columnKind(int i) const;
    int columnSize(int i) const;  // n of a declared VARCHAR(n); 0 otherwise
    QString originTable(int i) const;   // "" for an expression
    QString originColumn(int i) const;  // "" for an expression
    QVariant value(int i) const;        // converted by the column's kind
    qint64 integer(int i) const;
    bool isSelect() const;              // yields rows
    bool isReadOnly() const;            // changes nothing
    sqlite3_stmt* raw() const { return stmt_; }

private:
    [[noreturn]] void fail() const;
    sqlite3* db_;

public:
    sqlite3* connection() const { return db_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<ColumnKind> kinds_;  // per result column, read once
};

// Params keyed without the ':' and in lower case, so ":qy", "qy" and "QY" name one parameter.
QString paramKey(const QString& name);

}  // namespace db::detail
