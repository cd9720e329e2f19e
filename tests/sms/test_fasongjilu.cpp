// The send history window over recorded sends: newest first, the filters, a queued send's
// rows with their states as another program moves them on, "再次发送", the export.
#include "smssession.h"
#include "testmain.h"

#include "fasongjilu.h"
#include "sendhistory.h"
#include "smsqueue.h"

#include "connection.h"
#include "dbgrid.h"
#include "query.h"
#include "workbook.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// Only a sent record carries a charge, one per number: two numbers give 2, while a refused or
// queued record gets -1. The queue id range is left for the caller to fill in.
SendRecord record(const QDateTime &when, const QString &outcome, const QStringList &tels)
{
    SendRecord r;
    r.when = when;
    r.user = QStringLiteral("管理员");
    r.kind = QStringLiteral("群发");
    r.channel = QStringLiteral("网关");
    r.message = QStringLiteral("周末八折");
    r.tels = tels;
    r.charged = outcome == outcome::kSent ? int(tels.size()) : -1;
    r.outcome = outcome;
    return r;
}

// Column `field` of every row the history lists.
QStringList listed(TfrmFasongJilu &w, const QString &field)
{
    // Everything is fetched first, because the loop runs only to the count of rows fetched so far.
    QStringList out;
    w.aqyJilu->fetchAll();
    for (int r = 0; r < w.aqyJilu->fetchedCount(); ++r)
        out << w.aqyJilu->value(r, w.aqyJilu->fieldIndex(field)).toString();
    return out;
}

// Three sends: two through the gateway yesterday and today, one queued today.
struct History {
    // The member order matters. The window holds a pointer to the session's connection and a
    // callback that writes to resent, so it is declared after both and destroyed before them.
    test::SmsSession s;
    QStringList resent;
    std::unique_ptr<TfrmFasongJilu> window;
    // Initialised before the constructor body runs, although declared last. The fixed time keeps
    // the offsets of one and two minutes on the same day at whatever hour the test runs.
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 30));

    History()
    {
        db::Connection &c = *s.data->MainConn;
        RecordSend(c, record(today.addDays(-1), outcome::kSent, {"13900000001", "13900000002"}));
        RecordSend(c, record(today.addSecs(60), outcome::kRefused, {"13900000003"}));
        SendRecord queued = record(today.addSecs(120), outcome::kQueued, {"13900000004", "13900000005", "13900000006"});
        queued.channel = QStringLiteral("队列");
        // The id range is taken around the queueing: if the last id was 10, three messages give 11
        // to 13. This holds only while nobody else queues in between.
        queued.firstSmsId = LastQueuedSmsId(c) + 1;
        QueueMessages(c, queued.message, queued.tels, QString::fromLatin1(kMassSendShopNo));
        queued.lastSmsId = LastQueuedSmsId(c);
        RecordSend(c, queued);
        window = std::make_unique<TfrmFasongJilu>(&c, [this](const QStringList &tels) { resent << tels; });
        // A week back, so that yesterday's send is in the list from the start.
        window->dtpFrom->setDate(today.date().addDays(-7));
        window->show();
    }
};

} // namespace

// Each test builds its own session and window, so states changed in one are not seen by the next.
class TestFasongJilu : public QObject {
    Q_OBJECT
private slots:
    // Expected outcomes stand in time order, newest first: queued at 9:32, refused at 9:31, sent
    // yesterday at 9:30. All six numbers contain seven zeros in a row, so the partial number
    // matches every send.
    void filters_data()
    {
        QTest::addColumn<int>("fromDaysAgo");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("tel");
        QTest::addColumn<QStringList>("outcomes");
        QTest::newRow("all, newest first") << 7 << "全部" << "" << QStringList{"已排队", "发送失败", "已发送"};
        QTest::newRow("today only") << 0 << "全部" << "" << QStringList{"已排队", "发送失败"};
        QTest::newRow("by outcome") << 7 << "已发送" << "" << QStringList{"已发送"};
        QTest::newRow("by number") << 7 << "全部" << "13900000005" << QStringList{"已排队"};
        QTest::newRow("part of a number") << 7 << "全部" << "0000000" << QStringList{"已排队", "发送失败", "已发送"};
        QTest::newRow("nothing") << 7 << "结果未知" << "" << QStringList{};
    }
    void filters()
    {
        QFETCH(int, fromDaysAgo);
        History h;
        h.window->dtpFrom->setDate(QDate::currentDate().addDays(-fromDaysAgo));
        QFETCH(QString, outcome);
        QFETCH(QString, tel);
        h.window->cboOutcome->setCurrentText(outcome);
        h.window->edtTel->setText(tel);
        h.window->Button1->click();
        QTEST(listed(*h.window, QStringLiteral("Outcome")), "outcomes");
        QCOMPARE(h.s.boxes.texts(Kind::ErrorReport), QStringList{});
    }

    // A queued send shows its rows; the states another program writes appear while the window
    // is open; "再次发送" then puts back only the failed numbers.
    void queuedSendFollowsTheServiceAndSendsTheFailedAgain()
    {
        History h;
        // Row 0 is the newest send, the queued one, and its three numbers are the three queue
        // rows.
        QCOMPARE(h.window->aqyJilu->currentRow(), 0);
        QCOMPARE(h.window->aqySmsRows->recordCount(), 3);
        QCOMPARE(h.window->lblRows->text(), QStringLiteral("队列中的短信: 未发送 3"));
        // What the modem-side service does, on its own connection to the file.
        db::Connection service;
        // A second connection with the same settings plays the other program, so the window can
        // learn of the changes only from the database.
        service.setConnectionString(h.s.data->MainConn->connectionString());
        service.open();
        service.execute(QStringLiteral("update SmsTable set State = '已发送' where SmsTel = '13900000004'"));
        service.execute(QStringLiteral("update SmsTable set State = '发送失败' where SmsTel = '13900000006'"));
        // The test does not refresh the window; it waits up to five seconds for it to notice by
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(h.window->lblRows->text(), QStringLiteral("队列中的短信: 发送失败 1, 已发送 1, 未发送 1"), 5000);
        // Of the three numbers one is sent and one still waiting, so only the third goes back.
        h.window->Button2->click();
        QCOMPARE(h.resent, QStringList{"13900000006"});
        QCOMPARE(h.s.boxes.texts(), QStringList{"已把 1 个号码放回发送列表."});
        // A gateway send puts back all its numbers.
        h.resent.clear();
        // Row 2 is yesterday's gateway send. It has no rows in the queue, so the query for them is
        // closed.
        h.window->aqyJilu->setCurrentRow(2);
        QVERIFY(!h.window->aqySmsRows->isOpen());
        h.window->Button2->click();
        QCOMPARE(h.resent, (QStringList{"13900000001", "13900000002"}));
    }

    void exportWritesTheListedSends()
    {
        History h;
        h.window->cboOutcome->setCurrentText(QStringLiteral("发送失败"));
        h.window->Button1->click();
        const QString path = h.s.folder.file(QStringLiteral("记录.xlsx"));
        // The answer to the file dialog must be waiting before the click that asks for it.
        h.s.boxes.fileNames.push_back(path);
        h.window->Button3->click();
        QCOMPARE(h.s.boxes.texts(Kind::Information), QStringList{"已导出 1 条发送记录到 记录.xlsx ."});
        auto book = workbook::Workbook::open(path);
        book->activateFirstSheet();
        // The header row and the one send that passed the filter.
        QCOMPARE(book->usedRangeRowCount(), 2);
        QCOMPARE(book->cellText(1, 1), QStringLiteral("发送时间"));
        QCOMPARE(book->cellText(2, 7), QStringLiteral("发送失败"));
        QCOMPARE(book->cellText(2, 9), QStringLiteral("周末八折"));
    }

    // A database made before the history existed gains its table when the window opens.
    void olderDatabaseGainsTheTable()
    {
        // The History fixture would not do here, since it records sends before it opens the
        // window.
        test::SmsSession s;
        TfrmFasongJilu w(s.data->MainConn, [](const QStringList &) {});
        // The script is set beforehand because ExecModal returns only once the dialog has been
        // closed.
        s.boxes.scripts.push_back([](QDialog &d) { d.close(); });
        ui::ExecModal(w);
        QCOMPARE(s.boxes.texts(Kind::ErrorReport), QStringList{});
        // The query needs the table to exist, and 0 shows that it was made empty.
        QCOMPARE(s.data->MainConn->execute(QStringLiteral("select count(*) from SendLog")).rows.at(0).at(0).toInt(), 0);
    }
};

LUMORA_TEST_MAIN(TestFasongJilu)
#include "test_fasongjilu.moc"
