// Connection to a database: the local Access file through our engine, with SQL answered by
// SQLite over virtual tables of the engine's tables.
#pragma once

#include <QMap>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

struct sqlite3;

namespace db {

class Query;

// Named statement parameters: name without or with the leading ':' ("qy" or ":qy").
using Params = QVariantMap;

// An OLE DB connection string taken apart. Keys are matched without regard to case.
struct ConnectionString {
    QMap<QString, QString> values;  // lower-case key -> value (quotes removed)

    QString value(const QString& key) const { return values.value(key.toLower()); }
    bool has(const QString& key) const { return values.contains(key.toLower()); }
    QString provider() const { return value(QStringLiteral("provider")); }
    QString dataSource() const { return value(QStringLiteral("data source")); }
    QString password() const { return value(QStringLiteral("jet oledb:database password")); }

    // Throws Error on a malformed string (unclosed quote, a part without '=').
    static ConnectionString parse(const QString& text);
    // Builds a string that parse() reads back to the same values (quoting where needed).
    static QString quoteValue(const QString& value);
};

// The rows a statement returned, for callers that run a select on the connection itself.
struct ResultSet {
    QStringList columns;
    std::vector<QVariantList> rows;
    int changes = 0;  // rows inserted, updated or deleted by a non-select statement

    int column(const QString& name) const;  // case-insensitive; -1 if absent
    QVariant value(int row, const QString& name) const;
};

class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    void setConnectionString(const QString& text);
    QString connectionString() const;
    // Nothing ever prompts; kept so callers can say so as they do for every connection.
    void setLoginPrompt(bool on);
    bool loginPrompt() const;

    // Opens the database named by the connection string. Throws Error (engine's text).
    //   Provider=Microsoft.Jet.OLEDB.4.0: an Access file through the engine (opened shared,
    //     the engine's deny-none); Data Source and Jet OLEDB:Database Password are used.
    //   Provider=SQLite: a plain SQLite file behind the same query code (tools, tests).
    //   SQL Server and ODBC providers: refused with "not supported yet" for now.
    void open();
    void close();
    bool isOpen() const;

    // Runs one statement. A select returns its rows; other statements report `changes`.
    ResultSet execute(const QString& sql, const Params& params = {});

    // For the query objects of this layer.
    sqlite3* handle() const;
    // Lets every query on this connection finish reading before a write.
    void settleReaders();

signals:
    void opened();
    void aboutToClose();

private:
    friend class Query;
    friend class GroupedSync;
    struct Backend;
    QList<QPointer<Query>> readers_;
    QString connectionString_;
    bool loginPrompt_ = false;
    std::unique_ptr<Backend> backend_;
};

// Single-row writes in a loop (imports, batch deletes) share their disk syncs, as
// jet::GroupedSync does on the engine: each statement stays atomic and is seen at once.
// finish() syncs and puts the previous mode back; the end of the scope does the same without
// reporting a failure. Nothing changes for connections to other providers.
class GroupedSync {
public:
    explicit GroupedSync(Connection& connection);
    ~GroupedSync();
    void finish();
    GroupedSync(const GroupedSync&) = delete;
    GroupedSync& operator=(const GroupedSync&) = delete;

private:
    struct Group;
    std::unique_ptr<Group> group_;
};

}  // namespace db
