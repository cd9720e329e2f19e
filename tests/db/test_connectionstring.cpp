// Taking OLE DB connection strings apart: path and password out of the Jet string, quoting
// as OLE DB does it, and clear errors for strings that cannot be read.
#include <connection.h>
#include <dberror.h>

#include <QtTest>

// Feeds texts to db::ConnectionString::parse and compares the result with tables of expected
// values. Accepted texts are checked through provider(), dataSource() and password(), malformed
// ones through the text of the db::Error that parse throws. The last test also goes the other way:
// quoteValue builds a text and parse must give the same values back. No connection is opened and
// the slots share no state, so they can run in any order.
class TestConnectionString : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void rejects_data();
    void rejects();
    void quotedValuesReadBack();
};

void TestConnectionString::parses_data()
{
    // A key that the text does not hold is expected as "", so the rows pin down absent keys as
    // well as present ones.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");

    QTest::newRow("the program's string")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/opt/lumora/DATA/db.mdb;Persist Security Info=False;"
           "Jet OLEDB:Database Password=Vq3#Lm8-Rt5!Kw2"
        << "Microsoft.Jet.OLEDB.4.0" << "/opt/lumora/DATA/db.mdb" << "Vq3#Lm8-Rt5!Kw2";
    QTest::newRow("keys in any case") << "PROVIDER=Microsoft.Jet.OLEDB.4.0;data source=a.mdb;JET OLEDB:DATABASE PASSWORD=x"
                                      << "Microsoft.Jet.OLEDB.4.0" << "a.mdb" << "x";
    QTest::newRow("double quotes keep ; and =") << "Data Source=a.mdb;Jet OLEDB:Database Password=\"a;b=c\""
                                                << "" << "a.mdb" << "a;b=c";
    QTest::newRow("single quotes, doubled quote inside") << "Jet OLEDB:Database Password='it''s'" << "" << "" << "it's";
    QTest::newRow("double quotes inside single") << "Jet OLEDB:Database Password='say \"hi\"'" << "" << "" << "say \"hi\"";
    QTest::newRow("doubled double quote") << "Jet OLEDB:Database Password=\"a\"\"b\"" << "" << "" << "a\"b";
    // The first = ends the key and later ones are data: after "Database Password" the value is
    // a=b, not a.
    QTest::newRow("unquoted = belongs to the value") << "Jet OLEDB:Database Password=a=b" << "" << "" << "a=b";
    QTest::newRow("blanks around keys and values") << "  Data Source = /x/db.mdb ; Provider = P ;" << "P" << "/x/db.mdb" << "";
    QTest::newRow("blanks inside quotes kept") << "Jet OLEDB:Database Password=\" pw \"" << "" << "" << " pw ";
    QTest::newRow("empty parts ignored") << ";;Provider=P;;Data Source=d;;" << "P" << "d" << "";
    QTest::newRow("empty password") << "Data Source=d;Jet OLEDB:Database Password=" << "" << "d" << "";
    QTest::newRow("last of a repeated key wins") << "Data Source=first;Data Source=second" << "" << "second" << "";
    QTest::newRow("Chinese path") << "Data Source=/数据/db.mdb" << "" << "/数据/db.mdb" << "";
}

void TestConnectionString::parses()
{
    QFETCH(QString, text);
    QFETCH(QString, provider);
    QFETCH(QString, path);
    QFETCH(QString, password);
    const db::ConnectionString cs = db::ConnectionString::parse(text);
    QCOMPARE(cs.provider(), provider);
    QCOMPARE(cs.dataSource(), path);
    QCOMPARE(cs.password(), password);
}

void TestConnectionString::rejects_data()
{
    QTest::addColumn<QString>("text");
    // The message column is a fragment that the error must contain, so the wording around it may
    // change without breaking the test.
    QTest::addColumn<QString>("message");
    QTest::newRow("unclosed quote") << "Data Source=d;Jet OLEDB:Database Password=\"abc" << "Unclosed quote";
    QTest::newRow("part without =") << "Provider=P;Data Source" << "has no '='";
    QTest::newRow("text after the closing quote") << "Jet OLEDB:Database Password=\"a\"b;Data Source=d"
                                                  << "after a quoted value";
    QTest::newRow("value without key") << "=x" << "without a key";
}

void TestConnectionString::rejects()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        db::ConnectionString::parse(text);
        // Reached when parse returns normally. The failure is not a db::Error, so the handler
        // below cannot swallow it.
        QFAIL("parse accepted a malformed string");
    } catch (const db::Error& e) {
        QVERIFY2(e.text().contains(message), qPrintable(e.text()));
    }
}

void TestConnectionString::quotedValuesReadBack()
{
    // Each value but the first would be misread or is an edge case if written bare: separators,
    // outer blanks, an opening quote, both quote kinds at once, and nothing at all.
    const QStringList values = {"plain", "a;b", "a=b", " lead", "trail ", "\"q", "'s", "both \" and '", ";=\"';", ""};
    for (const QString& v : values) {
        // The value stands once before another part and once at the end of the text, so a quote
        // closed wrongly spoils either the next key or the end.
        const QString text = QStringLiteral("Data Source=") + db::ConnectionString::quoteValue(v)
            + QStringLiteral(";Jet OLEDB:Database Password=") + db::ConnectionString::quoteValue(v);
        const db::ConnectionString cs = db::ConnectionString::parse(text);
        QCOMPARE(cs.dataSource(), v);
        QCOMPARE(cs.password(), v);
    }
}

QTEST_GUILESS_MAIN(TestConnectionString)
#include "test_connectionstring.moc"
