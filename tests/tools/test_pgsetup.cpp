// lumora-pgsetup against a private PostgreSQL server: the shipped tables and rows, a copy of
// an Access file compared row by row with what mdbtools reads from it, the refusal to copy
// over rows, and failures that leave the server as it was.
#include "pgcluster.h"

#include "pgsetup.h"

#include <connection.h>
#include <dialect.h>
#include <publicunit.h>
#include <shippeddb.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <jet.h>

namespace {

// The semicolon is on purpose: it also separates the entries of a connection string, so the
// password gets through only where it is quoted properly.
const char kDbPassword[] = "pw;1";

struct Run {
    int code = -1;
    QString out, err;
};

// Builds the select list so that psql prints values as mdb-export does: dates in the format given
// to its -T option, Yes/No as 1 or 0. The order is that of the table's definition, since the
// joined lines are compared as text. A date column SmsDate, for example, becomes to_char(smsdate,
// 'YYYY-MM-DD HH24:MI:SS').
QString columnsForExport(const jet::TableSpec& t, bool server)
{
    QStringList out;
    for (const jet::ColumnSpec& c : t.columns) {
        const QString name = QString::fromStdString(c.name).toLower();
        if (!server)
            out << name;
        else if (c.type == jet::Type::DateTime)
            out << QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(name);
        else if (c.type == jet::Type::Bool)
            out << name + QStringLiteral("::int");
        else
            out << name;
    }
    return out.join(QStringLiteral(", "));
}

}  // namespace

class TestPgSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void shippedRowsOnAFreshServer();
    void copiesEveryTableRowByRow();
    void copiesAccessMadeFiles();
    void refusesTablesWithRowsUnlessReplacing();
    void failuresLeaveTheServerAsItWas_data();
    void failuresLeaveTheServerAsItWas();

private:
    // One server for the whole run, made in initTestCase and dropped in cleanupTestCase. The tests
    // stay apart by using databases of their own on it.
    std::unique_ptr<dbtest::PgCluster> pg_;
    // Shared by all tests of the run, so the file names in it must differ from test to test.
    QTemporaryDir dir_;
    // Counts up over the whole run and is not reset between tests, so the names setup1, setup2 and
    // so on do not repeat on the shared server.
    int databases_ = 0;

    void requireServer();
    QString newDatabase();
    Run setup(const QString& database, const QStringList& args, const QString& password = QString());
    std::unique_ptr<db::Connection> connect(const QString& database);
    QString makeSource(const QString& name);
    QStringList mdbExport(const QString& file, const jet::TableSpec& t);
    QStringList serverRows(const QString& database, const jet::TableSpec& t);
    void compareAll(const QString& file, const QString& database);
};

void TestPgSetup::initTestCase()
{
    pg_ = std::make_unique<dbtest::PgCluster>();
}

void TestPgSetup::cleanupTestCase()
{
    pg_.reset();
}

void TestPgSetup::requireServer()
{
    if (!pg_->ok())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server: ") + pg_->whyNot()));
}

// The caller owns the connection, which is already open when it is returned.
std::unique_ptr<db::Connection> TestPgSetup::connect(const QString& database)
{
    auto c = std::make_unique<db::Connection>();
    c->setConnectionString(db::postgresOdbcText(pg_->server(database)));
    c->open();
    return c;
}

// A database of its own for each check (the tool works on one database).
QString TestPgSetup::newDatabase()
{
    const QString name = QStringLiteral("setup%1").arg(++databases_);
    // PostgreSQL creates a database from a session in another one, here the standard "postgres".
    // The temporary connection is gone at the end of this statement.
    connect(QStringLiteral("postgres"))->execute(QStringLiteral("create database ") + name);
    return name;
}

// Runs the tool to its end and returns its exit code and both outputs. `args` follow the fixed
// options, so a test can give one of these a second time, as the closed-port case does with
// --port.
Run TestPgSetup::setup(const QString& database, const QStringList& args, const QString& password)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test is for null, not for empty: leaving the argument out takes the server's real
    // password, while an empty but non-null text would be passed on as it is. The environment
    // keeps the password off the command line.
    env.insert(QStringLiteral("PGPASSWORD"), password.isNull() ? dbtest::PgCluster::password() : password);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUMORA_PGSETUP),
            QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                        QString::number(pg_->port()), QStringLiteral("--database"), database, QStringLiteral("--user"),
                        dbtest::PgCluster::user()}
                + args);
    p.waitForFinished(120000);
    // Decoded as UTF-8, because the tests look for Chinese text in the messages.
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// The shipped tables holding what an installation in use holds: Chinese text, nulls and
// empty texts, a memo longer than a text column, dates with seconds, Yes/No set, and gaps
// in the AutoNumber values left by deleted rows.
QString TestPgSetup::makeSource(const QString& name)
{
    const QString path = dir_.filePath(name);
    jet::Database::create(path.toStdString(), kDbPassword, lumora::shippedTables());
    db::Connection c;
    c.setConnectionString(lumora::JetConnectionString(path, QString::fromLatin1(kDbPassword)));
    c.open();
    // The four categories get the AutoNumber values 1 to 4. Deleting the second leaves 1, 3 and 4,
    // which the sequence check in copiesEveryTableRowByRow counts on.
    for (const char* area : {"客户", "删掉的", "供应商", "朋友 'A'"})
        c.execute(QStringLiteral("insert into Areatb (Area) values (:a)"), {{"a", QString::fromUtf8(area)}});
    c.execute(QStringLiteral("delete from Areatb where Area = '删掉的'"));
    // The edge cases are a member with an empty name and no category, one with neither number nor
    // telephone, and a category 99 that no row of Areatb has. The copy has to carry all of them
    // over unchanged.
    const QList<QVariantList> members = {
        {"1001", "张三", "13800000001", 1}, {"1002", "李四", "13800000002", 3},
        {"1003", "", "13800000003", QVariant()}, {QVariant(), "王五", QVariant(), 99}};
    for (const QVariantList& m : members)
        c.execute(QStringLiteral("insert into Teltb (mNo, mName, mTel, AreaId) values (:n, :m, :t, :a)"),
                  {{"n", m[0]}, {"m", m[1]}, {"t", m[2]}, {"a", m[3]}});
    c.execute(QStringLiteral("insert into Usertb (UserName, Password) values ('管理员', '$a1$x'), ('操作员', 'y')"));
    c.execute(QStringLiteral("insert into OptionTable (olnyId, boolValue) values (2, true), (3, false)"));
    // 14 characters repeated 30 times make 420, more than the 255 an Access text column can hold,
    // so this value needs a memo column on both sides.
    const QString longText = QStringLiteral("会员您好，本店周末全场八折。").repeated(30);
    // The messages get the ids 1 to 3 and the times 23:59:58, 23:59:57 and 23:59:56. The delete
    // below takes out the second, so ids 1 and 3 remain.
    for (int i = 0; i < 3; ++i)
        c.execute(QStringLiteral("insert into SmsTable (SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) "
                                 "values (:x, :t, '未发送', :d, 'MainForm.Workername', 'not')"),
                  {{"x", i == 0 ? longText : QStringLiteral("短信 %1").arg(i)},
                   {"t", QStringLiteral("1390000000%1").arg(i)},
                   {"d", QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58 - i))}});
    c.execute(QStringLiteral("delete from SmsTable where SmsTel = '13900000001'"));
    return path;
}

// What mdbtools reads from the file: one line per row, the columns joined by '|', sorted (a
// table without a key has no order to compare by).
QStringList TestPgSetup::mdbExport(const QString& file, const jet::TableSpec& t)
{
    // -H leaves out the header line and -Q the quotes around texts, so that a line holds the bare
    // values, as psql prints them. -T sets the date format that columnsForExport repeats on the
    // server's side.
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {QStringLiteral("-H"), QStringLiteral("-Q"), QStringLiteral("-d"),
                                           QStringLiteral("|"), QStringLiteral("-T"), QStringLiteral("%Y-%m-%d %H:%M:%S"),
                                           file, QString::fromStdString(t.name)});
    p.waitForFinished(60000);
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted here and in serverRows by the same QString comparison, so the server's collation has
    // no part in the order.
    lines.sort();
    return lines;
}

// The same through psql, PostgreSQL's own client.
QStringList TestPgSetup::serverRows(const QString& database, const jet::TableSpec& t)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), dbtest::PgCluster::password());
    p.setProcessEnvironment(env);
    // -X ignores a psqlrc of the user running the test, -A and -t leave out the padding, headings
    // and row count, and -F sets the same separator as mdb-export's -d.
    p.start(QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-F"), QStringLiteral("|"),
             QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(pg_->port()),
             QStringLiteral("-U"), dbtest::PgCluster::user(), QStringLiteral("-d"), database, QStringLiteral("-c"),
             QStringLiteral("select %1 from %2").arg(columnsForExport(t, true), QString::fromStdString(t.name))});
    p.waitForFinished(60000);
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

void TestPgSetup::compareAll(const QString& file, const QString& database)
{
    // The shipped definitions decide what is compared. A further table in the file or on the
    // server would go unnoticed.
    for (const jet::TableSpec& t : lumora::shippedTables())
        QCOMPARE(serverRows(database, t), mdbExport(file, t));
}

void TestPgSetup::shippedRowsOnAFreshServer()
{
    requireServer();
    const QString database = newDatabase();
    // Without --from the tool makes the tables and puts in the shipped rows, here one user and one
    // option.
    const Run r = setup(database, {});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"Areatb: 0", "Teltb: 0", "Usertb: 1", "OptionTable: 1", "SmsTable: 0"}));
    // The lines each desktop's Option.ini needs, beside the counts; the password is not among them.
    QVERIFY2(r.err.contains(QStringLiteral("[DB]\nType=PostgreSQL\nServer=127.0.0.1\nPort=%1\nDatabase=%2\nUser=%3\n")
                                .arg(pg_->port())
                                .arg(database, dbtest::PgCluster::user())),
             qPrintable(r.err));
    QVERIFY(!r.err.contains(dbtest::PgCluster::password()) && !r.err.contains(QLatin1String("Pwd")));
    auto c = connect(database);
    const db::ResultSet users = c->execute(QStringLiteral("select * from Usertb"));
    QCOMPARE(users.value(0, QStringLiteral("UserName")).toString(), QString::fromUtf8(lumora::kDefaultUserName));
    QVERIFY(users.value(0, QStringLiteral("Password")).toString().startsWith(QLatin1String("$a1$")));
    const db::ResultSet option = c->execute(QStringLiteral("select * from OptionTable where olnyId=2"));
    QCOMPARE(option.value(0, QStringLiteral("boolValue")), QVariant(false));

    // The shipped file itself, copied as an installation in use would be.
    const QString shipped = dir_.filePath(QStringLiteral("shipped.mdb"));
    // The tool works on a copy, so the shipped file stays untouched. QFile::copy returns false
    // rather than overwrite, so the name must be new in dir_.
    QVERIFY(QFile::copy(QStringLiteral(LUMORA_SHIPPED_DB), shipped));
    // The first database already holds rows, and the tool refuses such tables unless --replace is
    // given.
    const QString copy = newDatabase();
    const Run c2 = setup(copy, {QStringLiteral("--from"), shipped});
    QVERIFY2(c2.code == 0, qPrintable(c2.err));
    compareAll(shipped, copy);
}

void TestPgSetup::copiesEveryTableRowByRow()
{
    requireServer();
    const QString file = makeSource(QStringLiteral("copy.mdb"));
    const QString database = newDatabase();
    const Run r = setup(database, {QStringLiteral("--from"), file, QStringLiteral("--db-password"), kDbPassword});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The counts follow from makeSource: 4 categories less 1 deleted, 4 members, 2 users, 2
    // options, and 3 messages less 1 deleted.
    QCOMPARE(r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"Areatb: 3", "Teltb: 4", "Usertb: 2", "OptionTable: 2", "SmsTable: 2"}));
    compareAll(file, database);

    auto c = connect(database);
    // Null and empty text stay apart (the export shows both as nothing).
    QCOMPARE(c->execute(QStringLiteral("select count(*) as n from Teltb where mName = '' or mNo is null"))
                 .value(0, QStringLiteral("n"))
                 .toInt(),
             2);
    // The sequences continue after the largest value copied, not after the rows' count.
    const db::ResultSet area =
        c->execute(QStringLiteral("insert into Areatb (Area) values ('新分类') returning Auid"));
    // The largest Auid copied is 4, so the next is 5. A sequence set from the count of 3 rows
    // would give 4, which is taken.
    QCOMPARE(area.value(0, QStringLiteral("Auid")).toInt(), 5);
    const db::ResultSet sms = c->execute(QStringLiteral("insert into SmsTable (SmsTel) values ('1') returning SmsId"));
    // Ids 1 and 3 were copied. Going by the count of 2 would give 3 again; going by the largest
    // gives 4.
    QCOMPARE(sms.value(0, QStringLiteral("SmsId")).toInt(), 4);
    const db::ResultSet user = c->execute(
        QStringLiteral("insert into Usertb (UserName, Password) values ('新', 'z') returning Auid"));
    QCOMPARE(user.value(0, QStringLiteral("Auid")).toInt(), 3);
}

// Files made by Access itself that hold the shipped tables' shapes, where the shared
// fixtures are present.
void TestPgSetup::copiesAccessMadeFiles()
{
    requireServer();
    const QDir fixtures(qEnvironmentVariable("JET_FIXTURES"));
    if (!fixtures.exists())
        QSKIP("the shared Access fixtures are not present");
    int copied = 0;
    for (const QString& name : fixtures.entryList({QStringLiteral("*.mdb")}, QDir::Files)) {
        const QString file = fixtures.filePath(name);
        db::Connection probe;
        // Read-only: a writable open would leave a lock file beside the shared fixture.
        probe.setConnectionString(lumora::JetConnectionString(file, QString()) + QStringLiteral(";Mode=Read"));
        try {
            probe.open();
            // The condition is false for every row, so this reads no data and asks just whether
            // the table is there. The first one missing throws and the file is passed over.
            for (const jet::TableSpec& t : lumora::shippedTables())
                probe.execute(QStringLiteral("select * from ") + QString::fromStdString(t.name) + " where 1 = 0");
        } catch (const std::exception&) {
            // A file that cannot be opened, for instance because it needs a password, is passed
            // over in the same way.
            continue;  // not the shipped tables
        }
        probe.close();
        // The tool reads through the engine, which never writes to a file it only reads; a
        // copy keeps the shared folder untouched all the same.
        const QString copy = dir_.filePath(name);
        // dir_ also holds the files of the other tests, and QFile::copy does not overwrite, so a
        // fixture named copy.mdb would fail here.
        QVERIFY(QFile::copy(file, copy));
        const QString database = newDatabase();
        const Run r = setup(database, {QStringLiteral("--from"), copy, QStringLiteral("--db-password"), QString()});
        QVERIFY2(r.code == 0, qPrintable(name + ": " + r.err));
        compareAll(copy, database);
        ++copied;
    }
    // With nothing copied the test is shown as skipped, not as passed without a comparison.
    if (copied == 0)
        QSKIP("no file of the shared Access fixtures holds the shipped tables");
}

void TestPgSetup::refusesTablesWithRowsUnlessReplacing()
{
    requireServer();
    const QString first = makeSource(QStringLiteral("first.mdb"));
    const QString database = newDatabase();
    // --from stands last so that the file name appended in each call becomes its value.
    const QStringList from = {QStringLiteral("--db-password"), kDbPassword, QStringLiteral("--from")};
    QCOMPARE(setup(database, from + QStringList{first}).code, 0);

    // A second file over the first one's rows: refused, nothing changed.
    const QString second = dir_.filePath(QStringLiteral("second.mdb"));
    // One category with a name the first file lacks, and no other rows, so compareAll can tell
    // which of the two files the server holds.
    jet::Database::create(second.toStdString(), kDbPassword, lumora::shippedTables());
    {
        db::Connection c;
        c.setConnectionString(lumora::JetConnectionString(second, QString::fromLatin1(kDbPassword)));
        c.open();
        c.execute(QStringLiteral("insert into Areatb (Area) values ('另一个')"));
    }
    const Run refused = setup(database, from + QStringList{second});
    QCOMPARE(refused.code, 1);
    // The message has to name the table in the way with its 3 rows, and the option that allows the
    // replacement.
    QVERIFY2(refused.err.contains(QStringLiteral("Areatb（3 行）")) && refused.err.contains(QStringLiteral("--replace")),
             qPrintable(refused.err));
    QVERIFY(refused.out.isEmpty());
    // Compares with the first file once more: the refused run has neither added to its rows nor
    // removed any.
    compareAll(first, database);

    const Run replaced = setup(database, from + QStringList{second, QStringLiteral("--replace")});
    QVERIFY2(replaced.code == 0, qPrintable(replaced.err));
    // Teltb: 0 shows that replacing also empties tables for which the new file has no rows; the
    // first file's 4 members are gone.
    QVERIFY(replaced.out.startsWith(QLatin1String("Areatb: 1\nTeltb: 0\n")));
    compareAll(second, database);
}

// `what` chooses the fault and names the source file; `message` is a piece of the expected error
// text. The server messages are cut off after the colon, because the port that follows differs
// between runs.
void TestPgSetup::failuresLeaveTheServerAsItWas_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message");
    QTest::newRow("source lacks a table") << "no SmsTable" << "SmsTable";
    QTest::newRow("source missing") << "missing file" << "打不开数据库";
    QTest::newRow("wrong source password") << "wrong password" << "打不开数据库";
    QTest::newRow("wrong server password") << "wrong login" << "连接不上服务器 127.0.0.1:";
    QTest::newRow("server down") << "closed port" << "连接不上服务器 127.0.0.1:";
}

void TestPgSetup::failuresLeaveTheServerAsItWas()
{
    requireServer();
    QFETCH(QString, what);
    QFETCH(QString, message);
    const QString database = newDatabase();
    QString file = dir_.filePath(what + QStringLiteral(".mdb"));
    std::vector<jet::TableSpec> tables = lumora::shippedTables();
    // Relies on SmsTable being the last of the shipped tables, the order in which the tool also
    // prints its counts.
    if (what == QLatin1String("no SmsTable"))
        tables.pop_back();
    // The closed-port and wrong-login rows get a complete source file too, so the server is the
    // one thing wrong in them.
    if (what != QLatin1String("missing file"))
        jet::Database::create(file.toStdString(), kDbPassword, tables);
    QStringList args = {QStringLiteral("--from"), file, QStringLiteral("--db-password"),
                        what == QLatin1String("wrong password") ? QStringLiteral("nope") : QString::fromLatin1(kDbPassword)};
    // This comes after the --port that setup() gives, and the case depends on the tool taking the
    // later of the two.
    if (what == QLatin1String("closed port"))
        args << QStringLiteral("--port") << QString::number(dbtest::closedPort());
    // The null text for the other rows makes setup() use the server's own password.
    const Run r = setup(database, args, what == QLatin1String("wrong login") ? QStringLiteral("bad") : QString());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    if (what == QLatin1String("wrong login") || what == QLatin1String("closed port"))
        QVERIFY2(r.err.contains(QStringLiteral("/") + database), qPrintable(r.err));
    // Not even the tables were made.
    QCOMPARE(connect(database)
                 ->execute(QStringLiteral("select count(*) as n from information_schema.tables where table_schema = 'public'"))
                 .value(0, QStringLiteral("n"))
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestPgSetup)
#include "test_pgsetup.moc"
