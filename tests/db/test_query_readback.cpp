// A posted new row shows what the table holds: every field of the row right after post()
// equals, value and type, what reading the table afresh gives, for each kind of column and
// value (on both backends). A new row is read back only where that can show something else,
// so each case here is one the table keeps as given or one it changes.
#include <colprops.h>
#include <connection.h>
#include <dberror.h>
#include <jet.h>
#include <query.h>
#include <testdb.h>

#include <QTemporaryDir>
#include <QtTest>

using dbtest::Backend;
// Backend travels as the value of a global QtTest data column, so it has to be known as a meta
// type, and the macro must stand outside any namespace.
Q_DECLARE_METATYPE(dbtest::Backend)

namespace {

// The same columns in both backends: AutoNumber, text, fixed-length text, memo, whole number,
// one with a default, yes/no, double, single, currency, date, decimal, then a whole number and a
// yes/no with defaults.
const char* const kSqliteKinds =
    "create table Kinds (Id INTEGER PRIMARY KEY AUTOINCREMENT, Txt VARCHAR(20), Fix CHAR(6), Memo TEXT, "
    "Num INTEGER, Def INTEGER DEFAULT 7, Flag BOOLEAN, Amount DOUBLE, Single FLOAT, Money CURRENCY, "
    "Stamp DATETIME, Dec DECIMAL(10,2), Zero INTEGER DEFAULT 0, Yes BOOLEAN DEFAULT 1)";

// Works below the connection layer in two passes: create the file with its columns, then reopen it
// and store the defaults. Column names and default values have to match kSqliteKinds, because both
// backends run the same data rows.
void makeJetKinds(const QString& path)
{
    using jet::Type;
    jet::ColumnSpec id{"Id", Type::Long};
    id.autoNumber = true;
    jet::ColumnSpec fix{"Fix", Type::Text, 6};
    fix.fixedLength = true;
    jet::ColumnSpec dec{"Dec", Type::Numeric};
    dec.precision = 10;
    dec.scale = 2;
    jet::Database::create(path.toStdString(), dbtest::testPassword().toStdString(),
                          {{"Kinds",
                            {id, {"Txt", Type::Text, 20}, fix, {"Memo", Type::Memo}, {"Num", Type::Long},
                             {"Def", Type::Long}, {"Flag", Type::Bool}, {"Amount", Type::Double},
                             {"Single", Type::Float}, {"Money", Type::Money}, {"Stamp", Type::DateTime}, dec,
                             {"Zero", Type::Long}, {"Yes", Type::Bool}},
                            {}}});
    // The defaults, in the table's catalog row as Access keeps them.
    jet::OpenOptions options;
    options.password = dbtest::testPassword().toStdString();
    auto db = jet::Database::open(path.toStdString(), options);
    jet::Table& cat = db->table("MSysObjects");
    const int cId = cat.def().columnIndex("Id"), cProp = cat.def().columnIndex("LvProp");
    // The catalog row for Kinds is the one whose Id equals the page number of the table's
    // definition.
    const jet::RowId row = cat.lookup(cId, jet::Value::integer(db->table("Kinds").def().tdefPage)).at(0);
    std::vector<jet::Value> v;
    // The whole row is read first and one value replaced, so update() writes the other catalog
    // columns back as they were.
    cat.read(row, v);
    // Only the three columns that have a default get an entry. The values are given as text, so
    // Yes says True here where the SQLite table says 1.
    v[size_t(cProp)] = jet::Value::binary(jet::encodePropertyBlob({{"Def", {jet::textProperty("DefaultValue", "7")}},
                                                                      {"Zero", {jet::textProperty("DefaultValue", "0")}},
                                                                      {"Yes", {jet::textProperty("DefaultValue", "True")}}}));
    cat.update(row, v);
}

// An invalid QVariant has no type name, hence the fallback. A null and an empty string both print
// as QString(), so a failure that differs only in that shows the same text twice.
QString describe(const QVariant& v)
{
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(v.typeName() ? v.typeName() : "invalid"), v.toString());
}

}  // namespace

// QtTest calls init() and cleanup() around every data row, so each case gets its own new file and
// connection and starts with an empty Kinds table.
class TestQueryReadBack : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void postedRowShowsWhatTheTableHolds_data();
    void postedRowShowsWhatTheTableHolds();

private:
    // Declared before conn_, so it is destroyed after it: the connection is gone before the
    // directory and its files are removed.
    QTemporaryDir dir_;
    int files_ = 0;
    std::unique_ptr<db::Connection> conn_;
};

// Rows added here are global data: the whole test function, with all its own rows, runs once for
// each backend.
void TestQueryReadBack::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("jet") << Backend::Jet;
}

void TestQueryReadBack::init()
{
    QFETCH_GLOBAL(Backend, backend);
    // The counter rises before use, giving kinds1.db, kinds2.db and so on, so no case meets rows
    // left by an earlier one.
    const QString path = dir_.filePath(QStringLiteral("kinds%1.db").arg(++files_));
    QString text;
    if (backend == Backend::Jet) {
        makeJetKinds(path);
        // Both values go into one arg() call, so a percent sign followed by a digit in the path is
        // not taken for a placeholder.
        text = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;Jet OLEDB:Database Password=%2")
                   .arg(db::ConnectionString::quoteValue(path), db::ConnectionString::quoteValue(dbtest::testPassword()));
    } else {
        text = QStringLiteral("Provider=SQLite;Data Source=") + db::ConnectionString::quoteValue(path);
    }
    conn_ = std::make_unique<db::Connection>();
    conn_->setConnectionString(text);
    conn_->open();
    // The Jet file already has its table from makeJetKinds(); the SQLite one is created through
    // the open connection.
    if (backend == Backend::Sqlite)
        conn_->execute(QString::fromLatin1(kSqliteKinds));
}

void TestQueryReadBack::cleanup()
{
    conn_.reset();
}

// Where the case is about a column left unset, the assigned column is a different one: "default,
// null" sets only Txt, and Def is selected to see the table's 7 appear.
void TestQueryReadBack::postedRowShowsWhatTheTableHolds_data()
{
    QTest::addColumn<QString>("fields");  // the select list
    QTest::addColumn<QString>("column");  // "" assigns nothing
    // Kept as QVariant so the type given to setValue() is part of the case: qint64(-5), 5 and 5.0
    // all go to Num.
    QTest::addColumn<QVariant>("value");
    const QString txt = QStringLiteral("Txt");
    const QString num = QStringLiteral("Num");
    QTest::newRow("nothing assigned") << QStringLiteral("*") << QString() << QVariant();
    QTest::newRow("text") << txt << txt << QVariant(QStringLiteral("会员 Émile"));
    QTest::newRow("text, trailing spaces") << txt << txt << QVariant(QStringLiteral("ab  "));
    QTest::newRow("text, empty") << txt << txt << QVariant(QStringLiteral(""));
    QTest::newRow("text, a number") << txt << txt << QVariant(QStringLiteral("42"));
    QTest::newRow("text, leading zero") << txt << txt << QVariant(QStringLiteral("0042"));
    // The middle character takes two UTF-16 units, so this QString has length 4, not 3.
    QTest::newRow("text, outside the BMP") << txt << txt << QVariant(QStringLiteral("a\U0001F600b"));
    // Half of a surrogate pair has no valid UTF-8 form, so it may not come back as given.
    QTest::newRow("text, lone surrogate") << txt << txt << QVariant(QString(QChar(0xD800)));
    // A null QString equals an empty one under ==, so this case and "text, empty" rely on the
    // separate null check in the test.
    QTest::newRow("text, null string") << txt << txt << QVariant(QString());
    QTest::newRow("text, as another name") << QStringLiteral("Txt as Name") << QStringLiteral("Name") << QVariant(QStringLiteral("x"));
    // Loud is computed from Txt, so the posted row can show "x!" only if the expression has been
    // evaluated for it.
    QTest::newRow("text, with an expression") << QStringLiteral("Txt, Txt || '!' as Loud") << txt << QVariant(QStringLiteral("x"));
    // Two characters in a column of six, so padding would show.
    QTest::newRow("fixed-length text") << QStringLiteral("Fix") << QStringLiteral("Fix") << QVariant(QStringLiteral("ab"));
    QTest::newRow("memo") << QStringLiteral("Memo") << QStringLiteral("Memo") << QVariant(QString(300, QLatin1Char('m')));
    QTest::newRow("number as text") << num << num << QVariant(QStringLiteral(" 12"));
    QTest::newRow("number, qint64") << num << num << QVariant(qint64(-5));
    QTest::newRow("number, int") << num << num << QVariant(5);
    QTest::newRow("number, double") << num << num << QVariant(5.0);
    QTest::newRow("number, null") << QStringLiteral("Txt, Num") << txt << QVariant(QStringLiteral("x"));
    QTest::newRow("default, given") << QStringLiteral("Def") << QStringLiteral("Def") << QVariant(qint64(3));
    QTest::newRow("default, null") << QStringLiteral("Txt, Def") << txt << QVariant(QStringLiteral("x"));
    QTest::newRow("default 0, null") << QStringLiteral("Txt, Zero") << txt << QVariant(QStringLiteral("x"));
    QTest::newRow("yes/no default, null") << QStringLiteral("Txt, Yes") << txt << QVariant(QStringLiteral("x"));
    QTest::newRow("autonumber, null") << QStringLiteral("Id, Txt") << txt << QVariant(QStringLiteral("x"));
    QTest::newRow("yes/no") << QStringLiteral("Flag") << QStringLiteral("Flag") << QVariant(true);
    QTest::newRow("yes/no, null") << QStringLiteral("Txt, Flag") << txt << QVariant(QStringLiteral("x"));
    QTest::newRow("double") << QStringLiteral("Amount") << QStringLiteral("Amount") << QVariant(QStringLiteral("0.1"));
    // 0.1 has no exact binary form, and at single precision it becomes about 0.10000000149, which
    // differs from the double assigned.
    QTest::newRow("single") << QStringLiteral("Single") << QStringLiteral("Single") << QVariant(0.1);
    // Five decimals, one more than a Jet currency value keeps.
    QTest::newRow("currency") << QStringLiteral("Money") << QStringLiteral("Money") << QVariant(1.23456);
    QTest::newRow("date") << QStringLiteral("Stamp") << QStringLiteral("Stamp") << QVariant(QStringLiteral("2024-02-29 13:14:15.678"));
    QTest::newRow("decimal") << QStringLiteral("Dec") << QStringLiteral("Dec") << QVariant(QStringLiteral("1.50"));
}

void TestQueryReadBack::postedRowShowsWhatTheTableHolds()
{
    QFETCH(QString, fields);
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    db::Query q(conn_.get(), QStringLiteral("select %1 from Kinds").arg(fields));
    q.open();
    // Two rows each: the second is posted where the first one's rules are already known.
    for (int n = 0; n < 2; ++n) {
        q.append();
        if (!column.isEmpty())
            q.field(column).setValue(value);
        // A refused value leaves nothing to compare, so the case is skipped, which also leaves the
        // function at once.
        try {
            q.post();
        } catch (const db::Error& e) {
            QSKIP(qPrintable(QStringLiteral("this backend refuses the value: ") + e.text()));
        }
    }
    QVariantList shown[2];
    // After the second post the current row is the second new one and the first lies just before
    // it. Both marks are used again after the reopen.
    const db::Bookmark marks[2] = {q.bookmarkAt(q.currentRow() - 1), q.bookmark()};
    // The values are copied out before close(), as this is the last moment the fields still show
    // the state left by post().
    for (int n = 0; n < 2; ++n) {
        q.gotoBookmark(marks[n]);
        for (int i = 0; i < q.fieldCount(); ++i)
            shown[n] << q.field(i).asVariant();
    }
    // Reopening runs the select again, so the values below come from the table and not from the
    // posted rows.
    q.close();
    q.open();
    for (int n = 0; n < 2; ++n) {
        q.gotoBookmark(marks[n]);
        for (int i = 0; i < q.fieldCount(); ++i) {
            const QVariant read = q.field(i).asVariant();
            const QVariant& posted = shown[n].at(i);
            // QVariant::isNull() does not report a null QString held inside in Qt 6, so the string
            // itself is asked.
            const bool nullText = posted.typeId() == QMetaType::QString && posted.toString().isNull();
            // Type is compared apart from value because QVariant equality converts between
            // numbers: 5 and 5.0 are equal to it. Likewise the null test separates a null string
            // from "".
            QVERIFY2(posted.typeId() == read.typeId() && posted == read
                         && nullText == (read.typeId() == QMetaType::QString && read.toString().isNull()),
                     qPrintable(QStringLiteral("row %1, %2: shown %3, read %4")
                                    .arg(n)
                                    .arg(q.fieldNames().at(i), describe(posted), describe(read))));
        }
    }
}

QTEST_GUILESS_MAIN(TestQueryReadBack)
#include "test_query_readback.moc"
