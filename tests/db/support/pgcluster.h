// A private PostgreSQL server for the ODBC tests and benchmarks: a cluster of its own in a
// scratch folder, on a free loopback port, stopped and removed at the end. PostgreSQL
// refuses to run as root, so as root the server runs as the `postgres` user.
#pragma once

#include <dialect.h>

#include <QString>
#include <QTemporaryDir>

namespace dbtest {

class PgCluster {
public:
    PgCluster();  // starts the server; ok() says whether it runs
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool ok() const
    {
        return ok_;
    }
    QString whyNot() const
    {
        return whyNot_;
    }  // when !ok(): what is missing or failed
    int port() const
    {
        return port_;
    }
    static QString user()
    {
        return QStringLiteral("lumora");
    }
    static QString password()
    {
        return QStringLiteral("Pg;pw=1}");
    }  // ';', '=' and '}' need quoting

    // Stops the server at once, dropping every session, and starts it again on its port.
    bool restart();

    // ODBC text for the database "postgres" through the PostgreSQL Unicode driver.
    QString odbcText() const;
    // `database` of this server as the main database's settings name a server.
    db::PostgresServer server(const QString& database) const
    {
        return {QStringLiteral("127.0.0.1"), port_, database, user(), password()};
    }

    // The PostgreSQL Unicode ODBC driver library; "" when not installed.
    static QString driverPath();

private:
    bool run(const QString& program, const QStringList& args, QString* output = nullptr);
    void watch(const QString& data);
    QTemporaryDir dir_;
    QString bin_;
    bool root_ = false;
    bool ok_ = false;
    int port_ = 0;
    QString whyNot_;
};

// A loopback port nothing listens on.
int closedPort();

}  // namespace dbtest
