// Every send goes into the send history with its outcome; numbers on the opt-out list are
// left out of both kinds of send; the confirmation names what the operator should know
// (numbers left out, a balance lower than the charge).
#include "smssession.h"
#include "testmain.h"

#include "duanxinwarning.h"
#include "gateway.h"
#include "masssend.h"
#include "optout.h"
#include "sendhistory.h"
#include "shoujiduanxin.h"

#include "connection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;
using Mode = sim::GatewaySimulator::Mode;

namespace {

struct Logged {
    QString kind, channel, outcome, detail, user, tels;
    int count = 0, charged = -1;
    qint64 first = 0, last = 0;
};

std::vector<Logged> sendLog(test::SmsSession &s)
{
    const db::ResultSet rs = s.data->MainConn->execute(QStringLiteral("select * from SendLog order by LogId"));
    std::vector<Logged> out;
    for (size_t r = 0; r < rs.rows.size(); ++r) {
        const auto v = [&](const char *name) { return rs.value(int(r), QString::fromLatin1(name)); };
        out.push_back({v("SendKind").toString(), v("Channel").toString(), v("Outcome").toString(), v("Detail").toString(),
                       v("UserName").toString(), v("Tels").toString(), v("TelCount").toInt(),
                       v("Charged").isNull() ? -1 : v("Charged").toInt(), v("FirstSmsId").toLongLong(),
                       v("LastSmsId").toLongLong()});
    }
    return out;
}

// Confirms the dialog (noting what it showed) and the question.
struct Confirmation {
    QString skipped, balance;
    bool skippedShown = false, balanceShown = false;
};
void confirmTwice(test::SmsSession &s, Confirmation *seen = nullptr)
{
    s.boxes.scripts.push_back([seen](QDialog &d) {
        auto &w = dynamic_cast<TfrmduanxinWarning &>(d);
        if (seen)
            *seen = {w.lblSkipped->text(), w.lblBalance->text(), w.lblSkipped->isVisible(), w.lblBalance->isVisible()};
        w.SpeedButton1->click();
    });
    s.boxes.answers.push_back(true);
}

QStringList sentNumbers(test::SmsSession &s)
{
    for (const QByteArray &r : s.gateway.requests) {
        const int at = r.indexOf("<as_mobile>");
        if (at >= 0)
            return QString::fromUtf8(r.mid(at + 11, r.indexOf("</as_mobile>") - at - 11)).split(',');
    }
    return {};
}

} // namespace

class TestSendRecord : public QObject {
    Q_OBJECT
private slots:
    void gatewayOutcomesRecorded_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("charged");
        QTest::addColumn<QString>("detail");
        QTest::newRow("sent") << int(Mode::Normal) << "" << "已发送" << 2 << "";
        QTest::newRow("refused") << int(Mode::Normal) << "ERR:余额不足" << "发送失败" << -1 << "ERR:余额不足";
        QTest::newRow("no readable answer") << int(Mode::Garbage) << "" << "发送失败" << -1 << "";
        QTest::newRow("no answer in time") << int(Mode::Late) << "" << "结果未知" << -1 << "";
    }
    void gatewayOutcomesRecorded()
    {
        QFETCH(int, mode);
        QFETCH(QString, reply);
        test::SmsSession s;
        s.gateway.sendReply = reply;
        s.useGateway();
        s.setSms("GatewayTimeout", "1");
        s.gateway.mode = Mode(mode);
        s.gateway.modeForSendsOnly = true;
        s.gateway.lateMs = 2500;
        confirmTwice(s);
        MassSend({"13900000001", "13900000002"}, "hi", true, nullptr, QStringLiteral("管理员"));
        const std::vector<Logged> log = sendLog(s);
        QCOMPARE(log.size(), size_t(1));
        QTEST(log[0].outcome, "outcome");
        QTEST(log[0].charged, "charged");
        QCOMPARE(log[0].kind, QStringLiteral("群发"));
        QCOMPARE(log[0].channel, QStringLiteral("网关"));
        QCOMPARE(log[0].user, QStringLiteral("管理员"));
        QCOMPARE(log[0].tels, QStringLiteral("13900000001,13900000002"));
        QCOMPARE(log[0].count, 2);
        QTEST(log[0].detail, "detail");
    }

    // The queue's rows are named by the record, also those before a failure part-way.
    void queuedSendRecordsItsRows()
    {
        test::SmsSession s;
        s.useQueue();
        confirmTwice(s);
        MassSend({"13900000001", "13900000002", "13900000003"}, "hi", true, nullptr);
        confirmTwice(s);
        const bool ok = ui::Guard([] { MassSend({"13900000004", QString(300, '9')}, "hi", true, nullptr); });
        QVERIFY(!ok);
        const std::vector<Logged> log = sendLog(s);
        QCOMPARE(log.size(), size_t(2));
        QCOMPARE(log[0].outcome, QStringLiteral("已排队"));
        QCOMPARE(log[0].channel, QStringLiteral("队列"));
        QCOMPARE(log[0].last - log[0].first, qint64(2));
        QCOMPARE(log[1].first, log[0].last + 1);
        QCOMPARE(log[1].last, log[1].first);  // one row made it before the refused one
        QVERIFY2(log[1].detail.startsWith(QStringLiteral("排队中途失败: ")), qPrintable(log[1].detail));
    }

    // A send list of 100,000 with opt-out numbers among them: they are left out, the
    // confirmation says how many; a list of nothing but opt-out numbers is not sent at all.
    void optOutNumbersLeftOut()
    {
        test::SmsSession s;
        s.useGateway(1000000);
        QStringList tels;
        for (int i = 0; i < 100000; ++i)
            tels << QString::number(13900000000LL + i);
        AddOptOut(*s.data->MainConn, {"13900000007", "+8613900099999", "13800000000"});
        Confirmation seen;
        confirmTwice(s, &seen);
        MassSend(tels, "hi", true, nullptr);
        QVERIFY(seen.skippedShown);
        QCOMPARE(seen.skipped, QStringLiteral("已跳过 2 个退订号码,不会发给他们."));
        const QStringList sent = sentNumbers(s);
        QCOMPARE(sent.size(), 99998);
        QVERIFY(!sent.contains("13900000007") && !sent.contains("13900099999"));
        QCOMPARE(sendLog(s).at(0).count, 99998);

        s.boxes.clear();
        s.gateway.requests.clear();
        MassSend({"13900000007", "13800000000"}, "hi", true, nullptr);
        QCOMPARE(s.boxes.texts(), QStringList{"发送列表中的号码都已退订,没有可以发送的号码!"});
        QVERIFY(s.gateway.requests.isEmpty());
    }

    void singleMessageLeavesOutOptOutAndIsRecorded()
    {
        test::SmsSession s;
        s.useGateway();
        AddOptOut(*s.data->MainConn, {"13900000002"});
        TfrmShouJiDuanxin w;
        w.loginUserName = QStringLiteral("管理员");
        w.show();
        w.edtSmsTel->setText(QStringLiteral("13900000001,13900000002"));
        w.meoSmsText->setPlainText(QStringLiteral("您好"));
        w.SpeedButton40->click();
        QCOMPARE(sentNumbers(s), QStringList{"13900000001"});
        QCOMPARE(s.boxes.texts(), (QStringList{"已跳过 1 个退订号码,只发给其余的号码.", "短信发送成功."}));
        const std::vector<Logged> log = sendLog(s);
        QCOMPARE(log.size(), size_t(1));
        QCOMPARE(log[0].kind, QStringLiteral("单条"));
        QCOMPARE(log[0].tels, QStringLiteral("13900000001"));
        QCOMPARE(log[0].outcome, QStringLiteral("已发送"));

        s.boxes.clear();
        s.gateway.requests.clear();
        w.edtSmsTel->setText(QStringLiteral("13900000002"));
        w.SpeedButton40->click();
        QCOMPARE(s.boxes.texts(), QStringList{"这个号码已退订,短信没有发送."});
        QVERIFY(s.gateway.requests.isEmpty());
    }

    // The balance heard at a balance query, less what sends since were charged, is named when
    // the next send would cost more; unknown or enough, nothing is said.
    void balanceLowerThanTheCharge()
    {
        test::SmsSession s;
        s.useGateway(5);
        NoteBalance(QString(), -1);
        Confirmation seen;
        confirmTwice(s, &seen);
        MassSend({"13900000001", "13900000002"}, "hi", true, nullptr);  // nothing known yet
        QVERIFY(!seen.balanceShown);
        QCOMPARE(LastKnownBalance().balance, qint64(3));  // heard 5, charged 2
        confirmTwice(s, &seen);
        MassSend({"13900000001", "13900000002", "13900000003", "13900000004"}, "hi", true, nullptr);
        QVERIFY(seen.balanceShown);
        QCOMPARE(seen.balance, QStringLiteral("帐号余额只有 3 条,少于本次要扣除的 4 条!"));
    }
};

LUMORA_TEST_MAIN(TestSendRecord)
#include "test_sendrecord.moc"
