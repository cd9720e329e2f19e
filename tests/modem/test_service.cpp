// The service against libgammu's dummy phone: states of the queue rows, the bookkeeping of
// accepted parts, the modem flag, and what a restart does with rows left in hand.
#include "servicefolder.h"

#include "connection.h"
#include "queuestore.h"

#include "texts.h"

#include <QtTest>

using namespace lumora;
using namespace lumora::modemtest;

class TestService : public QObject {
    Q_OBJECT
private slots:
    // Every queued row goes out: several numbers of one row each get every part; a row
    // without a number fails; rows in other states are left alone.
    void sendsQueuedRows()
    {
        ServiceFolder f;
        const auto ids = f.queue(u("明天上午十点开会"), {"13800000001", "13800000002,13800000003", " , "});
        const auto longOne = f.queue(repeat(u("长"), 100), {"13900000009"});
        f.execute("insert into SmsTable (SmsText, SmsTel, State) values ('x', '13700000000', '已发送')");
        QString log;
        QCOMPARE(RunService(f.dummySettings(), &log), 0);

        QCOMPARE(f.state(ids[0]), u("已发送"));
        QCOMPARE(f.state(ids[1]), u("已发送"));
        QCOMPARE(f.state(ids[2]), u("发送失败"));
        QCOMPARE(f.state(longOne[0]), u("已发送"));
        const auto parts = f.acceptedParts();
        QCOMPARE(parts.size(), size_t(5));
        QCOMPARE(parts[1].tel, QStringLiteral("13800000002"));
        QCOMPARE(parts[2].tel, QStringLiteral("13800000003"));
        QCOMPARE(parts[3].parts, 2);
        QCOMPARE(parts[4].part, 2);
        QCOMPARE(f.rows().back().state, u("已发送"));  // the row that was not queued

        // One line per state change, and no message beyond its first characters.
        QCOMPARE(log.count(u("未发送 → 发送中")), 4);
        QCOMPARE(log.count(u("发送中 → 已发送")), 3);
        QCOMPARE(log.count(u("发送中 → 发送失败")), 1);
        QVERIFY(!log.contains(u("十点开会")));
        QVERIFY(!log.contains(repeat(u("长"), 7)));
    }

    // The modem flag: written true once the modem answers, false when the service stops;
    // the row is made when the file lacks it.
    void modemFlag()
    {
        ServiceFolder f;
        f.execute("delete from OptionTable");
        QCOMPARE(f.modemFlag(), -1);
        QString log;
        QCOMPARE(RunService(f.dummySettings(), &log), 0);
        QVERIFY(log.contains(u("boolValue = true")));
        QCOMPARE(f.modemFlag(), 0);
    }

    // Without a modem, --once ends with its own exit code, the rows still waiting and the
    // flag false.
    void noModem()
    {
        ServiceFolder f;
        const auto ids = f.queue("hello", {"13800000001"});
        auto settings = f.dummySettings();
        settings.connection = QStringLiteral("at115200");
        settings.model.clear();
        settings.device = f.file("no-such-device");
        QString log;
        QCOMPARE(RunService(settings, &log), 3);
        QCOMPARE(f.state(ids[0]), u("未发送"));
        QCOMPARE(f.modemFlag(), 0);
        QVERIFY(log.contains(u("短信猫不可用")));
    }

    // Rows this service left "发送中" (a crash) become "状态未知" at start and are not sent;
    // another service's rows in hand are not touched.
    void restartAfterCrash()
    {
        ServiceFolder f;
        const auto ids = f.queue("hello", {"13800000001", "13800000002", "13800000003"});
        auto c = f.connect();
        modem::QueueStore mine(*c, "test-service");
        modem::QueueStore other(*c, "other-service");
        mine.prepare();
        QVERIFY(mine.claim(ids[0]));
        QVERIFY(other.claim(ids[1]));
        QVERIFY(!mine.claim(ids[1]));  // taken: the claim is refused
        c.reset();

        QCOMPARE(RunService(f.dummySettings()), 0);
        QCOMPARE(f.state(ids[0]), u("状态未知"));
        QCOMPARE(f.state(ids[1]), u("发送中"));
        QCOMPARE(f.state(ids[2]), u("已发送"));
        QCOMPARE(f.acceptedParts().size(), size_t(1));
    }

    // A row released with some parts accepted (the service stopped between two parts):
    // taken again, only the parts not yet accepted go out, with the reference of the first.
    void retrySendsOnlyWhatWasNotAccepted()
    {
        ServiceFolder f;
        const auto ids = f.queue(repeat(u("续"), 150), {"13800000001,13800000002"});
        auto c = f.connect();
        modem::QueueStore store(*c, "test-service");
        store.prepare();
        const auto claimed = store.claim(ids[0]);
        QVERIFY(claimed);
        store.recordAccepted(ids[0], "13800000001", 1, 3, 17);
        store.recordAccepted(ids[0], "13800000001", 2, 3, 18);
        store.release(ids[0]);
        c.reset();

        QCOMPARE(RunService(f.dummySettings()), 0);
        QCOMPARE(f.state(ids[0]), u("已发送"));
        const auto parts = f.acceptedParts();
        QCOMPARE(parts.size(), size_t(6));  // each part of each number exactly once
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(parts[i].tel, i < 3 ? QStringLiteral("13800000001") : QStringLiteral("13800000002"));
            QCOMPARE(parts[i].part, i % 3 + 1);
        }
        auto again = f.connect();
        const db::ResultSet claim = again->execute("select ConcatId from ModemClaim");
        QCOMPARE(claim.rows.size(), size_t(1));
        QCOMPARE(claim.rows[0][0].toInt(), claimed->concatId);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
