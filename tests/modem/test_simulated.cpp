// The service against the simulated modem: what reaches the network, decoded from the PDUs
// the modem received (number, service centre, text, coding, concatenation headers).
#include "servicefolder.h"
#include "simulatedmodem.h"

#include "texts.h"

#include <QtTest>

using namespace lumora::modemtest;

class TestSimulated : public QObject {
    Q_OBJECT
private slots:
    void whatTheModemReceives()
    {
        ServiceFolder f;
        SimulatedModem modem(f.path());
        const QString chinese = u("明天上午十点开会，请准时参加");
        const QString threeParts = repeat(u("中"), 66) + u("😀") + repeat(u("文"), 70);  // the pair at a cut
        const QString gsm = u("Price {10} EUR, ok?");
        f.queue(chinese, {"13800000001,+8613800000002"});
        f.queue(threeParts, {"13800000003"});
        f.queue(gsm, {"13800000004"});
        auto settings = f.dummySettings();
        settings.device = modem.device();
        settings.connection = QStringLiteral("at115200");
        settings.model.clear();
        QCOMPARE(RunService(settings), 0);
        for (const Row &r : f.rows())
            QCOMPARE(r.state, u("已发送"));

        QCOMPARE(modem.messagesTo("13800000001"), QStringList{chinese});
        QCOMPARE(modem.messagesTo("+8613800000002"), QStringList{chinese});
        QCOMPARE(modem.messagesTo("13800000003"), QStringList{threeParts});
        QCOMPARE(modem.messagesTo("13800000004"), QStringList{gsm});

        const auto parts = modem.received();
        QCOMPARE(parts.size(), size_t(6));
        for (const ReceivedPart &p : parts) {
            QCOMPARE(p.smsc, QStringLiteral("+8613800100500"));  // the SIM's, as the modem told it
            QCOMPARE(p.ucs2, p.number != "13800000004");
            QVERIFY(!p.text.back().isHighSurrogate());
        }
        for (int i = 0; i < 3; ++i) {
            const ReceivedPart &p = parts[2 + i];
            QCOMPARE(p.parts, 3);
            QCOMPARE(p.part, i + 1);
            QCOMPARE(p.reference, parts[2].reference);
        }
        QCOMPARE(parts[0].reference, -1);  // one part: no header
    }
};

QTEST_GUILESS_MAIN(TestSimulated)
#include "test_simulated.moc"
