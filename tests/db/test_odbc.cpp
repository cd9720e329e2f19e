// Connections and queries through ODBC: a private PostgreSQL server (the same driver
// manager path a SQL Server takes), SQL Server strings through FreeTDS against ports that
// refuse or never answer, and the pieces that build ODBC texts.
#include "pgcluster.h"

#include <connection.h>
#include <dberror.h>
#include <odbc.h>
#include <query.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using db::Connection;

namespace {

// Exercises connections and queries against a live PostgreSQL server, and checks the text builders
// and failure timing without one. One server and one open connection are set up before the first
// test and shared by those that query the server, so a test must leave ct_member and the
// connection's settings as it found them. The builder tests compare strings from data tables. The
// SQL Server tests open a connection that must fail, collect the error's text through openError,
// where empty means the open succeeded, and measure how long it took.
QString openError(Connection& c)
{
    try {
        c.open();
    } catch (const db::Error& e) {
        return e.text();
    }
    return QString();
}

}  // namespace

class TestOdbc : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void readsRowsWithChineseTextNumbersAndNulls();
    void quotedNamesReachOddTablesAndColumns();
    void namedParametersAreBound();
    void failuresCarryDriverText();
    void failuresOfAKindTheOperatorIsToldOf_data();
    void failuresOfAKindTheOperatorIsToldOf();
    void statementTimeOut();
    void statementTimeOutWhileReading();

    void positionalMarkers_data();
    void positionalMarkers();
    void sqlServerOdbcText_data();
    void sqlServerOdbcText();
    void sqlServerClosedPortFails();
    void sqlServerSilentPortGivesUpAfterLoginTimeout();

private:
    std::unique_ptr<dbtest::PgCluster> pg_;
    std::unique_ptr<Connection> conn_;
    void requireServer();
};

// Starts the server, opens the shared connection and seeds the tables. Without a server it returns
// quietly and leaves conn_ null, so that the tests needing only strings or FreeTDS still run.
void TestOdbc::initTestCase()
{
    pg_ = std::make_unique<dbtest::PgCluster>();
    if (!pg_->ok())
        return;
    conn_ = std::make_unique<Connection>();
    conn_->setConnectionString(QStringLiteral("Provider=MSDASQL;") + pg_->odbcText());
    conn_->open();
    conn_->execute(QStringLiteral("create table ct_member (no integer, name varchar(50), tel varchar(50))"));
    conn_->execute(QStringLiteral("insert into ct_member values (1001, '张三', '13800000001'), "
                                  "(1002, NULL, '13800000002'), (NULL, '李四', NULL)"));
    conn_->execute(QStringLiteral("create schema owner1"));
    // The table's real name is odd]"name, mixing a bracket and a double quote; the columns are c]1
    // and c.2, the latter with a dot that separates nothing.
    conn_->execute(QStringLiteral("create table owner1.\"odd]\"\"name\" (\"c]1\" text, \"c.2\" text)"));
    conn_->execute(QStringLiteral("insert into owner1.\"odd]\"\"name\" values ('王五', 'x')"));
}

void TestOdbc::cleanupTestCase()
{
    // The connection ends before the server it talks to is taken down.
    conn_.reset();
    pg_.reset();
}

void TestOdbc::requireServer()
{
    if (!pg_->ok())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server: ") + pg_->whyNot()));
}

void TestOdbc::readsRowsWithChineseTextNumbersAndNulls()
{
    requireServer();
    QVERIFY(conn_->isOdbc());
    // Ordering with nulls last fixes the rows as 1001, 1002 and NULL, which the checks below walk
    // through by position.
    db::Query q(conn_.get(), QStringLiteral("select no, name, tel from ct_member order by no nulls last"));
    q.open();
    QCOMPARE(q.fieldNames(), (QStringList{"no", "name", "tel"}));
    QCOMPARE(q.recordCount(), 3);
    QVERIFY(!q.canModify());
    QCOMPARE(q.field(0).asString(), QStringLiteral("1001"));
    QCOMPARE(q.field(1).asString(), QStringLiteral("张三"));
    q.next();
    QVERIFY(q.field(1).isNull());
    q.next();
    QVERIFY(q.field(0).isNull());
    // A null number reads as empty text, so only isNull() tells it from an empty string.
    QCOMPARE(q.field(0).asString(), QString());
    QCOMPARE(q.field(1).asString(), QStringLiteral("李四"));
    QVERIFY(!q.next());
    QVERIFY(q.eof());
    // The refused append goes with canModify() being false above.
    QVERIFY_THROWS_EXCEPTION(db::Error, q.append());
    // Values longer than one piece of the driver's read arrive whole.
    const db::ResultSet rs =
        conn_->execute(QStringLiteral("select repeat('汉a', 3000) as t, decode(repeat('ab', 3000), 'escape') as b"));
    // The text is 6000 characters but 12,000 bytes in UTF-8, as each pair takes 3 + 1 bytes; a
    // piece ending inside a character would show up as damaged text.
    QCOMPARE(rs.value(0, QStringLiteral("t")).toString(), QStringLiteral("汉a").repeated(3000));
    QCOMPARE(rs.value(0, QStringLiteral("b")).toByteArray(), QByteArray("ab").repeated(3000));
    // Exact decimals read as the number's decimal text, without the column's padding zeros.
    const db::ResultSet dec = conn_->execute(QStringLiteral(
        "select 1001.00::numeric(12,2), 12.50::numeric(12,2), 100::numeric(12,0), -0.500::numeric(9,3), 7::numeric, -0.00::numeric(5,2)"));
    QStringList texts;
    for (const QVariant &v : dec.rows.at(0))
        texts << v.toString();
    // Only zeros after the decimal point go: 12.50 becomes 12.5 while 100 stays 100. Negative zero
    // loses its sign as well.
    QCOMPARE(texts, (QStringList{"1001", "12.5", "100", "-0.5", "7", "0"}));
}

void TestOdbc::quotedNamesReachOddTablesAndColumns()
{
    requireServer();
    // The dot splits schema from table and each part is quoted by itself; the inner double quote
    // is doubled and the bracket passes unchanged.
    const QString table = conn_->quoteTableName(QStringLiteral("owner1.odd]\"name"));
    QCOMPARE(table, QStringLiteral("\"owner1\".\"odd]\"\"name\""));
    // quoteIdentifier() takes its argument as one name, so c.2 is not split at the dot as a table
    // name would be.
    const QString sql =
        QStringLiteral("select %1, %2 from %3")
            .arg(conn_->quoteIdentifier(QStringLiteral("c]1")), conn_->quoteIdentifier(QStringLiteral("c.2")), table);
    db::Query q(conn_.get(), sql);
    q.open();
    QCOMPARE(q.field(0).asString(), QStringLiteral("王五"));
    QCOMPARE(q.field(1).asString(), QStringLiteral("x"));
}

void TestOdbc::namedParametersAreBound()
{
    requireServer();
    // The same marker appears twice, but the one inside the literal is plain text and must come
    // back as :no.
    const db::ResultSet rs = conn_->execute(QStringLiteral("select name, ':no' as t from ct_member where no = :no"),
                                            {{QStringLiteral("no"), 1001}});
    QCOMPARE(int(rs.rows.size()), 1);
    QCOMPARE(rs.value(0, QStringLiteral("name")).toString(), QStringLiteral("张三"));
    QCOMPARE(rs.value(0, QStringLiteral("t")).toString(), QStringLiteral(":no"));
    db::Query q(conn_.get(), QStringLiteral("select tel from ct_member where name = :name"));
    // Bound as a value, this is just a name nobody has, so the result is empty; pasted into the
    // statement, its '1'='1' would match every row.
    q.setParam(QStringLiteral("name"), QStringLiteral("张三' or '1'='1"));
    q.open();
    QVERIFY(q.isEmpty());
    // Setting tel to itself counts rows without changing the shared data. 1001 and 1002 exceed 0,
    // the NULL number compares as unknown, so two rows are reported.
    const db::ResultSet ins =
        conn_->execute(QStringLiteral("update ct_member set tel = tel where no > :n"), {{QStringLiteral("n"), 0}});
    QCOMPARE(ins.changes, 2);
}

void TestOdbc::failuresCarryDriverText()
{
    requireServer();
    db::Query q(conn_.get(), QStringLiteral("select nothere from ct_member"));
    try {
        q.open();
        QFAIL("a missing column opened");
    } catch (const db::Error& e) {
        QVERIFY2(e.text().contains(QLatin1String("nothere")), qPrintable(e.text()));
    }
    // A failed open must leave the query closed, not half open.
    QVERIFY(!q.isOpen());

    Connection wrong;
    QString text = pg_->odbcText();
    // The password is looked up in its escaped form, since that is how it has to appear inside an
    // ODBC text.
    text.replace(db::detail::odbcValue(dbtest::PgCluster::password()), QStringLiteral("nope"));
    wrong.setConnectionString(text);
    const QString error = openError(wrong);
    QVERIFY2(error.contains(QLatin1String("password")), qPrintable(error));
    QVERIFY(!wrong.isOpen());
}

// The server's refusals that have words of their own on the local file have them here too.
void TestOdbc::failuresOfAKindTheOperatorIsToldOf_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("kind");
    // Each statement breaks one rule of the table the test builds: six letters for varchar(5), a
    // null code, id 1 taken already, and a ref of 99 that matches no id. The last one names an
    // unknown column and falls to Other.
    QTest::newRow("too long") << "insert into kinds (id, code) values (2, 'abcdef')" << int(db::ErrorKind::TooLong);
    QTest::newRow("required") << "insert into kinds (id, code) values (2, NULL)" << int(db::ErrorKind::Required);
    QTest::newRow("duplicate") << "insert into kinds (id, code) values (1, 'b')" << int(db::ErrorKind::Duplicate);
    QTest::newRow("related") << "insert into kinds (id, code, ref) values (2, 'b', 99)" << int(db::ErrorKind::Related);
    QTest::newRow("other") << "insert into kinds (id, nothere) values (2, 'b')" << int(db::ErrorKind::Other);
}

void TestOdbc::failuresOfAKindTheOperatorIsToldOf()
{
    requireServer();
    QFETCH(QString, sql);
    QFETCH(int, kind);
    // Rebuilt for every data row, so the only record is id 1 whatever the previous statement did.
    conn_->execute(QStringLiteral("drop table if exists kinds"));
    conn_->execute(QStringLiteral(
        "create table kinds (id integer primary key, code varchar(5) not null, ref integer references kinds (id))"));
    conn_->execute(QStringLiteral("insert into kinds (id, code) values (1, 'a')"));
    try {
        conn_->execute(sql);
        QFAIL("the server took it");
    } catch (const db::Error& e) {
        QCOMPARE(int(e.kind()), kind);
    }
}

// A statement past the time-out fails as a time-out (other failures do not), and the
// connection goes on serving the next statement.
void TestOdbc::statementTimeOut()
{
    requireServer();
    QCOMPARE(conn_->statementTimeout(), 30);
    conn_->setStatementTimeout(1);
    bool timedOut = false;
    try {
        conn_->execute(QStringLiteral("select pg_sleep(10)"));
    } catch (const db::TimeoutError&) {
        timedOut = true;
    }
    // Restored before the check, because a failing QVERIFY returns at once and would leave later
    // tests with a one second limit.
    conn_->setStatementTimeout(30);
    QVERIFY(timedOut);
    // The time-out handler stands before the general one, as handlers are tried in order; ending
    // in the general one is the passing path.
    try {
        conn_->execute(QStringLiteral("select nothere from ct_member"));
        QFAIL("an unknown column was read");
    } catch (const db::TimeoutError&) {
        QFAIL("an unknown column is no time-out");
    } catch (const db::Error&) {
    }
    // Runs on the same connection, which has by now been through a time-out and an ordinary error.
    QCOMPARE(conn_->execute(QStringLiteral("select count(*) from ct_member")).rows.size(), size_t(1));
}

// Rows read as they come: a server that stalls between two of them times the read out too.
void TestOdbc::statementTimeOutWhileReading()
{
    requireServer();
    // A connection of its own, since it needs a different fetch size and limit from the shared
    // one.
    Connection c;
    c.setConnectionString(QStringLiteral("Provider=MSDASQL;") + pg_->odbcText() + QStringLiteral(";UseDeclareFetch=1;Fetch=1"));
    c.setStatementTimeout(1);
    c.open();
    // Only the row with x = 3 sleeps. With one row per fetch, the first two can arrive before the
    // stall, which puts the wait in the reading and not in the start of the statement.
    db::Query q(&c, QStringLiteral("select x, pg_sleep(case when x = 3 then 10 else 0 end) from generate_series(1, 3) x"));
    QElapsedTimer t;
    t.start();
    bool timedOut = false;
    try {
        // Both the open and the loop are inside the try, as the stall may surface in either,
        // depending on how far the open reads ahead.
        q.open();
        while (!q.eof())
            q.next();
    } catch (const db::TimeoutError&) {
        timedOut = true;
    }
    QVERIFY2(timedOut, qPrintable(QString::number(t.elapsed())));
}

void TestOdbc::positionalMarkers_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QVariantList>("values");
    QTest::newRow("one") << "select * from t where a = :a"
                         << "select * from t where a = ?" << QVariantList{1};
    // Each occurrence gets its own question mark and its own copy of the value, and names match in
    // any case, so :A and :a yield 1 twice.
    QTest::newRow("repeated, case") << "x = :A or y = :a"
                                    << "x = ? or y = ?" << QVariantList{1, 1};
    // Only :b stands outside quotes. No value is supplied for it, so it still becomes a marker,
    // paired with an invalid QVariant.
    QTest::newRow("quoted text") << "':a' || \":a\" || [:a] || :b"
                                 << "':a' || \":a\" || [:a] || ?" << QVariantList{QVariant()};
    // A closing quote doubled inside a quoted name or text does not end it.
    QTest::newRow("doubled closers") << "select [a]]:a], \"b\"\":a\", 'c'':a' from t where x = :a"
                                     << "select [a]]:a], \"b\"\":a\", 'c'':a' from t where x = ?"
                                     << QVariantList{1};
    // A double colon is PostgreSQL's cast and must not be read as a parameter called text.
    QTest::newRow("cast") << "select 1::text, :a"
                          << "select 1::text, ?" << QVariantList{1};
}

void TestOdbc::positionalMarkers()
{
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QVariantList, values);
    QVariantList out;
    // The key carries its colon here, unlike the names given to execute() and setParam().
    QCOMPARE(db::detail::positionalSql(sql, {{QStringLiteral(":a"), 1}}, out), expected);
    QCOMPARE(out, values);
}

void TestOdbc::sqlServerOdbcText_data()
{
    QTest::addColumn<QString>("oledb");
    QTest::addColumn<QString>("odbc");
    // The driver differs between machines, so the expected text takes it from the same function
    // the builder is expected to use.
    const QString d = QStringLiteral("Driver=") + Connection::sqlServerOdbcDriver();
    // The output order is fixed and does not follow the input's; without a port in Data Source
    // there is no Port key.
    QTest::newRow("plain") << "Provider=SQLOLEDB.1;Password=pw;User ID=sa;Initial Catalog=crm;Data Source=10.0.0.5"
                           << d + ";Server=10.0.0.5;Database=crm;UID=sa;PWD=pw;ClientCharset=UTF-8;TDS_Version=7.4";
    QTest::newRow("port") << "Provider=SQLOLEDB.1;Data Source=host,1500;Initial Catalog=c;User ID=u;Password=p"
                          << d + ";Server=host;Port=1500;Database=c;UID=u;PWD=p;ClientCharset=UTF-8;TDS_Version=7.4";
    // The double quotes belong to the OLE DB syntax and vanish. The value a;b}=c then needs ODBC
    // braces, with its own closing brace doubled.
    QTest::newRow("braces") << "Provider=SQLOLEDB.1;Data Source=h;Initial Catalog=c;User ID=u;Password=\"a;b}=c\""
                            << d + ";Server=h;Database=c;UID=u;PWD={a;b}}=c};ClientCharset=UTF-8;TDS_Version=7.4";
}

void TestOdbc::sqlServerOdbcText()
{
    QFETCH(QString, oledb);
    QFETCH(QString, odbc);
    QCOMPARE(Connection::sqlServerOdbcText(db::ConnectionString::parse(oledb)), odbc);
}

namespace {

QString sqlServerString(int port)
{
    return QStringLiteral("Provider=SQLOLEDB.1;Password=p;Persist Security Info=True;User ID=sa;"
                          "Initial Catalog=crm;Data Source=127.0.0.1,%1")
        .arg(port);
}

// Counts the driver as present only when it is given as an absolute path; a bare driver name is
// treated as not installed.
bool haveFreeTds()
{
    return Connection::sqlServerOdbcDriver().startsWith(QLatin1Char('/'));
}

}  // namespace

void TestOdbc::sqlServerClosedPortFails()
{
    if (!haveFreeTds())
        QSKIP("the FreeTDS ODBC driver is not installed");
    Connection c;
    c.setConnectionString(sqlServerString(dbtest::closedPort()));
    QElapsedTimer t;
    t.start();
    const QString error = openError(c);
    QVERIFY2(!error.isEmpty(), "a closed port connected");
    QVERIFY(!c.isOpen());
    // Ten seconds is below the default login time-out of 15, so passing means the refusal itself
    // was reported, not the waiting limit.
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
}

void TestOdbc::sqlServerSilentPortGivesUpAfterLoginTimeout()
{
    if (!haveFreeTds())
        QSKIP("the FreeTDS ODBC driver is not installed");
    // Listening without ever accepting: the kernel completes the handshake, nobody answers.
    QTcpServer silent;
    // Port 0 lets the system choose a free one, read back through serverPort() below.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    Connection c;
    QCOMPARE(c.loginTimeout(), 15);
    c.setLoginTimeout(2);
    c.setConnectionString(sqlServerString(silent.serverPort()));
    QElapsedTimer t;
    t.start();
    const QString error = openError(c);
    const qint64 ms = t.elapsed();
    QVERIFY2(!error.isEmpty(), "a silent server connected");
    // At least 1.5 seconds shows that it really waited instead of being refused; under 8 shows
    // that the 2 second limit applied and not the default 15.
    QVERIFY2(ms >= 1500 && ms < 8000, qPrintable(QStringLiteral("%1 ms: %2").arg(ms).arg(error)));
}

QTEST_GUILESS_MAIN(TestOdbc)
#include "test_odbc.moc"
