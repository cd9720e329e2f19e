// A connection through the ODBC API (unixODBC here): servers reached by their own driver,
// such as SQL Server through FreeTDS. Internal to this layer; callers use db::Connection.
#pragma once

#include "sqlstatement.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace db::detail {

class OdbcLink {
public:
    // Connects with an ODBC connection text (Driver=...;Server=...). The driver gives up
    // after loginTimeoutSeconds when the server does not answer. Throws Error with the
    // driver's messages.
    OdbcLink(const QString& connectText, int loginTimeoutSeconds);
    ~OdbcLink();
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;

    // What the driver says the server is ("Microsoft SQL Server", "PostgreSQL").
    QString dbmsName() const;
    // A name as a quoted identifier in the form this server reads.
    QString quoteIdentifier(const QString& name) const;

    // Prepares and runs one statement with '?' parameters bound in order. The reader gives
    // the rows of a select (none for other statements); changes() the rows another changed.
    // A statement (running and fetching, as far as the driver keeps it) not done within
    // `seconds` fails with TimeoutError; 0: no time-out. 30 unless set.
    std::unique_ptr<RowReader> run(const QString& sql, const QVariantList& params);
    void setStatementTimeout(int seconds);
    int changes() const;
    // A statement failed because the connection to the server is gone.
    bool isLost() const;

    // The statements until endTransaction() form one transaction (the driver's automatic
    // commit is off meanwhile); a statement such as BEGIN would not hold against it.
    void beginTransaction();
    void endTransaction(bool commit);

private:
    struct Handles;
    std::unique_ptr<Handles> h_;
    QString dbms_;
    QString quote_;
    int changes_ = 0;
    int statementTimeout_ = 30;
    bool lost_ = false;
};

// Named parameters (":name") of a statement as ODBC's '?' markers, with their values in
// order (null for a name not given). Text in quotes or brackets and "::" are left alone.
QString positionalSql(const QString& sql, const Params& params, QVariantList& values);

// An attribute value of an ODBC connection text, in braces where it needs them.
QString odbcValue(const QString& value);

// The names of the data sources the driver manager knows, sorted, without repeats.
QStringList odbcDataSourceNames();

}  // namespace db::detail
