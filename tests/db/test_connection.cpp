// Opening connections: failures carry the engine's own message; providers we do not reach
// yet say so.
#include <connection.h>
#include <dberror.h>
#include <jet.h>
#include <query.h>
#include <testdb.h>

#include <QtTest>

namespace {

QString jetString(const QString& path, const QString& password)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + db::ConnectionString::quoteValue(path)
        + QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=")
        + db::ConnectionString::quoteValue(password);
}

// What the connection says when it cannot open; "" when it opened.
QString openError(const QString& connectionString)
{
    db::Connection c;
    c.setLoginPrompt(false);
    c.setConnectionString(connectionString);
    try {
        c.open();
    } catch (const db::Error& e) {
        if (c.isOpen())
            return QStringLiteral("open after an error");
        return e.text();
    }
    return c.isOpen() ? QString() : QStringLiteral("neither open nor an error");
}

// What the engine itself says for the same file and password; "" when it opens.
QString engineError(const QString& path, const QString& password)
{
    jet::OpenOptions options;
    options.password = password.toStdString();
    try {
        jet::Database::open(path.toStdString(), options);
    } catch (const jet::Error& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void providersNotReached_data();
    void providersNotReached();
    void missingFileCarriesEngineText();
    void wrongPasswordCarriesEngineText();
    void notAnAccessFileCarriesEngineText();
    void opensEngineFileWithQuotedPassword();
    void modeReadOpensReadOnly_data();
    void modeReadOpensReadOnly();
    void groupedSyncKeepsWhatWasWritten_data();
    void groupedSyncKeepsWhatWasWritten();
    void keptStatementsLentAndReturned();
};

void TestConnection::providersNotReached_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("ODBC, unknown data source") << "Provider=MSDASQL;DSN=lumora_no_such_dsn"
                                               << "Data source name not found";
    QTest::newRow("unknown provider") << "Provider=Foo.Bar;Data Source=x" << "Provider not supported: Foo.Bar";
    QTest::newRow("no provider") << "Data Source=x" << "names no Provider";
    QTest::newRow("no data source") << "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=x"
                                    << "names no Data Source";
    QTest::newRow("malformed string") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"x" << "Unclosed quote";
}

void TestConnection::providersNotReached()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const QString error = openError(text);
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestConnection::missingFileCarriesEngineText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DATA/db.mdb"));
    const QString expected = engineError(path, QStringLiteral("pw"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(openError(jetString(path, QStringLiteral("pw"))), expected);
}

void TestConnection::wrongPasswordCarriesEngineText()
{
    QTemporaryDir dir;
    const QString path = dbtest::copyFixture(QStringLiteral("jet4-password-is-password.mdb"), dir);
    if (path.isEmpty())
        QSKIP("JET_FIXTURES not available");
    const QString expected = engineError(path, QStringLiteral("wrong"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(openError(jetString(path, QStringLiteral("wrong"))), expected);
    if (!engineError(path, QStringLiteral("password")).isEmpty())
        QSKIP("the engine cannot open this file yet");
    QCOMPARE(openError(jetString(path, QStringLiteral("password"))), QString());
}

void TestConnection::notAnAccessFileCarriesEngineText()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    const QString expected = engineError(path, QString());
    QVERIFY(!expected.isEmpty());
    QCOMPARE(openError(jetString(path, QString())), expected);
}

void TestConnection::opensEngineFileWithQuotedPassword()
{
    QString whyNot;
    auto db = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!db)
        QSKIP(qPrintable(whyNot));
    // The test password holds ';', '=' and '"': it only opens if quoting round-trips.
    QCOMPARE(openError(db->connectionString()), QString());
    QVERIFY(!openError(jetString(db->path(), QStringLiteral("Lm8"))).isEmpty());
    auto conn = db->connect();
    QVERIFY(conn->isOpen());
    db::Query q(conn.get(), QStringLiteral("select * from usertb"));  // names ignore case
    q.open();
    QCOMPARE(q.recordCount(), 0);
    QVERIFY(q.eof());
    conn->close();
    QVERIFY(!conn->isOpen());
}

// ADO's Mode: reading alone opens the file read-only (a write is refused, and no lock file
// is made beside it); anything that asks to write, or no Mode, opens it for writing.
void TestConnection::modeReadOpensReadOnly_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("no Mode") << "" << false;
    QTest::newRow("Read") << ";Mode=Read" << true;
    QTest::newRow("read, any case, with share words") << ";Mode= read | Share Deny None" << true;
    QTest::newRow("ReadWrite") << ";Mode=ReadWrite" << false;
    QTest::newRow("Read|Write") << ";Mode=Read|Write" << false;
    QTest::newRow("share words only") << ";Mode=Share Deny None" << false;
}

void TestConnection::modeReadOpensReadOnly()
{
    QFETCH(QString, mode);
    QFETCH(bool, readOnly);
    QString whyNot;
    auto db = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!db)
        QSKIP(qPrintable(whyNot));
    const QString lock = db->path() + QStringLiteral("-lock");
    QFile::remove(lock);
    db::Connection c;
    c.setConnectionString(db->connectionString() + mode);
    c.open();
    QCOMPARE(c.execute(QStringLiteral("select count(*) from Teltb")).rows.size(), size_t(1));
    QCOMPARE(QFile::exists(lock), !readOnly);
    bool refused = false;
    try {
        c.execute(QStringLiteral("insert into Teltb (mNo) values ('x')"));
    } catch (const db::Error&) {
        refused = true;
    }
    QCOMPARE(refused, readOnly);
}

// A loop of inserts under GroupedSync that ends by a refused row, by the connection closing
// inside it, or normally: every row written before is in the file for another connection.
void TestConnection::groupedSyncKeepsWhatWasWritten_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("finish") << "finish";
    QTest::newRow("refused row") << "refused";
    QTest::newRow("connection closed") << "close";
}

void TestConnection::groupedSyncKeepsWhatWasWritten()
{
    QFETCH(QString, end);
    QString whyNot;
    auto db = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!db)
        QSKIP(qPrintable(whyNot));
    auto conn = db->connect();
    const QString insert = QStringLiteral("insert into Teltb (mNo, mName) values (:no, :name)");
    try {
        db::GroupedSync grouped(*conn);
        for (int i = 0; i < 3; ++i)
            conn->execute(insert, {{QStringLiteral("no"), QStringLiteral("M%1").arg(i)}, {QStringLiteral("name"), "x"}});
        if (end == QLatin1String("close"))
            conn->close();
        if (end == QLatin1String("refused"))  // longer than the column holds
            conn->execute(insert, {{QStringLiteral("no"), QString(60, 'x')}, {QStringLiteral("name"), "x"}});
        if (end == QLatin1String("finish"))
            grouped.finish();
    } catch (const db::Error&) {
        QCOMPARE(end, QStringLiteral("refused"));
    }
    auto other = db->connect();
    QCOMPARE(other->execute(QStringLiteral("select count(*) from Teltb")).rows.at(0).at(0).toInt(), 3);
}

// A prepared statement is lent to one reader at a time: a second reader of the same text
// prepares its own, both read the whole result, and a reader still holding its statement
// when the connection closes finishes it alone afterwards.
void TestConnection::keptStatementsLentAndReturned()
{
    QString whyNot;
    auto db = dbtest::TestDb::make(dbtest::Backend::Jet, &whyNot);
    if (!db)
        QSKIP(qPrintable(whyNot));
    auto conn = db->connect();
    {
        db::GroupedSync grouped(*conn);
        for (int i = 0; i < 3000; ++i)
            conn->execute(QStringLiteral("insert into Teltb (mNo, mName) values (:no, 'x')"), {{QStringLiteral("no"), QStringLiteral("M%1").arg(i)}});
        grouped.finish();
    }
    const QString sql = QStringLiteral("select * from Teltb");
    for (int round = 0; round < 2; ++round) {  // the second round gets the statements back
        db::Query first(conn.get(), sql), second(conn.get(), sql);
        first.open();
        second.open();
        QVERIFY(!first.isComplete());  // still reading with its statement
        first.fetchAll();
        second.fetchAll();
        QCOMPARE(first.recordCount(), 3000);
        QCOMPARE(second.recordCount(), 3000);
    }
    auto reader = std::make_unique<db::Query>(conn.get(), sql);
    reader->open();
    QVERIFY(!reader->isComplete());
    conn->close();
    reader.reset();
    conn = db->connect();
    QCOMPARE(conn->execute(QStringLiteral("select count(*) from Teltb")).rows.at(0).at(0).toInt(), 3000);
}

QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
