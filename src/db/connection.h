// Connection to a database: the local Access file through our engine, with SQL answered by
// SQLite over virtual tables of the engine's tables.
#pragma once

#include <QMap>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;

namespace jet {
struct TableSpec;
class Database;
class GroupedSync;
}
namespace jetsql {
class ReadScope;
class WriteBatch;
}

namespace db {

class Query;
namespace detail {
class RowReader;
class OdbcLink;
}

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
    //     the engine's deny-none); Data Source and Jet OLEDB:Database Password are used, and
    //     Mode: "Read" (alone or with "Share ..." words, '|' between) opens it read-only.
    //   Provider=SQLite: a plain SQLite file behind the same query code (tools, tests).
    //   Provider=MSDASQL;<ODBC text>, or an ODBC text itself (Driver=... or DSN=...): that
    //     text goes to the ODBC driver manager as it stands.
    //   Provider=SQLOLEDB (and the other SQL Server providers): the same server reached
    //     through ODBC (sqlServerOdbcText).
    // A server that does not answer fails the open after loginTimeout() seconds.
    void open();
    void close();
    bool isOpen() const;
    bool isOdbc() const;  // open, through ODBC
    // What the ODBC driver says the server is ("PostgreSQL"); "" for the other connections.
    QString serverName() const;

    // An Access file's own tables (its system tables left out) and one table's columns, as
    // the file's catalog names them; empty for other connections and for a table it lacks.
    QStringList tableNames() const;
    QStringList columnNames(const QString& table) const;

    void setLoginTimeout(int seconds);  // 15 unless set
    int loginTimeout() const;
    // Over ODBC, a statement the server has not answered after this many seconds fails
    // with TimeoutError (ADO's command time-out); 0: none.
    void setStatementTimeout(int seconds);  // 30 unless set
    int statementTimeout() const;

    // A name as a quoted identifier of this connection's SQL, whatever it holds: brackets
    // for SQL Server, the driver's own quote for other ODBC servers, for Access files the
    // form their SQL front end reads. quoteTableName() quotes each dot-separated part
    // (owner.table) on its own. The connection must be open.
    QString quoteIdentifier(const QString& name) const;
    QString quoteTableName(const QString& name) const;

    // The ODBC text a SQL Server OLE DB string stands for: Data Source (host, or "host,port"),
    // Initial Catalog, User ID and Password through the SQL Server ODBC driver.
    static QString sqlServerOdbcText(const ConnectionString& oledb);
    // The ODBC text for a data source the driver manager knows (odbc.ini), with a user and
    // password where given, each value quoted where it needs it.
    static QString odbcDataSourceText(const QString& dsn, const QString& user, const QString& password);
    // The data sources the driver manager knows (the user's and the system's), by name.
    static QStringList odbcDataSources();
    // The ODBC driver behind SQL Server strings (a driver name in braces or a library path);
    // "" puts back FreeTDS. For tests that reach another server through the same path.
    static void setSqlServerOdbcDriver(const QString& driver);
    static QString sqlServerOdbcDriver();

    // Runs one statement. A select returns its rows; other statements report `changes`.
    // On an Access file a CREATE TABLE [IF NOT EXISTS] is done by the engine (see ddl.h).
    ResultSet execute(const QString& sql, const Params& params = {});

    // For the query objects of this layer.
    sqlite3* handle() const;
    jet::Database* engine() const;  // the Access file's engine; null for other connections
    std::unique_ptr<detail::RowReader> runOdbc(const QString& sql, const Params& params);
    // Lets every query on this connection finish reading before a write.
    void settleReaders();
    // The ODBC link of an open ODBC connection; null otherwise.
    detail::OdbcLink* odbcLink() const;

signals:
    void opened();
    void aboutToClose();

private:
    friend class Query;
    friend class GroupedSync;
    struct Backend;
    void createJetTable(const jet::TableSpec& spec, bool ifNotExists);
    QList<QPointer<Query>> readers_;
    QString connectionString_;
    bool loginPrompt_ = false;
    int loginTimeout_ = 15;
    int statementTimeout_ = 30;
    std::unique_ptr<Backend> backend_;
};

// A loop of single-row writes (each statement still atomic on its own: one that fails undoes
// only itself) that share their disk syncs and, in chunks of about 0.1 s, one engine
// transaction each (jetsql::WriteBatch): other processes see a chunk once it is committed,
// and get the file between chunks; the open chunk is also committed whenever the thread is
// about to wait for events (a nested modal window, say), so that a loop paused there keeps
// nobody out. finish() returns once everything written is on disk; the
// end of the scope (after a failure part-way, say) commits and syncs what the statements
// before it wrote. A process killed mid-chunk loses that chunk's rows. Does nothing on
// connections that are not an Access file.
class GroupedSync {
public:
    explicit GroupedSync(Connection& connection);
    ~GroupedSync();  // finishes, ignoring a failure
    void finish();   // throws Error when the last chunk's commit or the sync fails
    // Commits the open chunk now, before the loop lets the event loop run (a progress
    // window): a chunk left open would keep other processes out of the file for as long as
    // the events take. Throws Error when the commit fails (the chunk is then lost).
    void commit();
    // Statements since this began that a lost chunk took with it (0 on other connections):
    // the last ones written before the failure that stopped the loop.
    int lostWrites() const;
    GroupedSync(const GroupedSync&) = delete;
    GroupedSync& operator=(const GroupedSync&) = delete;

private:
    void end() noexcept;  // finishes ignoring a failure, and lets go of the engine
    std::unique_ptr<jet::GroupedSync> sync_;
    std::unique_ptr<jetsql::WriteBatch> batch_;  // ends before sync_ (declared after it)
    QMetaObject::Connection closing_;            // the connection closing first ends it
    QMetaObject::Connection waiting_;            // the event loop about to wait
    sqlite3* handle_ = nullptr;
    std::uint64_t lostAtStart_ = 0;
};

// The Access file's read lock held for the statements run while it lives (see
// jetsql::ReadScope): the reads of one row's work (a lookup, the read-back of the row written)
// take it once instead of each. This process's writes still go through; other processes'
// writes wait while it lives, so hold it for one row's work, not a whole loop. Does nothing
// on connections that are not an Access file.
class ReadScope {
public:
    explicit ReadScope(Connection& connection);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    std::unique_ptr<jetsql::ReadScope> hold_;
};


}  // namespace db
