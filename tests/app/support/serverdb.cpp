/*
 * Turns a Jet database file into a PostgreSQL database for a test. MoveToServer takes a file the
 * test has already filled: it reads the file's shape, pads it out to the full table set when
 * tables are missing, copies it, then cuts the server's tables back to that shape and writes the
 * settings. NewShippedServerDatabase makes a throwaway file of its own and returns connection
 * text, leaving Option.ini alone. Both use the one cluster behind Server() and take a new database
 * from newDatabase(), so one test's rows don't turn up in another's.
 */
#include "serverdb.h"

#include "testdatabase.h"

#include "pgsetup.h"
#include "publicunit.h"
#include "shippeddb.h"

#include "connection.h"
#include "dialect.h"

#include <jet.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace lumora::test {
namespace {

std::unique_ptr<db::Connection> connect(const QString &database)
{
    auto c = std::make_unique<db::Connection>();
    c->setConnectionString(db::postgresOdbcText(Server().server(database)));
    c->open();
    return c;
}

// What the file holds of the shipped tables: their names, and Usertb.Password's size.
struct FileShape {
    std::vector<std::string> tables;
    int passwordChars = 0;
};

// Opens the file read-only through the engine. passwordChars stays 0 when there is no Usertb,
// which MoveToServer takes to mean there is no column to resize.
FileShape shapeOf(const QString &file)
{
    jet::OpenOptions options;
    options.password = defaultDatabasePassword();
    options.readOnly = true;
    auto db = jet::Database::open(file.toStdString(), options);
    FileShape s;
    for (const std::string &name : db->tableNames())
        s.tables.push_back(name);
    for (const std::string &name : s.tables) {
        if (name != "Usertb")
            continue;
        const auto &def = db->table(name).def();
        // A length of 100 bytes gives 50, the number of characters that varchar(n) takes on the
        // server.
        s.passwordChars = def.columns[size_t(def.columnIndex("Password"))].length / 2;  // bytes of UTF-16
    }
    return s;
}

// A copy of the file with every shipped table, the ones it lacks empty.
QString completeCopy(const QString &file, const FileShape &shape)
{
    const QString copy = file + QStringLiteral(".full.mdb");
    // A copy left by an earlier call is removed first, so the new file starts without old rows.
    QFile::remove(copy);
    jet::Database::create(copy.toStdString(), defaultDatabasePassword(), shippedTables());
    db::Connection from, to;
    from.setConnectionString(JetConnectionString(file, QString::fromStdString(defaultDatabasePassword())));
    to.setConnectionString(JetConnectionString(copy, QString::fromStdString(defaultDatabasePassword())));
    from.open();
    to.open();
    for (const std::string &t : shape.tables) {
        const QString name = QString::fromStdString(t);
        const db::ResultSet rs = from.execute(QStringLiteral("select * from ") + name);
        for (const QVariantList &row : rs.rows) {
            // Values go in as bound parameters, so quotes and nulls need no escaping. A row of two
            // columns yields "values (:c0, :c1)" with c0 and c1 in params; marks and column names
            // follow the same order.
            QStringList marks;
            db::Params params;
            for (int i = 0; i < rs.columns.size(); ++i) {
                marks << QStringLiteral(":c%1").arg(i);
                params.insert(QStringLiteral("c%1").arg(i), row.at(i));
            }
            to.execute(QStringLiteral("insert into %1 (%2) values (%3)")
                           .arg(name, rs.columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                       params);
        }
    }
    return copy;
}

// A new empty database of the server, named for this process.
QString newDatabase()
{
    // Checked before connecting, so the exception carries the cluster's own reason.
    if (!Server().ok())
        throw std::runtime_error(("no PostgreSQL server: " + Server().whyNot()).toStdString());
    // Counts up for the life of the process: main1, main2 and so on. The statement runs from the
    // postgres database because the new one can't be connected to before it exists.
    static int made = 0;
    const QString database = QStringLiteral("main%1").arg(++made);
    connect(QStringLiteral("postgres"))->execute(QStringLiteral("create database ") + database);
    return database;
}

} // namespace

bool OnServer()
{
    // An unset variable reads as empty text and doesn't match, so the tests stay on the file
    // unless told otherwise.
    return qEnvironmentVariable("LUMORA_TEST_MAIN_DB").compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0;
}

dbtest::PgCluster &Server()
{
    static dbtest::PgCluster server;
    return server;
}

void PointAtServer(const QString &database, const QString &password)
{
    const QString ini = QStringLiteral("Option.ini"), db = QStringLiteral("DB");
    WriteIniString(ini, db, QStringLiteral("Type"), QStringLiteral("PostgreSQL"));
    WriteIniString(ini, db, QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
    WriteIniString(ini, db, QStringLiteral("Port"), QString::number(Server().port()));
    WriteIniString(ini, db, QStringLiteral("Database"), database);
    WriteIniString(ini, db, QStringLiteral("User"), dbtest::PgCluster::user());
    WriteIniString(ini, db, QStringLiteral("Pwd"), password);
}

QString NewShippedServerDatabase(const std::function<void(db::Connection &file)> &fill)
{
    const QString database = newDatabase();
    // Declared before the connection, so the connection is destroyed first and the folder with its
    // file afterwards.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("db.mdb"));
    makeShippedDatabase(file.toStdString(), "pw", "x");
    db::Connection local;
    local.setConnectionString(JetConnectionString(file, QStringLiteral("pw")));
    local.open();
    if (fill)
        fill(local);
    pgsetup::copyInto(local, *connect(database), false);
    return db::postgresOdbcText(Server().server(database));
}

void MoveToServer(const QString &folder)
{
    const QString database = newDatabase();
    const QString file = folder + QStringLiteral("DATA/db.mdb");
    const FileShape shape = shapeOf(file);
    db::Connection source;
    // Judged by the number of tables; a file with fewer than the shipped set is copied from its
    // padded version.
    const bool complete = shape.tables.size() >= shippedTables().size();
    source.setConnectionString(JetConnectionString(complete ? file : completeCopy(file, shape),
                                                   QString::fromStdString(defaultDatabasePassword())));
    source.open();
    auto server = connect(database);
    pgsetup::copyInto(source, *server, false);
    // The padding tables reached the server too. They are dropped here so that a test with an
    // omitted table finds it missing there as well.
    for (const jet::TableSpec &t : shippedTables()) {
        if (std::find(shape.tables.begin(), shape.tables.end(), t.name) == shape.tables.end())
            server->execute(QStringLiteral("drop table ") + QString::fromStdString(t.name));
    }
    // With Text(50) in the file the server column becomes varchar(50), so the tests on narrow
    // columns meet the same limit.
    if (shape.passwordChars > 0 && shape.passwordChars != 128)
        server->execute(QStringLiteral("alter table usertb alter column password type varchar(%1)").arg(shape.passwordChars));
    PointAtServer(database, dbtest::PgCluster::password());
}

} // namespace lumora::test
