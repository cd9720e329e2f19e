// Statements in the Access form the windows write, as a PostgreSQL server reads them, and
// the ODBC text that reaches such a server.
#include <dialect.h>

#include <QtTest>

// Checks two string builders without a server or connection. A data table pairs statements with
// the text expected for PostgreSQL, a second test holds the other dialects to returning their
// input untouched, and the last one inspects an ODBC text built from its parts.
class TestDialect : public QObject {
    Q_OBJECT
private slots:
    void postgresStatements_data();
    void postgresStatements();
    void otherDialectsUnchanged();
    void odbcTextQuotesItsValues();
};

void TestDialect::postgresStatements_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("postgres");
    QTest::newRow("server clock") << "select GetDate() as ServerDateTime" << "select localtimestamp as ServerDateTime";
    QTest::newRow("any case, blanks") << "select getdate ( ) , GETDATE()" << "select localtimestamp , localtimestamp";
    // All three quoting styles shield their content, so the same name stays put as a literal, a
    // quoted name and a bracketed name.
    QTest::newRow("inside quotes") << "select 'GetDate()', \"GetDate()\", [GetDate()]"
                                   << "select 'GetDate()', \"GetDate()\", [GetDate()]";
    // The doubled quote keeps the literal open, so the first GetDate() is still text and only the
    // second becomes localtimestamp.
    QTest::newRow("doubled quote") << "select 'it''s GetDate()', GetDate()" << "select 'it''s GetDate()', localtimestamp";
    // A longer name on either side or an argument between the parentheses is enough to leave the
    // call alone.
    QTest::newRow("other names") << "select MyGetDate(), GetDate_x(), GetDate(1)" << "select MyGetDate(), GetDate_x(), GetDate(1)";
    QTest::newRow("the member list") << "select * from Teltb where :qy in(-1, AreaId)"
                                     << "select * from Teltb where :qy in(-1, AreaId)";
}

void TestDialect::postgresStatements()
{
    QFETCH(QString, access);
    QFETCH(QString, postgres);
    QCOMPARE(db::sqlFor(db::Dialect::PostgreSQL, access), postgres);
}

void TestDialect::otherDialectsUnchanged()
{
    const QString sql = QStringLiteral("select GetDate() as ServerDateTime");
    QCOMPARE(db::sqlFor(db::Dialect::Access, sql), sql);
    QCOMPARE(db::sqlFor(db::Dialect::OtherOdbc, sql), sql);  // SQL Server has GetDate()
}

void TestDialect::odbcTextQuotesItsValues()
{
    const QString text = db::postgresOdbcText({QStringLiteral("db.example"), 6543, QStringLiteral("会员库"),
                                               QStringLiteral("op"), QStringLiteral("p;w}=")});
    // The password p;w}= is wrapped in braces with its closing brace doubled; bare, its semicolon
    // would end the PWD value early.
    QVERIFY2(text.contains(QStringLiteral(";Server=db.example;Port=6543;Database=会员库;UID=op;PWD={p;w}}=};")),
             qPrintable(text));
    QVERIFY(text.endsWith(QLatin1String(";BoolsAsChar=0;UseDeclareFetch=1;Fetch=500")));
}

QTEST_GUILESS_MAIN(TestDialect)
#include "test_dialect.moc"
