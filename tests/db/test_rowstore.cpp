// The packed row store behind db::Query: every kind of value reads back as it went in (type,
// null or empty, every character), rows of any length, across blocks, replaced, removed,
// held unseen while a batch is read; and SQLite's text read straight into it matches the
// value the statement itself gives.
#include <rowstore.h>
#include <sqlstatement.h>

#include <QtTest>
#include <sqlite3.h>

using db::detail::RowStore;

namespace {

// Same type, same value, same nullness of a text or byte array.
bool same(const QVariant& a, const QVariant& b)
{
    // The type is compared first because QVariant's == converts between number types: int(-7)
    // equals qint64(-7), and a store that widened the int would pass unnoticed.
    if (a.typeId() != b.typeId() || a != b)
        return false;
    // QString() == "" is true in Qt, so == alone would accept an empty text where a null one went
    // in.
    if (a.typeId() == QMetaType::QString)
        return a.toString().isNull() == b.toString().isNull();
    if (a.typeId() == QMetaType::QByteArray)
        return a.toByteArray().isNull() == b.toByteArray().isNull();
    // Two invalid variants also end here as equal: same type id, and == holds for them.
    return true;
}

// The words for a failed check. An invalid variant has no type name, so "invalid" stands in; the
// (null) mark is what tells a null text from an empty one, as both print as ''.
QString describe(const QVariant& v)
{
    return QStringLiteral("%1 '%2'%3").arg(QString::fromLatin1(v.typeName() ? v.typeName() : "invalid"),
                                          v.toString(), v.toString().isNull() ? QStringLiteral(" (null)") : QString());
}

}  // namespace

class TestRowStore : public QObject {
    Q_OBJECT
private slots:
    void valuesReadBackExactly_data();
    void valuesReadBackExactly();
    void rowsOfEveryLength();
    void replaceRemoveAndFind();
    void removalsAtEitherEnd();
    void waitingRowsAreUnseen();
    void sqliteTextMatchesStatementValue();
};

// One value per row of the table; valuesReadBackExactly runs once for each.
void TestRowStore::valuesReadBackExactly_data()
{
    QTest::addColumn<QVariant>("value");
    const QChar lone[] = {QChar(u'a'), QChar(0xd800), QChar(u'b')};  // an unpaired surrogate
    QTest::newRow("no value") << QVariant();
    QTest::newRow("null text") << QVariant(QString());
    QTest::newRow("empty text") << QVariant(QString::fromLatin1(""));
    QTest::newRow("digits") << QVariant(QStringLiteral("13900012345"));
    // Every character here fits in one byte, U+00FF being the highest that does; the Chinese texts
    // do not.
    QTest::newRow("latin-1") << QVariant(QStringLiteral("caf\u00e9 \u00ff"));
    QTest::newRow("chinese") << QVariant(QStringLiteral("会员12345"));
    // UTF-8 has no form for an unpaired surrogate, so a store that went through it would give back
    // a replacement character.
    QTest::newRow("lone surrogate") << QVariant(QString(lone, 3));
    QTest::newRow("long text") << QVariant(QString(5000, QChar(u'测')));
    QTest::newRow("zero") << QVariant(qint64(0));
    QTest::newRow("largest") << QVariant(std::numeric_limits<qint64>::max());
    QTest::newRow("smallest") << QVariant(std::numeric_limits<qint64>::min());
    QTest::newRow("negative") << QVariant(qint64(-300));
    // Must come back as int, not qint64, since same() compares types.
    QTest::newRow("int") << QVariant(int(-7));
    QTest::newRow("double") << QVariant(-1.25e300);
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("false") << QVariant(false);
    QTest::newRow("null bytes") << QVariant(QByteArray());
    QTest::newRow("empty bytes") << QVariant(QByteArray(""));
    // The length is given because the bytes begin with a zero, where a plain literal would end.
    QTest::newRow("bytes") << QVariant(QByteArray("\0\x01\xff", 3));
    QTest::newRow("date and time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58)));
    QTest::newRow("date") << QVariant(QDate(1899, 12, 30));
}

void TestRowStore::valuesReadBackExactly()
{
    QFETCH(QVariant, value);
    RowStore store;
    // Alone, and between neighbours that must still be found past it.
    store.append(1, 0, {value});
    // A wrongly measured length of the middle value would show in the 42 read after it.
    store.append(2, 1, {QStringLiteral("前"), value, qint64(42)});
    QVERIFY2(same(store.value(0, 0), value), qPrintable(describe(store.value(0, 0))));
    QVERIFY2(same(store.value(1, 1), value), qPrintable(describe(store.value(1, 1))));
    QVERIFY(same(store.value(1, 2), qint64(42)));
    // values() unpacks the whole row in one go and must agree with value(), which picks out one
    // column.
    const QVariantList row = store.values(1);
    QCOMPARE(row.size(), 3);
    QVERIFY(same(row.at(1), value));
    // A column that is not there gives an invalid variant, the same answer as a stored "no value".
    QVERIFY(!store.value(0, 1).isValid());  // past the row's end
}

// Reading starts only after the last append, so a row that later appends moved or overwrote is
// noticed. The long rows are 0, 997, 1994 and so on to 19940, so the very first row is already
// one.
void TestRowStore::rowsOfEveryLength()
{
    RowStore store;
    const int rows = 20000;
    for (int i = 0; i < rows; ++i) {
        // Now and then a row longer than a block, which gets a block of its own.
        const QString text = i % 997 == 0 ? QString(100000 + i, QChar(u'长')) : QStringLiteral("M%1").arg(i);
        store.append(i * 3, i, {text, qint64(i)});
    }
    QCOMPARE(store.size(), rows);
    for (int i = 0; i < rows; ++i) {
        const QString text = i % 997 == 0 ? QString(100000 + i, QChar(u'长')) : QStringLiteral("M%1").arg(i);
        QCOMPARE(store.value(i, 0).toString(), text);
        QCOMPARE(store.value(i, 1).toLongLong(), qint64(i));
        // Three times the position, so that a row id mixed up with a position shows: row 5 must
        // give 15.
        QCOMPARE(store.rowid(i), qint64(i * 3));
    }
}

void TestRowStore::replaceRemoveAndFind()
{
    RowStore store;
    // Row ids 100 to 104 with sequence numbers 0, 2, 4, 6, 8; the gaps leave numbers to search for
    // in vain.
    for (int i = 0; i < 5; ++i)
        store.append(100 + i, i * 2, {QStringLiteral("r%1").arg(i), qint64(i)});
    store.setValues(1, {QStringLiteral("新的值"), QVariant()});
    store.setRowId(1, 7);
    // Takes out "r3" with sequence number 6; "r4" moves from position 4 to 3 and keeps its number
    // 8.
    store.erase(3);
    QCOMPARE(store.size(), 4);
    QCOMPARE(store.values(1), (QVariantList{QStringLiteral("新的值"), QVariant()}));
    QCOMPARE(store.rowid(1), qint64(7));
    QCOMPARE(store.value(3, 0).toString(), QStringLiteral("r4"));
    QCOMPARE(store.positionOfSeq(8), 3);
    QCOMPARE(store.positionOfSeq(6), -1);  // removed
    // 3 lies between the present 2 and 4; the search must not settle for a neighbour.
    QCOMPARE(store.positionOfSeq(3), -1);  // never there
    store.clear();
    QVERIFY(store.empty());
    store.append(1, 0, {QStringLiteral("again")});
    QCOMPARE(store.value(0, 0).toString(), QStringLiteral("again"));
}

// Rows removed from the front (as a delete of a selection in record order does), from the
// back and from the middle, past the point where the room in front is given back; then rows
// read later. Every row is still found at its place, by position and by seq.
void TestRowStore::removalsAtEitherEnd()
{
    RowStore store;
    std::vector<int> expected;  // the rows left, by their number
    for (int i = 0; i < 4000; ++i) {
        store.append(1000 + i, i, {QStringLiteral("r%1").arg(i)});
        expected.push_back(i);
    }
    const auto eraseAt = [&](int row) {
        store.erase(row);
        expected.erase(expected.begin() + row);
    };
    for (int i = 0; i < 2500; ++i) {
        eraseAt(0);
        if (i % 100 == 0) {
            eraseAt(int(expected.size()) - 1);
            eraseAt(int(expected.size()) / 3);
        }
    }
    for (int i = 4000; i < 4010; ++i) {
        store.add(QStringLiteral("r%1").arg(i));
        store.appendBuilt(1000 + i, i);
        expected.push_back(i);
    }
    QCOMPARE(store.waiting(), 10);
    store.showWaiting();
    QCOMPARE(store.size(), int(expected.size()));
    for (int row = 0; row < store.size(); ++row) {
        const int i = expected[size_t(row)];
        QCOMPARE(store.value(row, 0).toString(), QStringLiteral("r%1").arg(i));
        QCOMPARE(store.rowid(row), qint64(1000 + i));
        QCOMPARE(store.positionOfSeq(i), row);
    }
    QCOMPARE(store.positionOfSeq(0), -1);
}

// A row is built value by value, closed by appendBuilt() and then waits: size() and
// positionOfSeq() pass over it until showWaiting(), and dropWaiting() discards it.
void TestRowStore::waitingRowsAreUnseen()
{
    RowStore store;
    store.append(1, 0, {qint64(1)});
    for (int i = 1; i <= 3; ++i) {
        store.add(qint64(i));
        store.appendBuilt(i + 1, i);
    }
    QCOMPARE(store.size(), 1);
    QCOMPARE(store.waiting(), 3);
    QCOMPARE(store.positionOfSeq(2), -1);
    store.dropWaiting();
    QCOMPARE(store.waiting(), 0);
    store.addText(QStringLiteral("shown"));
    store.appendBuilt(9, 9);
    store.showWaiting();
    QCOMPARE(store.size(), 2);
    // Position 1, right behind the row shown first: the three dropped rows left no gap.
    QCOMPARE(store.positionOfSeq(9), 1);
    QCOMPARE(store.value(1, 0).toString(), QStringLiteral("shown"));
}

// Takes each column by two ways, addValue() straight into the store and value() as a variant, and
// wants the same type, value and nullness from both.
void TestRowStore::sqliteTextMatchesStatementValue()
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    {
        // The empty text, the empty blob and null are the close cases: SQLite gives a null pointer
        // for a blob of no length as well as for null.
        db::detail::Statement st(db, QStringLiteral(
            "select '', 'ascii', 'café', '会员', null, 12, 1.5, x'00ff', x'', cast('' as text)"));
        QVERIFY(st.step());
        RowStore store;
        // The columns go in from left to right and together make one row, which appendBuilt()
        // closes.
        for (int i = 0; i < st.columnCount(); ++i)
            st.addValue(i, store);
        store.appendBuilt(0, 0);
        store.showWaiting();
        for (int i = 0; i < st.columnCount(); ++i)
            QVERIFY2(same(store.value(0, i), st.value(i)),
                     qPrintable(QStringLiteral("column %1: %2 against %3").arg(i).arg(describe(store.value(0, i)), describe(st.value(i)))));
    }
    // Comes after the block, which ends the statement's life: sqlite3_close refuses while a
    // statement is not finalized.
    sqlite3_close(db);
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRowStore)
#include "test_rowstore.moc"
