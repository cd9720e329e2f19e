// CREATE TABLE through the connection: on an Access file the engine makes the table (SQLite's
// virtual tables cannot), so one statement text serves the file and other databases alike.
#include <connection.h>
#include <dberror.h>
#include <testdb.h>

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using dbtest::Backend;

namespace {

const QString kCreate = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS Notes (Id INTEGER PRIMARY KEY, Title VARCHAR(20), Body TEXT, At DATETIME, "
    "Done BOOLEAN, Weight DOUBLE)");

}  // namespace

class TestCreateTable : public QObject {
    Q_OBJECT
private slots:
    void createsUsableTable_data()
    {
        QTest::addColumn<int>("backend");
        QTest::newRow("access") << int(Backend::Jet);
        QTest::newRow("sqlite") << int(Backend::Sqlite);
    }

    // Made once, written and read through SQL, seen by a connection opened afterwards; a second
    // IF NOT EXISTS leaves it and its rows alone; without it, a second create is refused.
    void createsUsableTable()
    {
        QFETCH(int, backend);
        QString whyNot;
        auto db = dbtest::TestDb::make(Backend(backend), &whyNot);
        if (!db)
            QSKIP(qPrintable(whyNot));
        auto c = db->connect();
        c->execute(kCreate);
        c->execute("insert into Notes (Id, Title, Body, At, Done, Weight) values (1, '标题', :body, '2027-01-04 "
                   "08:00:00', 1, 2.5)",
                   {{"body", QString(300, QChar(u'长'))}});
        c->execute(kCreate);
        QVERIFY_THROWS_EXCEPTION(db::Error, c->execute("insert into Notes (Id) values (1)"));  // the key holds
        QVERIFY_THROWS_EXCEPTION(db::Error, c->execute(QString(kCreate).remove("IF NOT EXISTS ")));

        auto other = db->connect();
        const db::ResultSet rs = other->execute("select Title, Body, At, Done, Weight from Notes");
        QCOMPARE(rs.rows.size(), size_t(1));
        QCOMPARE(rs.value(0, "Title").toString(), QStringLiteral("标题"));
        QCOMPARE(rs.value(0, "Body").toString().size(), 300);
        QCOMPARE(rs.value(0, "At").toDateTime(), QDateTime(QDate(2027, 1, 4), QTime(8, 0)));
        QCOMPARE(rs.value(0, "Done").toInt(), 1);
        QCOMPARE(rs.value(0, "Weight").toDouble(), 2.5);

        if (backend == int(Backend::Jet) && !QStandardPaths::findExecutable("mdb-export").isEmpty()) {
            other.reset();
            c.reset();
            QProcess p;
            p.start("mdb-export", {db->path(), "Notes"});
            QVERIFY(p.waitForFinished());
            QVERIFY2(QString::fromUtf8(p.readAllStandardOutput()).contains("标题"),
                     "mdb-export does not read the table");
        }
    }

    void refusedStatements_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("unknown type") << "CREATE TABLE T (A MONEYBAG)";
        QTest::newRow("no column list") << "CREATE TABLE T";
        QTest::newRow("unread constraint") << "CREATE TABLE T (A INTEGER REFERENCES X)";
    }

    void refusedStatements()
    {
        QFETCH(QString, sql);
        QString whyNot;
        auto db = dbtest::TestDb::make(Backend::Jet, &whyNot);
        if (!db)
            QSKIP(qPrintable(whyNot));
        auto c = db->connect();
        QVERIFY_THROWS_EXCEPTION(db::Error, c->execute(sql));
        QVERIFY_THROWS_EXCEPTION(db::Error, c->execute("select * from T"));  // nothing was made
    }
};

QTEST_GUILESS_MAIN(TestCreateTable)
#include "test_createtable.moc"
