/*
 * Makes a database file for either backend and opens it through db::Connection, so that tests can
 * send the same SQL to both. make() sets backend_ and path_ before it calls connect(), which
 * builds its connection string from them. The file lives in the TestDb's own temporary folder and
 * goes with it, so the TestDb has to outlive the work on its connections. The seeding functions
 * need only an open connection with the tables in place.
 */
#include "testdb.h"
#include "shippeddb.h"

#include <dberror.h>
#include <jet.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dbtest {

namespace {

// The shipped tables again for the SQLite backend; only mTel checks its length, so that a
// test can trip a refused write on this backend too.
const char* const sqliteSchema[] = {
    "create table Areatb (Auid INTEGER PRIMARY KEY AUTOINCREMENT, Area VARCHAR(50))",
    "create table Teltb (mNo VARCHAR(50), mName VARCHAR(50), mTel VARCHAR(50) CHECK (length(mTel) <= 50), "
    "AreaId INTEGER)",
    "create table Usertb (Auid INTEGER PRIMARY KEY AUTOINCREMENT, UserName VARCHAR(50), Password VARCHAR(128))",
    "create table OptionTable (olnyId INTEGER NOT NULL UNIQUE, boolValue BOOLEAN)",
    "create table SmsTable (SmsId INTEGER PRIMARY KEY AUTOINCREMENT, SmsText TEXT, SmsTel VARCHAR(50), "
    "State VARCHAR(20), SmsDate DATETIME, UserNo VARCHAR(50), ShopNo VARCHAR(50))",
};

}  // namespace

// The space and the double quotes test the quoting too, as a quoted value has to carry quotes of
// its own.
QString testPassword()
{
    return QStringLiteral("Lm8;x=Rt5 \"q\"");
}

const char* backendName(Backend backend)
{
    return backend == Backend::Jet ? "jet" : "sqlite";
}

std::unique_ptr<TestDb> TestDb::make(Backend backend, QString* whyNot)
{
    std::unique_ptr<TestDb> t(new TestDb);
    t->backend_ = backend;
    if (!t->dir_.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return nullptr;
    }
    if (backend == Backend::Jet) {
        t->path_ = t->dir_.filePath(QStringLiteral("db.mdb"));
        try {
            // The file gets its password here, and connect() must present the same one. That
            // connection is dropped at once: it only proves that the new file can be opened, and a
            // failure of either step becomes *whyNot and null.
            jet::Database::create(t->path_.toStdString(), testPassword().toStdString(), lumora::shippedTables());
            t->connect();
        } catch (const std::exception& e) {
            *whyNot = QStringLiteral("the engine cannot make and open a database yet: ") + QString::fromUtf8(e.what());
            return nullptr;
        }
        return t;
    }
    t->path_ = t->dir_.filePath(QStringLiteral("db.sqlite"));
    // No separate create step here: opening the connection makes the file, and the statements
    // below fill it with tables.
    auto conn = t->connect();
    for (const char* ddl : sqliteSchema)
        conn->execute(QString::fromUtf8(ddl));
    return t;
}

QString TestDb::connectionString() const
{
    if (backend_ == Backend::Sqlite)
        return QStringLiteral("Provider=SQLite;Data Source=") + db::ConnectionString::quoteValue(path_);
    // Both values are quoted: the ';' inside the password would otherwise end it early and start a
    // new entry.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + db::ConnectionString::quoteValue(path_)
        + QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=")
        + db::ConnectionString::quoteValue(testPassword());
}

std::unique_ptr<db::Connection> TestDb::connect() const
{
    auto conn = std::make_unique<db::Connection>();
    // Set before open(), so that a refused login does not wait for a user in an unattended run.
    conn->setLoginPrompt(false);
    conn->setConnectionString(connectionString());
    conn->open();
    return conn;
}

// Expects an empty Areatb: the ids are read back as the two lowest, so rows already there would be
// returned in place of the new ones. East is inserted first and so has the lower id.
std::pair<qint64, qint64> seedMembers(db::Connection& conn)
{
    conn.execute(QStringLiteral("insert into Areatb (Area) values (:a)"), {{QStringLiteral("a"), QStringLiteral("东区")}});
    conn.execute(QStringLiteral("insert into Areatb (Area) values (:a)"), {{QStringLiteral("a"), QStringLiteral("西区")}});
    const db::ResultSet ids = conn.execute(QStringLiteral("select Auid from Areatb order by Auid"));
    const qint64 east = ids.rows.at(0).at(0).toLongLong();
    const qint64 west = ids.rows.at(1).at(0).toLongLong();
    // The null QVariant leaves 赵六 (M004) with a NULL AreaId, a member that an inner join on the
    // area drops.
    const QVariant areas[] = {east, west, east, QVariant(), west};
    const char* const names[] = {"张三", "李四", "王五", "赵六", "钱七"};
    for (int i = 0; i < 5; ++i) {
        // The texts count from 1: i = 0 gives M001 and 13800000001, i = 4 gives M005 and
        // 13800000005.
        conn.execute(QStringLiteral("insert into Teltb (mNo, mName, mTel, AreaId) values (:no, :name, :tel, :area)"),
                     {{QStringLiteral("no"), QStringLiteral("M%1").arg(i + 1, 3, 10, QLatin1Char('0'))},
                      {QStringLiteral("name"), QString::fromUtf8(names[i])},
                      {QStringLiteral("tel"), QStringLiteral("1380000000%1").arg(i + 1)},
                      {QStringLiteral("area"), areas[i]}});
    }
    return {east, west};
}

void fillMembers(db::Connection& conn, int count)
{
    // Without the explicit transaction each insert would commit on its own, which is slow for
    // large counts.
    conn.execute(QStringLiteral("begin"));
    for (int i = 0; i < count; ++i) {
        // Here the texts count from 0: the first row is M000000 with 13900000000 in area 1. i = 9
        // gets area 10 and i = 10 area 1 again. The area numbers are written as they are, and no
        // Areatb rows are made for them.
        conn.execute(QStringLiteral("insert into Teltb (mNo, mName, mTel, AreaId) values (:no, :name, :tel, :area)"),
                     {{QStringLiteral("no"), QStringLiteral("M%1").arg(i, 6, 10, QLatin1Char('0'))},
                      {QStringLiteral("name"), QStringLiteral("会员%1").arg(i)},
                      {QStringLiteral("tel"), QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'))},
                      {QStringLiteral("area"), i % 10 + 1}});
    }
    conn.execute(QStringLiteral("commit"));
}

QString copyFixture(const QString& name, QTemporaryDir& dir)
{
    const QString folder = qEnvironmentVariable("JET_FIXTURES");
    const QString source = QDir(folder).filePath(name);
    // The test for an empty folder is needed: QDir("") is the current directory, where a file of
    // that name could be found by chance.
    if (folder.isEmpty() || !QFileInfo::exists(source))
        return QString();
    const QString target = dir.filePath(name);
    // QFile::copy() does not overwrite, so an earlier copy in the same folder has to go first;
    // each call thus gives a fresh file.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return QString();
    // The copy takes over the permissions of its source, so a read-only fixture would give a file
    // the test cannot write.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

}  // namespace dbtest
