// Query objects over both backends (the engine's Access file through SQLite's virtual tables,
// and a plain SQLite file): parameters, navigation, field access, editing read back through a
// second connection, bookmarks.
#include <dberror.h>
#include <query.h>
#include <testdb.h>

#include <QtTest>

using dbtest::Backend;
// Runs the same db::Query tests over each backend listed in initTestCase_data. Before every test
// and data row, init() makes a new database and connection, seeds two areas and the members M001
// to M005, and keeps the area ids in east_ and west_. Most tests then open a query, move or edit
// through it, and read the table through a second connection, so they see what was stored and not
// what the query holds in memory. Expected positions and counts rest on those seeded rows, so a
// change to the seed reaches nearly all the tests.
Q_DECLARE_METATYPE(dbtest::Backend)

namespace {

// With :qy = -1 the first item of the list matches and every member is returned, including M004,
// whose AreaId is NULL. With another value the members of that area are returned.
const QString kMembers = QStringLiteral("select * from Teltb where :qy in(-1, AreaId)");

// Every mNo of the query, walking it the way callers do.
QStringList memberNumbers(db::Query& q)
{
    QStringList out;
    // Leaves the query at end of data, which parametersFilterMembers checks afterwards. An empty
    // result is at its end right after first(), so the body does not run and the list stays empty.
    for (q.first(); !q.eof(); q.next())
        out << q.field(QStringLiteral("mNo")).asString();
    return out;
}

// Every member row as "mNo|mName|mTel|AreaId", sorted.
QStringList memberRows(db::Connection& conn)
{
    QStringList out;
    for (const QVariantList& row : conn.execute(QStringLiteral("select mNo, mName, mTel, AreaId from Teltb")).rows) {
        QStringList cells;
        // NULL gets a mark of its own, so that a field changed from NULL to an empty text shows as
        // a difference.
        for (const QVariant& v : row)
            cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
        out << cells.join(QLatin1Char('|'));
    }
    // Sorting makes two snapshots comparable even if the table returns its rows in another order.
    out.sort();
    return out;
}

// Gives the text of the db::Error the action throws, or "" when it finishes. Other exception types
// pass through and fail the test.
QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const db::Error& e) {
        return e.text();
    }
    return QString();
}

}  // namespace

class TestQuery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void parametersFilterMembers_data();
    void parametersFilterMembers();
    void textParametersMatchTextExactly();
    void navigationAndFields();
    void fieldErrors();
    void appendFillsAutoNumberAndStores();
    void appendsFollowTheFieldsAndTheTextOpened();
    void editPostStoresOnlyThatRow();
    void cancelUndoesEditAndDropsNewRow();
    void removeDeletesCurrentRow();
    void typedFieldsRoundTrip();
    void bookmarksSurviveReopenAndDeletes();
    void readOnlyResultsRefuseEditing();
    void baseTableOfSelects_data();
    void baseTableOfSelects();
    void refusedPostKeepsRowPending();
    void staleRowIdTouchesOnlyTheRowRead_data();
    void staleRowIdTouchesOnlyTheRowRead();
    void untouchedRowsOfEveryKindEditAndDelete();
    void rowsReadOnDemand();
    void connectionCloseClosesQueries();
    void reopenedTextFollowsTheTable();
    void executeOnConnection();

private:
    // Declared before conn_, so that the connection is destroyed before the database it came from.
    std::unique_ptr<dbtest::TestDb> db_;
    std::unique_ptr<db::Connection> conn_;
    // The area ids are taken from the database after seeding, so tests compare with these and not
    // with fixed numbers.
    qint64 east_ = 0, west_ = 0;
};

void TestQuery::initTestCase_data()
{
    // This is global data: each test function runs once for each backend, and its own data rows
    // are repeated under both. Q_DECLARE_METATYPE above is what lets Backend serve as a column
    // type.
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("jet") << Backend::Jet;
}

void TestQuery::init()
{
    QFETCH_GLOBAL(Backend, backend);
    QString whyNot;
    db_ = dbtest::TestDb::make(backend, &whyNot);
    // A backend that cannot be made here skips the test with its reason instead of failing it.
    if (!db_)
        QSKIP(qPrintable(whyNot));
    conn_ = db_->connect();
    std::tie(east_, west_) = dbtest::seedMembers(*conn_);
}

void TestQuery::cleanup()
{
    // The connection is let go first, while its database still exists.
    conn_.reset();
    db_.reset();
}

void TestQuery::parametersFilterMembers_data()
{
    QTest::addColumn<QVariant>("qy");
    QTest::addColumn<QString>("expected");  // mNo list, or "east"/"west" for an area
    QTest::newRow("integer -1 lists everyone") << QVariant(-1) << "M001,M002,M003,M004,M005";
    QTest::newRow("text -1 lists everyone") << QVariant(QStringLiteral("-1")) << "M001,M002,M003,M004,M005";
    // The area ids do not exist yet when this table is built, since init() seeds a new database
    // for each row afterwards. The words east and west stand in for them, and the test puts in the
    // real id.
    QTest::newRow("east as integer") << QVariant() << "east";
    QTest::newRow("west as text") << QVariant() << "west";
    QTest::newRow("no such category") << QVariant(QStringLiteral("9999")) << "";
}

void TestQuery::parametersFilterMembers()
{
    QFETCH(QVariant, qy);
    QFETCH(QString, expected);
    // The two areas also differ in the kind of parameter: east goes in as an integer and west as
    // text, and both have to match the integer AreaId.
    if (expected == QLatin1String("east")) {
        qy = east_;
        expected = QStringLiteral("M001,M003");
    } else if (expected == QLatin1String("west")) {
        qy = QString::number(west_);
        expected = QStringLiteral("M002,M005");
    }
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), qy);
    q.open();
    QCOMPARE(memberNumbers(q).join(QLatin1Char(',')), expected);
    // The number of members is the number of commas plus one: "M001,M003" has one comma and gives
    // 2. The empty list needs its own case, as the same sum would give 1.
    QCOMPARE(q.recordCount(), expected.isEmpty() ? 0 : int(expected.count(QLatin1Char(',')) + 1));
    QCOMPARE(q.isEmpty(), expected.isEmpty());
    QVERIFY(q.eof());
}

void TestQuery::textParametersMatchTextExactly()
{
    // Member numbers look like numbers; a text parameter still finds exactly its text.
    conn_->execute(QStringLiteral("insert into Teltb (mNo, mTel) values ('123', '1'), ('0123', '2')"));
    db::Query q(conn_.get(), QStringLiteral("select * from Teltb where mNo = :no"));
    // If the comparison were numeric, 0123 and 123 would be the same number and a lookup would
    // find two rows. The count of 1 and the mTel value together prove that exactly the right row
    // was found, for the integer 123 as well.
    const QVariant lookups[] = {QStringLiteral("123"), QStringLiteral("0123"), 123};
    const char* const found[] = {"1", "2", "1"};
    for (int i = 0; i < 3; ++i) {
        // On the first pass the query has not been opened yet, so close() must accept that too.
        q.close();
        q.setParam(QStringLiteral("no"), lookups[i]);
        q.open();
        QCOMPARE(q.recordCount(), 1);
        QCOMPARE(q.field(QStringLiteral("mTel")).asString(), QString::fromLatin1(found[i]));
    }
    // A number put into a text field is stored as its text.
    q.edit();
    // The query is still on the row with number 123 from the last pass. The integer has to read
    // back as the string "42", because the field and not the value decides the type.
    q.field(QStringLiteral("mName")).setValue(42);
    q.post();
    QCOMPARE(q.field(QStringLiteral("mName")).asVariant(), QVariant(QStringLiteral("42")));
}

void TestQuery::navigationAndFields()
{
    db::Query q(conn_.get(), kMembers);
    // The parameter name is given with its colon here and without it elsewhere; both forms must
    // reach the same parameter.
    q.setParam(QStringLiteral(":qy"), -1);
    q.open();
    QCOMPARE(q.recordCount(), 5);
    QVERIFY(!q.eof());
    QCOMPARE(q.currentRow(), 0);
    QCOMPARE(q.field(QStringLiteral("MNAME")).asString(), QStringLiteral("张三"));  // names ignore case
    QCOMPARE(q.field(QStringLiteral("AreaId")).asInteger(), east_);
    QCOMPARE(q.fieldNames(), QStringList({"mNo", "mName", "mTel", "AreaId"}));
    QCOMPARE(q.field(2).asString(), QStringLiteral("13800000001"));  // by position

    // Three steps from the first row lead to M004, the member without an area.
    QVERIFY(q.next());
    QVERIFY(q.next());
    QVERIFY(q.next());
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M004"));
    QVERIFY(q.field(QStringLiteral("AreaId")).isNull());
    QCOMPARE(q.field(QStringLiteral("AreaId")).asString(), QString());
    // A null field gives an invalid QVariant, while asString() above turns the same null into an
    // empty string.
    QVERIFY(!q.field(QStringLiteral("AreaId")).asVariant().isValid());
    QVERIFY(q.next());
    // Standing on the last row is not yet the end of data; it takes one more next() to set eof().
    QVERIFY(!q.eof());
    QVERIFY(!q.next());  // past the last row: end of data, still on the last row
    QVERIFY(q.eof());
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M005"));
    QVERIFY(q.first());
    QVERIFY(!q.eof());
}

void TestQuery::fieldErrors()
{
    db::Query q(conn_.get(), kMembers);
    // The query has not been opened, so even a field name that exists is refused.
    QVERIFY(errorOf([&] { q.field(QStringLiteral("mNo")); }).contains(QLatin1String("closed")));
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    QCOMPARE(errorOf([&] { q.field(QStringLiteral("nope")); }), QStringLiteral("Field 'nope' not found"));
    // Assigning needs edit() or append() first; in browse state the field refuses the value.
    QCOMPARE(errorOf([&] { q.field(QStringLiteral("mName")).setString(QStringLiteral("x")); }),
             QStringLiteral("Dataset not in edit or insert mode"));
    q.edit();
    // Now the state is right and the value is wrong: AreaId holds integers, and "abc" is refused
    // when it is assigned, not later by post().
    QVERIFY(errorOf([&] { q.field(QStringLiteral("AreaId")).setString(QStringLiteral("abc")); })
                .contains(QLatin1String("not a valid value")));

    db::Query bad(conn_.get(), QStringLiteral("select * from NoSuchTable"));
    QVERIFY(errorOf([&] { bad.open(); }).contains(QLatin1String("NoSuchTable")));
    // A failed open leaves the query closed and not half open.
    QVERIFY(!bad.isOpen());
}

void TestQuery::appendFillsAutoNumberAndStores()
{
    db::Query q(conn_.get(), QStringLiteral("select * from Areatb"));
    q.open();
    // The pending row counts at once: two seeded areas and the new one make 3, with the new row
    // current at index 2.
    q.append();
    QCOMPARE(q.state(), db::Query::State::Insert);
    QCOMPARE(q.recordCount(), 3);
    QCOMPARE(q.currentRow(), 2);
    // The automatic number does not exist before the post. post() must fetch it back into the row,
    // or the id read below would not be past west_.
    QVERIFY(q.field(QStringLiteral("Auid")).isNull());
    q.field(QStringLiteral("Area")).setString(QStringLiteral("新分类"));
    q.post();
    QCOMPARE(q.state(), db::Query::State::Browse);
    const qint64 id = q.field(QStringLiteral("Auid")).asInteger();
    QVERIFY(id > west_);

    // A second append right after the post, as the category dialog does, then a member
    // through the member query with only the number.
    q.append();
    q.field(QStringLiteral("Area")).setString(QStringLiteral("北区"));
    q.post();
    QVERIFY(q.field(QStringLiteral("Auid")).asInteger() > id);

    db::Query m(conn_.get(), kMembers);
    m.setParam(QStringLiteral("qy"), -1);
    m.open();
    // Only mTel is assigned. The fields left alone have to be stored as NULL and not as empty
    // texts, which the last two checks confirm.
    m.append();
    m.field(QStringLiteral("mTel")).setString(QStringLiteral("13900000000"));
    m.post();

    auto other = db_->connect();
    const db::ResultSet areas = other->execute(QStringLiteral("select Auid, Area from Areatb where Auid = :id"),
                                               {{QStringLiteral("id"), id}});
    QCOMPARE(int(areas.rows.size()), 1);
    QCOMPARE(areas.value(0, QStringLiteral("Area")).toString(), QStringLiteral("新分类"));
    const db::ResultSet members = other->execute(QStringLiteral("select * from Teltb where mTel = '13900000000'"));
    QCOMPARE(int(members.rows.size()), 1);
    QVERIFY(members.value(0, QStringLiteral("mNo")).isNull());
    QVERIFY(members.value(0, QStringLiteral("AreaId")).isNull());
}

// Each post writes the fields assigned to that row into the table the query has open now,
// however the rows before it were written.
void TestQuery::appendsFollowTheFieldsAndTheTextOpened()
{
    // Writes one row with the same text in all the listed fields and leaves the others unassigned.
    auto add = [](db::Query& q, const QStringList& fields, const QString& text) {
        q.append();
        for (const QString& f : fields)
            q.field(f).setString(text);
        q.post();
    };
    db::Query q(conn_.get(), QStringLiteral("select Area from Areatb"));
    q.open();
    add(q, {QStringLiteral("Area")}, QStringLiteral("甲区"));
    // The query moves to another table without a close() in between. An insert kept from the
    // Areatb row would write to the wrong table here.
    q.setSql(QStringLiteral("select mTel from Teltb"));
    q.open();
    add(q, {QStringLiteral("mTel")}, QStringLiteral("13911111111"));
    q.setSql(QStringLiteral("select mNo, mTel from Teltb"));
    q.open();
    // Two rows in a row with different fields assigned: first mTel alone, then mNo and mTel.
    // Reusing the first insert for the second row would lose its mNo.
    add(q, {QStringLiteral("mTel")}, QStringLiteral("13922222222"));
    add(q, {QStringLiteral("mNo"), QStringLiteral("mTel")}, QStringLiteral("13933333333"));

    auto other = db_->connect();
    QCOMPARE(int(other->execute(QStringLiteral("select * from Areatb where Area = '甲区'")).rows.size()), 1);
    QCOMPARE(int(other->execute(QStringLiteral("select * from Teltb where mTel = '13911111111' and mNo is null")).rows.size()), 1);
    QCOMPARE(int(other->execute(QStringLiteral("select * from Teltb where mTel = '13922222222' and mNo is null")).rows.size()), 1);
    // The helper wrote the same text into both fields, so mNo = mTel proves that both reached this
    // row.
    QCOMPARE(int(other->execute(QStringLiteral("select * from Teltb where mTel = '13933333333' and mNo = mTel")).rows.size()), 1);
}

void TestQuery::editPostStoresOnlyThatRow()
{
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    // Moves to M002, which belongs to the west area; the edit below changes its name and its area
    // together.
    q.next();
    q.edit();
    QCOMPARE(q.state(), db::Query::State::Edit);
    q.field(QStringLiteral("mName")).setString(QStringLiteral("李四改"));
    q.field(QStringLiteral("AreaId")).setValue(east_);
    q.post();
    QCOMPARE(q.field(QStringLiteral("mName")).asString(), QStringLiteral("李四改"));

    auto other = db_->connect();
    // Sorted by mNo, index 1 is the edited M002, and 0 and 2 are its neighbours, which must keep
    // their names.
    const db::ResultSet rs = other->execute(QStringLiteral("select mNo, mName, AreaId from Teltb order by mNo"));
    QCOMPARE(int(rs.rows.size()), 5);
    QCOMPARE(rs.value(1, QStringLiteral("mName")).toString(), QStringLiteral("李四改"));
    QCOMPARE(rs.value(1, QStringLiteral("AreaId")).toLongLong(), east_);
    QCOMPARE(rs.value(0, QStringLiteral("mName")).toString(), QStringLiteral("张三"));
    QCOMPARE(rs.value(2, QStringLiteral("mName")).toString(), QStringLiteral("王五"));

    // Clearing a field stores null.
    q.edit();
    q.field(QStringLiteral("AreaId")).setNull();
    q.post();
    auto later = db_->connect();
    QVERIFY(later->execute(QStringLiteral("select AreaId from Teltb where mNo = 'M002'")).rows.at(0).at(0).isNull());
}

void TestQuery::cancelUndoesEditAndDropsNewRow()
{
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    q.next();
    q.edit();
    q.field(QStringLiteral("mName")).setString(QStringLiteral("临时"));
    // The assigned value is visible while the edit is pending; cancel() must then bring back 李四
    // from the row as it was read.
    QCOMPARE(q.field(QStringLiteral("mName")).asString(), QStringLiteral("临时"));
    q.cancel();
    QCOMPARE(q.field(QStringLiteral("mName")).asString(), QStringLiteral("李四"));

    q.append();
    q.field(QStringLiteral("mTel")).setString(QStringLiteral("111"));
    // The unposted row is counted until cancel() takes it out again: 5, 6, 5.
    QCOMPARE(q.recordCount(), 6);
    q.cancel();
    QCOMPARE(q.recordCount(), 5);
    QCOMPARE(q.currentRow(), 1);  // back on the row current before the append
    QCOMPARE(q.state(), db::Query::State::Browse);

    auto other = db_->connect();
    // Neither the cancelled edit nor the cancelled row may have reached the file.
    QCOMPARE(int(other->execute(QStringLiteral("select * from Teltb")).rows.size()), 5);
    QCOMPARE(other->execute(QStringLiteral("select mName from Teltb where mNo = 'M002'")).rows.at(0).at(0).toString(),
             QStringLiteral("李四"));
}

void TestQuery::removeDeletesCurrentRow()
{
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    q.next();
    q.remove();
    QCOMPARE(q.recordCount(), 4);
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M003"));  // the next row is current
    // Removing the last row leaves no next one, so the row before it becomes current: after M005
    // goes, M004 is current.
    q.last();
    q.remove();
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M004"));  // the last row was removed

    auto other = db_->connect();
    const db::ResultSet rs = other->execute(QStringLiteral("select mNo from Teltb order by mNo"));
    QStringList left;
    for (const QVariantList& row : rs.rows)
        left << row.at(0).toString();
    QCOMPARE(left, QStringList({"M001", "M003", "M004"}));

    // Deleting a row another connection deleted first leaves the result consistent.
    other->execute(QStringLiteral("delete from Teltb where mNo = 'M001'"));
    q.first();
    // M001 is already gone from the table but is still in this result. Removing it raises no error
    // and drops it here too, so 3 rows become 2. A different row found under the same row id is
    // refused instead, as staleRowIdTouchesOnlyTheRowRead shows.
    q.remove();
    QCOMPARE(q.recordCount(), 2);
}

void TestQuery::typedFieldsRoundTrip()
{
    const QDateTime when(QDate(2024, 3, 9), QTime(14, 5, 30));
    db::Query sms(conn_.get(), QStringLiteral("select * from SmsTable"));
    sms.open();
    sms.append();
    sms.field(QStringLiteral("SmsText")).setString(QStringLiteral("你好"));
    sms.field(QStringLiteral("SmsDate")).setValue(when);
    sms.post();
    // The filter matches nothing yet, so the row is appended to an empty result.
    db::Query opt(conn_.get(), QStringLiteral("select * from OptionTable where olnyId=2"));
    opt.open();
    opt.append();
    // The key is set by hand to the value in the filter; otherwise the second query below would
    // not find the row.
    opt.field(QStringLiteral("olnyId")).setValue(2);
    opt.field(QStringLiteral("boolValue")).setValue(true);
    opt.post();

    // Reading through a second connection takes the date and the yes/no value through storage and
    // back, and not just through the first query's memory.
    auto other = db_->connect();
    db::Query s2(other.get(), QStringLiteral("select * from SmsTable"));
    s2.open();
    QCOMPARE(s2.field(QStringLiteral("SmsDate")).asDateTime(), when);
    QCOMPARE(s2.field(QStringLiteral("SmsText")).asString(), QStringLiteral("你好"));
    db::Query o2(other.get(), QStringLiteral("select * from OptionTable where olnyId=2"));
    o2.open();
    QCOMPARE(o2.recordCount(), 1);
    QVERIFY(o2.field(QStringLiteral("boolValue")).asBool());
}

void TestQuery::bookmarksSurviveReopenAndDeletes()
{
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    q.next();
    q.next();
    // Two steps from the first row, so this is M003; the bookmark taken after last() is M005.
    const db::Bookmark third = q.bookmark();
    q.last();
    const db::Bookmark fifth = q.bookmark();
    // Closing drops the rows that were read. The bookmark must still work afterwards because it
    // names the stored row, not a place in the old result.
    q.close();
    q.open();
    q.gotoBookmark(third);
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M003"));

    // Deleting selected rows one by one: each bookmark still finds its row.
    q.first();
    // Removing M001 moves the rest up by one, so M005 goes from index 4 to 3. A bookmark that was
    // a position would now miss its row.
    q.remove();
    q.gotoBookmark(fifth);
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M005"));
    q.remove();
    q.gotoBookmark(third);
    QCOMPARE(q.field(QStringLiteral("mNo")).asString(), QStringLiteral("M003"));
    // The bookmark of a deleted row fails in two ways: gotoBookmark() throws, while
    // rowOfBookmark() answers -1 without an error.
    QCOMPARE(errorOf([&] { q.gotoBookmark(fifth); }), QStringLiteral("Record not found"));
    QCOMPARE(q.rowOfBookmark(fifth), -1);
}

void TestQuery::readOnlyResultsRefuseEditing()
{
    // Grouping gives three rows: east, west and the members without an area. Such rows match no
    // single stored row, so the result cannot be edited.
    db::Query q(conn_.get(), QStringLiteral("select AreaId, count(*) as n from Teltb group by AreaId"));
    q.open();
    QVERIFY(!q.canModify());
    QCOMPARE(errorOf([&] { q.append(); }), QStringLiteral("Cannot modify a read-only dataset"));
    // The refused append must not leave a pending row behind, so there are still 3 rows.
    QCOMPARE(q.recordCount(), 3);
    q.next();
    QCOMPARE(q.rowOfBookmark(q.bookmark()), 1);  // positions serve as bookmarks
}

void TestQuery::baseTableOfSelects_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("table");  // "" = the result cannot be edited
    QTest::newRow("member list") << kMembers << "Teltb";
    QTest::newRow("login lookup") << "select * from usertb where UserName=:a and Password=:b" << "usertb";
    // The table name is reported without its brackets, and the alias is not mistaken for it.
    QTest::newRow("brackets, alias, order") << "SELECT t.mNo, mName FROM [Teltb] AS t ORDER BY t.mNo" << "Teltb";
    QTest::newRow("alias without as") << "select x.* from Areatb x where x.Auid > 0" << "Areatb";
    // The from inside the parentheses names a second table, but it belongs to the condition and
    // must not make the result read-only.
    QTest::newRow("sub-select in the condition")
        << "select * from Teltb where AreaId in (select Auid from Areatb where Area = '东区')" << "Teltb";
    QTest::newRow("trailing semicolon and blanks") << "  select *\n from Areatb ;  " << "Areatb";
    QTest::newRow("join") << "select * from Teltb t join Areatb a on t.AreaId = a.Auid" << "";
    QTest::newRow("two tables") << "select * from Teltb, Areatb" << "";
    QTest::newRow("aggregate") << "select count(*) as n from Teltb" << "";
    QTest::newRow("distinct") << "select distinct AreaId from Teltb" << "";
    QTest::newRow("union") << "select mNo from Teltb union select Area from Areatb" << "";
    QTest::newRow("no table") << "select 1 as one" << "";
}

void TestQuery::baseTableOfSelects()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    db::Query q(conn_.get(), sql);
    // Set for all the texts though only the member list uses it, while the login lookup leaves :a
    // and :b without values. open() has to accept both.
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    QCOMPARE(q.baseTable(), table);
    QCOMPARE(q.canModify(), !table.isEmpty());
    // An editable result needs the row id to find its row again, but callers counting or listing
    // the fields must not see it.
    QVERIFY(!q.fieldNames().contains(QLatin1String("rowid"), Qt::CaseInsensitive));  // the row id stays hidden
}

void TestQuery::refusedPostKeepsRowPending()
{
    QFETCH_GLOBAL(Backend, backend);
    // Only the SQLite file has a constraint a test can trip without depending on the
    // engine's column limits; the query code path is the same.
    if (backend != Backend::Sqlite)
        QSKIP("needs the SQLite CHECK constraint");
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    q.append();
    // Sixty digits are more than the CHECK on mTel accepts, so the database itself refuses the
    // insert.
    q.field(QStringLiteral("mTel")).setString(QString(60, QLatin1Char('9')));
    QVERIFY(!errorOf([&] { q.post(); }).isEmpty());
    // After the refusal the row is still pending with its values, and the caller can correct the
    // field and post again or cancel.
    QCOMPARE(q.state(), db::Query::State::Insert);
    QCOMPARE(q.recordCount(), 6);
    q.field(QStringLiteral("mTel")).setString(QStringLiteral("13912345678"));
    q.post();
    QCOMPARE(q.state(), db::Query::State::Browse);
    // Five seeded rows and one new one: the refused attempt stored nothing, and the second stored
    // the row once.
    QCOMPARE(int(conn_->execute(QStringLiteral("select * from Teltb")).rows.size()), 6);
}

void TestQuery::rowsReadOnDemand()
{
    dbtest::fillMembers(*conn_, 1500);
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    QVERIFY(!q.isComplete());
    // 1500 filled members and the 5 seeded ones make 1505; right after open() some of them have
    // not been read yet.
    QVERIFY(q.fetchedCount() < 1505);
    int walked = 0;
    for (q.first(); !q.eof(); q.next())
        ++walked;
    QCOMPARE(walked, 1505);  // next() reads on as it goes
    QVERIFY(q.isComplete());

    // A bookmark beyond what was read is still found after a reopen.
    const db::Bookmark lastMark = q.bookmark();
    q.close();
    q.open();
    // The reopened query has read just its first rows again, so gotoBookmark() must keep reading
    // until the row turns up.
    q.gotoBookmark(lastMark);
    QCOMPARE(q.currentRow(), 1504);

    // A write through the connection lets an unfinished read finish first: the result
    // holds the rows as they were when it was opened.
    db::Query other(conn_.get(), kMembers);
    other.setParam(QStringLiteral("qy"), -1);
    other.open();
    QVERIFY(!other.isComplete());
    // The delete runs on the connection that is still reading for the query. The rest of the rows
    // must be fetched into the query first, or it would lose rows it had already promised.
    conn_->execute(QStringLiteral("delete from Teltb"));
    QVERIFY(other.isComplete());
    QCOMPARE(other.recordCount(), 1505);
    // A reopen reads the table again and sees the delete, where the old result kept its 1505 rows.
    other.close();
    other.open();
    QCOMPARE(other.recordCount(), 0);
}

// The same text opened again once the connection opened another file (as the synchronisation
// wizard does) describes that file's table.
void TestQuery::reopenedTextFollowsTheTable()
{
    QFETCH_GLOBAL(Backend, backend);
    if (backend != Backend::Sqlite)
        QSKIP("the other file's table is made through SQL");
    db::Query q(conn_.get(), QStringLiteral("select * from Teltb"));
    q.open();
    QCOMPARE(q.fieldNames(), (QStringList{QStringLiteral("mNo"), QStringLiteral("mName"), QStringLiteral("mTel"),
                                          QStringLiteral("AreaId")}));

    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    // Closing the connection also closes q, but q keeps its text and opens again below on the new
    // file.
    conn_->close();
    conn_->setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + db::ConnectionString::quoteValue(other));
    conn_->open();
    // The table has the same name and the same number of columns as before but different column
    // names, so a description kept from the first file would show up in the field names.
    conn_->execute(QStringLiteral("create table Teltb (Code VARCHAR(9), Name TEXT, Tel TEXT, Area INTEGER)"));
    conn_->execute(QStringLiteral("insert into Teltb values ('C1', 'n', 't', 4)"));
    q.open();
    QCOMPARE(q.fieldNames(), (QStringList{QStringLiteral("Code"), QStringLiteral("Name"), QStringLiteral("Tel"),
                                          QStringLiteral("Area")}));
    // The size comes from the declared VARCHAR(9), so it too must be read from the new table.
    QCOMPARE(q.fieldSize(0), 9);
    // Posting checks the write side: the insert has to name the new table's columns.
    q.append();
    q.field(QStringLiteral("Code")).setString(QStringLiteral("C2"));
    q.post();
    QCOMPARE(conn_->execute(QStringLiteral("select count(*) from Teltb where Code = 'C2'")).rows.at(0).at(0).toInt(), 1);
}

void TestQuery::connectionCloseClosesQueries()
{
    db::Query q(conn_.get(), QStringLiteral("select * from Areatb"));
    q.open();
    // Listeners such as a grid learn through this signal that the rows are gone; one close must
    // send it exactly once.
    QSignalSpy resets(&q, &db::Query::reset);
    conn_->close();
    QVERIFY(!q.isOpen());
    QCOMPARE(resets.count(), 1);
    // The query keeps its text but cannot open by itself while the connection is closed. After the
    // connection opens again, the same query works without being set up anew.
    QVERIFY(errorOf([&] { q.open(); }).contains(QLatin1String("not open")));
    conn_->open();
    q.open();
    QCOMPARE(q.recordCount(), 2);
}

void TestQuery::executeOnConnection()
{
    // East holds M001 and M003, so 2 rows go and 3 remain for the last check of this test.
    const db::ResultSet del = conn_->execute(QStringLiteral("delete from Teltb where AreaId = :a"), {{"a", east_}});
    QCOMPARE(del.changes, 2);
    QVERIFY(del.columns.isEmpty());
    // A text with two statements is refused as a whole. The delete at the end still finds 3 rows,
    // which shows that the first statement did not run either.
    QVERIFY(errorOf([&] { conn_->execute(QStringLiteral("delete from Teltb; delete from Areatb")); })
                .contains(QLatin1String("one SQL statement")));
    // The local file knows no GetDate(); the server date-time falls back on this error.
    QVERIFY(errorOf([&] { conn_->execute(QStringLiteral("select GetDate() as ServerDateTime")); })
                .contains(QLatin1String("GetDate")));
    QCOMPARE(conn_->execute(QStringLiteral("delete from Teltb")).changes, 3);
}

// What another program does to the row between our read and our edit or delete.
enum class Meanwhile { Nothing, Replaced, LetterCase, OtherField };

void TestQuery::staleRowIdTouchesOnlyTheRowRead_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<int>("row");
    // The row column counts in mNo order, so 3 is M004 with its NULL AreaId. Comparing that NULL
    // with the stored one must count as unchanged.
    QTest::addColumn<QString>("field");  // the field an edit changes
    // Passed as an int and cast back in the test, because Meanwhile is not declared as a metatype
    // the way Backend is.
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<bool>("refused");
    const int nothing = int(Meanwhile::Nothing), replaced = int(Meanwhile::Replaced);
    const int letterCase = int(Meanwhile::LetterCase), otherField = int(Meanwhile::OtherField);
    QTest::newRow("edit, untouched") << false << 0 << "mNo" << nothing << false;
    QTest::newRow("delete, untouched") << true << 0 << "" << nothing << false;
    QTest::newRow("edit, NULL read") << false << 3 << "AreaId" << nothing << false;
    QTest::newRow("delete, NULL read") << true << 3 << "" << nothing << false;
    // The other program changes mNo while we edit mName. The edit goes through, so a change to a
    // field it does not write is no conflict.
    QTest::newRow("edit, another field changed") << false << 0 << "mName" << otherField << false;
    QTest::newRow("edit, new row under the id") << false << 0 << "mNo" << replaced << true;
    QTest::newRow("delete, new row under the id") << true << 0 << "" << replaced << true;
    // M001 became m001. A comparison that ignores case would take the row as unchanged, so these
    // two cases demand an exact one.
    QTest::newRow("edit, letter case changed") << false << 0 << "mNo" << letterCase << true;
    QTest::newRow("delete, letter case changed") << true << 0 << "" << letterCase << true;
}

// A row id can name a new row once the old row is deleted (the engine reuses freed pages):
// an edit or delete reaches the row only while it still holds what the query read.
void TestQuery::staleRowIdTouchesOnlyTheRowRead()
{
    QFETCH(bool, remove);
    QFETCH(int, row);
    QFETCH(QString, field);
    QFETCH(int, meanwhile);
    QFETCH(bool, refused);

    db::Query q(conn_.get(), QStringLiteral("select * from Teltb order by mNo"));
    q.open();
    for (int i = 0; i < row; ++i)
        q.next();
    const QString mNo = q.field(QStringLiteral("mNo")).asString();
    // For an editable result the bookmark is the row id itself, which the statements below use in
    // "where rowid = :id".
    const qint64 rowid = q.bookmark();

    auto other = db_->connect();
    const db::Params which{{QStringLiteral("no"), mNo}};
    switch (Meanwhile(meanwhile)) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Replaced:
        other->execute(QStringLiteral("delete from Teltb"));
        for (int i = 1; i <= 5; ++i)
            other->execute(QStringLiteral("insert into Teltb (mNo, mName, mTel) values (:no, '新会员', '13900000000')"),
                           {{QStringLiteral("no"), QStringLiteral("N%1").arg(i)}});
        // Makes sure that one of the new rows really took over the old row id; without that the
        // refusal would not prove what the case is about.
        QCOMPARE(int(other->execute(QStringLiteral("select mNo from Teltb where rowid = :id"),
                                    {{QStringLiteral("id"), rowid}}).rows.size()), 1);
        break;
    case Meanwhile::LetterCase:
        other->execute(QStringLiteral("update Teltb set mNo = lower(mNo) where mNo = :no"), which);
        break;
    case Meanwhile::OtherField:
        other->execute(QStringLiteral("update Teltb set mNo = 'M100' where mNo = :no"), which);
        break;
    }
    // Taken after the other program's change and before ours, so a refused edit or delete must
    // leave the table equal to this.
    const QStringList before = memberRows(*other);

    const QString error = errorOf([&] {
        if (remove) {
            q.remove();
        } else {
            q.edit();
            // AreaId takes integers, so it gets an id that exists; the text fields get X1.
            q.field(field).setValue(field == QLatin1String("AreaId") ? QVariant(west_) : QVariant(QStringLiteral("X1")));
            q.post();
        }
    });
    if (refused) {
        QCOMPARE(error, QString::fromUtf8("无法为更新定位行。一些值可能已在最后一次读取后已更改。"));
        QCOMPARE(memberRows(*other), before);
        // A refused delete keeps the row in the result as well, so the query still shows all 5.
        QCOMPARE(q.recordCount(), 5);
        QCOMPARE(q.state(), remove ? db::Query::State::Browse : db::Query::State::Edit);  // pending, to cancel
        return;
    }
    QCOMPARE(error, QString());
    const QStringList after = memberRows(*other);
    QCOMPARE(after.size(), remove ? 4 : 5);
    if (!remove) {
        // Looks the row up by its id, since the edit or the other program may have changed its
        // mNo.
        const db::ResultSet rs = other->execute(QStringLiteral("select %1 from Teltb where rowid = :id").arg(field),
                                                {{QStringLiteral("id"), rowid}});
        QCOMPARE(rs.rows.at(0).at(0).toString(), field == QLatin1String("AreaId") ? QString::number(west_) : QStringLiteral("X1"));
    }
}

// The values read must match the row stored whatever their kind (dates, long texts, yes/no,
// integer-looking texts, empty texts, NULLs), or an untouched row could never be deleted.
void TestQuery::untouchedRowsOfEveryKindEditAndDelete()
{
    // One row with a text of 300 characters, an empty text and a date with a time, so that each
    // kind has to compare equal to what was read.
    conn_->execute(QStringLiteral("insert into SmsTable (SmsText, SmsTel, State, SmsDate) "
                                  "values (:text, '13800000001', '', :when)"),
                   {{QStringLiteral("text"), QString(300, QChar(0x4F60))},
                    {QStringLiteral("when"), QDateTime(QDate(2024, 3, 9), QTime(14, 5, 30))}});
    conn_->execute(QStringLiteral("insert into OptionTable (olnyId, boolValue) values (2, :yes)"),
                   {{QStringLiteral("yes"), true}});
    for (const QString& table : {QStringLiteral("SmsTable"), QStringLiteral("OptionTable")}) {
        db::Query q(conn_.get(), QStringLiteral("select * from %1").arg(table));
        q.open();
        QCOMPARE(q.recordCount(), 1);
        q.edit();
        // Writing back what was read changes nothing in meaning, but it makes each of these values
        // go through the comparison with the stored row.
        for (int i = 1; i < q.fieldCount(); ++i)  // every field but the key, as read
            q.field(i).setValue(q.field(i).asVariant());
        q.post();
        // The second edit starts from the row as just posted. If the query still compared with the
        // values from the first read, a value stored in another form would make this fail.
        q.edit();
        q.field(q.fieldCount() - 1).setValue(QVariant());
        q.post();
        // The last field is NULL by now, so the delete also has to match a NULL that the query
        // wrote itself.
        q.remove();
        QCOMPARE(q.recordCount(), 0);
        QCOMPARE(int(conn_->execute(QStringLiteral("select * from %1").arg(table)).rows.size()), 0);
    }
}

QTEST_GUILESS_MAIN(TestQuery)
#include "test_query.moc"
