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

// The rows of a running select, whatever kind of connection runs it: what a query reads
// its result from.
class RowStore;

class RowReader {
public:
    virtual ~RowReader() = default;
    virtual bool step() = 0;  // true while a row is there
    virtual int columnCount() const = 0;
    virtual QString columnName(int i) const = 0;
    virtual QVariant value(int i) const = 0;
    virtual qint64 integer(int i) const = 0;
    // Puts value(i) into the row `store` is building.
    virtual void addValue(int i, RowStore& store) const;
};

class Statement : public RowReader {
public:
    // Prepares exactly one statement; throws Error with SQLite's (or the engine's) message.
    Statement(sqlite3* db, const QString& sql);
    ~Statement() override;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds every named parameter of the statement from params (null when not given).
    void bindNamed(const Params& params);
    void bind(int position, const QVariant& value);  // 1-based
    bool step() override;
    int columnCount() const override;
    QString columnName(int i) const override;
    ColumnKind columnKind(int i) const;
    int columnSize(int i) const;  // n of a declared VARCHAR(n); 0 otherwise
    QString originTable(int i) const;   // "" for an expression
    QString originColumn(int i) const;  // "" for an expression
    QVariant value(int i) const override;  // converted by the column's kind
    qint64 integer(int i) const override;
    void addValue(int i, RowStore& store) const override;  // plain text without a QVariant
    bool isSelect() const;              // yields rows
    bool isReadOnly() const;            // changes nothing
    sqlite3_stmt* raw() const { return stmt_; }

private:
    [[noreturn]] void fail() const;
    void prepare(const QString& sql);
    sqlite3* db_;
    QString sql_;  // set when the statement goes back to its database's cache

public:
    sqlite3* connection() const { return db_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<ColumnKind> kinds_;  // per result column, read once
    std::vector<QString> paramNames_;  // per parameter, as paramKey() gives them
    mutable std::vector<int> sizes_;   // per result column once asked for, -1 until then
    mutable std::vector<QString> names_;  // per result column once asked for: name, origin table, origin column
    const QString& name(int i, int which) const;
};

// Statements of `db` are kept prepared for the next statement of the same text, until
// dropStatementCache() (before the database closes).
void enableStatementCache(sqlite3* db);
void dropStatementCache(sqlite3* db);

// Params keyed without the ':' and in lower case, so ":qy", "qy" and "QY" name one parameter.
QString paramKey(const QString& name);
// A name given by a caller (with or without its ':') names the parameter `key` (paramKey's form).
bool sameParam(const QString& given, const QString& key);

}  // namespace db::detail
