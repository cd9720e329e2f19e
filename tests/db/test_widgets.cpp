// The bound line edit and the lookup combo box: what they show follows the query's current
// row, what the operator types or picks lands in the query's edit buffer.
#include <dbedit.h>
#include <dberror.h>
#include <dblookupcombobox.h>
#include <testdb.h>

#include <QtTest>

namespace {
// With :qy = -1 the list itself contains the value, so all members match, also those whose AreaId
// is null; another number keeps just the members of that area.
const QString kMembers = QStringLiteral("select * from Teltb where :qy in(-1, AreaId)");
}

// QtTest calls init() before and cleanup() after each test, so what one test stores or deletes
// never reaches the next.
class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void editShowsAndWritesField();
    void editReportsBadValue();
    void lookupBoundToMemberArea();
    void lookupListAlone();

private:
    // Declared before the connection, so that it is also destroyed after it.
    std::unique_ptr<dbtest::TestDb> db_;
    std::unique_ptr<db::Connection> conn_;
    // Keys of the two seeded areas, 东区 and 西区, taken anew in init().
    qint64 east_ = 0, west_ = 0;
};

void TestWidgets::init()
{
    QString whyNot;
    db_ = dbtest::TestDb::make(dbtest::Backend::Sqlite, &whyNot);
    // A failure here keeps the test function itself from running, so the tests may use conn_
    // unchecked.
    QVERIFY2(db_, qPrintable(whyNot));
    conn_ = db_->connect();
    std::tie(east_, west_) = dbtest::seedMembers(*conn_);
}

// The error handler goes first: the one set in editReportsBadValue refers to a list local to that
// test. The connection is then let go before the database under it.
void TestWidgets::cleanup()
{
    db::setErrorHandler(nullptr);
    conn_.reset();
    db_.reset();
}

void TestWidgets::editShowsAndWritesField()
{
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    db::DBEdit edit;
    edit.setDataSource(&q, QStringLiteral("mName"));
    // Bound to a query not yet open, the edit is empty; open() alone fills it.
    QCOMPARE(edit.text(), QString());
    q.open();
    QCOMPARE(edit.text(), QStringLiteral("张三"));
    QCOMPARE(edit.maxLength(), 50);  // no more characters than the column holds
    q.next();
    QCOMPARE(edit.text(), QStringLiteral("李四"));

    edit.show();
    edit.setFocus();
    // With everything selected the typed text replaces 李四 instead of being added to it.
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("Li Si"));
    QCOMPARE(q.state(), db::Query::State::Edit);  // typing starts an edit
    QCOMPARE(q.field(QStringLiteral("mName")).asString(), QStringLiteral("Li Si"));
    // Nothing was posted, so cancel() drops the buffer and the edit must return to the row's old
    // name.
    q.cancel();
    QCOMPARE(edit.text(), QStringLiteral("李四"));

    q.append();
    QCOMPARE(edit.text(), QString());
    // The name comes as the text of one key event, because keyClicks turns each character into a
    // Latin-1 key and would lose the Chinese.
    QTest::sendKeyEvent(QTest::Click, &edit, Qt::Key_unknown, QStringLiteral("新会员"), Qt::NoModifier);
    q.field(QStringLiteral("mTel")).setString(QStringLiteral("13700000000"));
    q.post();
    // Read back by a statement of its own, past the query's buffer; the telephone number set above
    // finds the row.
    QCOMPARE(conn_->execute(QStringLiteral("select mName from Teltb where mTel = '13700000000'")).rows.at(0).at(0).toString(),
             QStringLiteral("新会员"));

    q.close();
    QCOMPARE(edit.text(), QString());
}

void TestWidgets::editReportsBadValue()
{
    QStringList reported;
    db::setErrorHandler([&](const db::Error& e) { reported << e.text(); });
    db::Query q(conn_.get(), kMembers);
    q.setParam(QStringLiteral("qy"), -1);
    q.open();
    db::DBEdit edit;
    edit.setDataSource(&q, QStringLiteral("AreaId"));
    edit.show();
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("x"));
    QCOMPARE(reported.size(), 1);
    QVERIFY(reported.first().contains(QLatin1String("not a valid value")));
    QCOMPARE(edit.text(), QString::number(east_));  // the field's value shows again
}

// Two queries meet in the combo box: areas fills its list (key Auid, text Area), and the AreaId of
// the current row in members decides which entry shows. Moving in members moves the choice, and
// picking an entry writes to members.
void TestWidgets::lookupBoundToMemberArea()
{
    db::Query areas(conn_.get(), QStringLiteral("select * from Areatb"));
    db::Query members(conn_.get(), kMembers);
    members.setParam(QStringLiteral("qy"), -1);
    db::DBLookupComboBox combo;
    combo.setListSource(&areas, QStringLiteral("Auid"), QStringLiteral("Area"));
    combo.setDataSource(&members, QStringLiteral("AreaId"));
    areas.open();
    members.open();
    QCOMPARE(combo.count(), 2);
    QCOMPARE(combo.text(), QStringLiteral("东区"));
    QCOMPARE(combo.keyValue().toLongLong(), east_);
    members.next();
    QCOMPARE(combo.text(), QStringLiteral("西区"));
    members.next();
    members.next();  // M004 has no category
    QCOMPARE(combo.text(), QString());
    QVERIFY(combo.keyValue().isNull());

    // Picking a category with the keyboard stores its key into the member row.
    combo.show();
    combo.setFocus();
    QTest::keyClick(&combo, Qt::Key_Down);
    QCOMPARE(members.state(), db::Query::State::Edit);
    // Compared with the combo's own key, so the test does not depend on which area the key press
    // reaches.
    QCOMPARE(members.field(QStringLiteral("AreaId")).asInteger(), combo.keyValue().toLongLong());
    members.post();
    const QVariant stored =
        conn_->execute(QStringLiteral("select AreaId from Teltb where mNo = 'M004'")).rows.at(0).at(0);
    QCOMPARE(stored.toLongLong(), combo.keyValue().toLongLong());

    // Deleting all categories leaves the member's id pointing nowhere: nothing is shown.
    conn_->execute(QStringLiteral("delete from Areatb"));
    // The list is read when its query opens, so the deletion shows only after reopening.
    areas.close();
    areas.open();
    QCOMPARE(combo.count(), 0);
    QCOMPARE(combo.text(), QString());
}

// Without a data source the choice lives in the combo box alone, and no row is edited by it.
void TestWidgets::lookupListAlone()
{
    conn_->execute(QStringLiteral("insert into Usertb (UserName, Password) values ('admin', 'x')"));
    conn_->execute(QStringLiteral("insert into Usertb (UserName, Password) values ('操作员', 'y')"));
    // SQLite ignores case in table names, so usertb finds Usertb.
    db::Query users(conn_.get(), QStringLiteral("select * from usertb"));
    db::DBLookupComboBox combo;
    combo.setListSource(&users, QStringLiteral("Auid"), QStringLiteral("UserName"));
    users.open();
    QCOMPARE(combo.count(), 2);
    QCOMPARE(combo.text(), QString());  // nobody chosen at first
    QVERIFY(combo.keyValue().isNull());
    combo.setCurrentIndex(1);
    QCOMPARE(combo.text(), QStringLiteral("操作员"));
    // Kept from before the reload, to check that the key and not just the text survives.
    const QVariant key = combo.keyValue();
    users.close();
    users.open();  // reopening keeps the choice
    QCOMPARE(combo.text(), QStringLiteral("操作员"));
    QCOMPARE(combo.keyValue(), key);

    QSignalSpy enter(&combo, &db::DBLookupComboBox::returnPressed);
    combo.show();
    QTest::keyClick(&combo, Qt::Key_Return);
    // The keypad's Enter is a key code of its own and must give the signal just as Return does,
    // hence two in all.
    QTest::keyClick(&combo, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(enter.count(), 2);
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
