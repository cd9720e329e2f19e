// The queue send on a PostgreSQL server, where the rows go many to a statement: every row in
// order with its values, a refused row stopping the send with every row before it kept and
// counted, and a server gone away mid-statement reported with the rows in doubt.
#include "serverdb.h"

#include "dberror.h"
#include "smsqueue.h"
#include "ui/application.h"

#include "connection.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace lumora;

namespace {

// Index i becomes "139" and i padded with zeros to eight digits: 0 gives 13900000000, 1199 gives
// 13900001199. Every number is different, so a trigger that matches one number hits exactly one
// row.
QStringList numbers(int count)
{
    QStringList tels;
    for (int i = 0; i < count; ++i)
        tels << QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
    return tels;
}

int count(db::Connection &c, const QString &sql)
{
    return c.execute(sql).rows.at(0).at(0).toInt();
}

// A failure of this row's insert, raised by the server itself.
void refuseNumber(db::Connection &c, const QString &tel, const QString &how)
{
    // `how` is spliced in as one plpgsql statement without its own semicolon, which the template
    // adds. Its quotes need no doubling inside $$. Rows with another number reach "return new" and
    // are inserted normally.
    c.execute(QStringLiteral("create or replace function refuse_row() returns trigger as $$ begin "
                             "if new.SmsTel = '%1' then %2; end if; return new; end $$ language plpgsql")
                  .arg(tel, how));
    // "For each row" makes the check run for every row of a many-row insert. The name is fixed and
    // there is no "or replace", so a second call on the same database would fail.
    c.execute(QStringLiteral("create trigger refuse before insert on SmsTable for each row execute function refuse_row()"));
}

} // namespace

class TestServerQueue : public QObject {
    Q_OBJECT
private slots:
    void init();
    void everyRowInOrder();
    void aRefusedRowKeepsTheRowsBefore_data();
    void aRefusedRowKeepsTheRowsBefore();
    void aServerGoneMidStatementLeavesItsRowsInDoubt();

private:
    std::unique_ptr<db::Connection> c_;
};

// QtTest calls this before each test function and again for each data row, so every case starts on
// its own connection. A skip here also skips the test that would have followed.
void TestServerQueue::init()
{
    if (!test::Server().ok())
        QSKIP(qPrintable("no PostgreSQL server: " + test::Server().whyNot()));
    c_ = std::make_unique<db::Connection>();
    c_->setConnectionString(test::NewShippedServerDatabase());
    c_->open();
}

void TestServerQueue::everyRowInOrder()
{
    // More rows than one statement takes, and a number too long for SmsTel at the end.
    QStringList tels = numbers(1234);
    std::vector<int> progress;
    QueueMessages(*c_, QStringLiteral("会员您好，本周六八折。"), tels, QStringLiteral("not"),
                  [&](int done, int total) {
                      // A failed QCOMPARE here leaves only the lambda, not the test; that call
                      // then goes unrecorded in `progress`.
                      QCOMPARE(total, 1234);
                      progress.push_back(done);
                  });
    // With 64 rows first and then 500 a statement, 1234 rows split into 64 + 500 + 500 + 170, so a
    // send reported in fewer than three steps would not be reporting along the way.
    QVERIFY(progress.size() >= 3);
    QCOMPARE(progress.back(), 1234);
    const db::ResultSet rs = c_->execute(QStringLiteral(
        "select SmsText, SmsTel, State, SmsDate, UserNo, ShopNo from SmsTable order by SmsId"));
    QCOMPARE(int(rs.rows.size()), 1234);
    for (int i = 0; i < 1234; ++i) {
        QCOMPARE(rs.value(i, "SmsTel").toString(), tels.at(i));
        QCOMPARE(rs.value(i, "SmsText").toString(), QStringLiteral("会员您好，本周六八折。"));
        QCOMPARE(rs.value(i, "State").toString(), QStringLiteral("未发送"));
        QCOMPARE(rs.value(i, "UserNo").toString(), QStringLiteral("MainForm.Workername"));
        QCOMPARE(rs.value(i, "ShopNo").toString(), QStringLiteral("not"));
        QVERIFY(qAbs(rs.value(i, "SmsDate").toDateTime().secsTo(QDateTime::currentDateTime())) < 120);
    }
}

void TestServerQueue::aRefusedRowKeepsTheRowsBefore_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("tooLong");
    // Row 10 falls in the opening statement (rows 0..63), 777 in the one holding 564..1063, and
    // 1199 ends the shorter last one.
    QTest::newRow("in the first statement") << 10 << false;
    QTest::newRow("in a later statement") << 777 << false;
    QTest::newRow("the last row") << 1199 << false;
    QTest::newRow("a number too long") << 640 << true;
}

void TestServerQueue::aRefusedRowKeepsTheRowsBefore()
{
    QFETCH(int, at);
    QFETCH(bool, tooLong);
    QStringList tels = numbers(1200);
    // The overlong number needs no trigger, as the column refuses it by itself. The other cases
    // keep a valid number and let the trigger raise the error.
    if (tooLong)
        tels[at] = QString(300, QLatin1Char('1'));
    else
        refuseNumber(*c_, tels.at(at), QStringLiteral("raise exception 'refused'"));
    try {
        QueueMessages(*c_, QStringLiteral("通知"), tels, QStringLiteral("not"));
        QFAIL("the send went through");
    } catch (const db::Error &e) {
        // `at` counts from zero, so it is also the number of rows before the refused one. For 777
        // the send must keep 564..776 as well, though they share a statement with the refused row.
        QVERIFY2(e.text().contains(QStringLiteral("已经放入发送队列: %1 条(共 1200 个号码)").arg(at)), qPrintable(e.text()));
        // A refusal is a definite answer from the server, so the wording for rows in doubt must
        // not appear.
        QVERIFY(!e.text().contains(QStringLiteral("不知道")));
    }
    const db::ResultSet rs = c_->execute(QStringLiteral("select SmsTel from SmsTable order by SmsId"));
    QCOMPARE(int(rs.rows.size()), at);
    for (int i = 0; i < at; ++i)
        QCOMPARE(rs.rows[i][0].toString(), tels.at(i));
}

void TestServerQueue::aServerGoneMidStatementLeavesItsRowsInDoubt()
{
    const QStringList tels = numbers(1200);
    // Row 900 lies inside the statement of rows 564..1063. Its sleep holds that statement open
    // long enough for the other thread to find the backend.
    refuseNumber(*c_, tels.at(900), QStringLiteral("perform pg_sleep(30)"));
    std::atomic<bool> done{false};
    // The connection string is copied while the lambda is built, before the send starts, so the
    // thread never touches `c_`. It needs its own connection because `c_` is busy with the blocked
    // insert.
    std::thread kill([&, odbc = c_->connectionString()] {
        // The backend that sleeps in the trigger is ended, as when the server goes away.
        db::Connection killer;
        killer.setConnectionString(odbc);
        killer.open();
        while (!done) {
            // The terminate function runs once for each matching backend, and the count tells
            // whether there was one. Zero means the insert has not reached the sleep yet, so the
            // loop tries again.
            const db::ResultSet rs = killer.execute(QStringLiteral(
                "select count(pg_terminate_backend(pid)) from pg_stat_activity "
                "where wait_event = 'PgSleep' and pid <> pg_backend_pid()"));
            if (rs.rows.at(0).at(0).toInt() > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // A send that succeeds leaves this empty and the checks below fail. Failing inside the try
    // would return while the thread is still joinable, which ends the whole program.
    QString text;
    try {
        QueueMessages(*c_, QStringLiteral("通知"), tels, QStringLiteral("not"));
    } catch (const db::Error &e) {
        text = e.text();
    }
    // Set before the join: if the send ended without ever sleeping, the loop would otherwise find
    // nothing to end and the join would never return.
    done = true;
    kill.join();
    db::Connection check;
    check.setConnectionString(c_->connectionString());
    check.open();
    // The statement of rows 564..1063 was in flight (64 first, then 500 a statement).
    QVERIFY2(text.contains(QStringLiteral("已经放入发送队列: 564 条(共 1200 个号码)")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("正在写入的 500 条不知道是否已经放入发送队列")), qPrintable(text));
    // The interrupted statement left none of its 500 rows behind, so just the first two statements
    // count: 64 + 500.
    QCOMPARE(count(check, QStringLiteral("select count(*) from SmsTable")), 564);
    // The next statement connects again.
    QueueMessage(*c_, QStringLiteral("通知"), QStringLiteral("13800000000"), QString());
    // 564 + 1: the single message went out over `c_`, whose backend had been ended.
    QCOMPARE(count(check, QStringLiteral("select count(*) from SmsTable")), 565);
}

int main(int argc, char **argv)
{
    ui::Application app(argc, argv);
    TestServerQueue tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_serverqueue.moc"
