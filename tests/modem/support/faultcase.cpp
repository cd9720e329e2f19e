#include "faultcase.h"

#include "servicefolder.h"
#include "simulatedmodem.h"

#include "connection.h"

#include <QtTest>

namespace lumora::modemtest {

void AddFaultColumns()
{
    QTest::addColumn<QStringList>("simulator");
    QTest::addColumn<QStringList>("texts");    // one row each, to 1380000000<i>
    QTest::addColumn<QStringList>("states");   // expected, row by row
    QTest::addColumn<QList<int>>("received");  // whole messages each number received
    QTest::addColumn<int>("retries");
}

void CheckFaultCase()
{
    QFETCH(QStringList, simulator);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, states);
    QFETCH(QList<int>, received);
    QFETCH(int, retries);
    ServiceFolder f;
    SimulatedModem modem(f.path(), simulator);
    std::vector<qint64> ids;
    for (int i = 0; i < texts.size(); ++i)
        ids.push_back(f.queue(texts[i], {QStringLiteral("1380000000%1").arg(i)}).front());
    auto settings = f.dummySettings();
    settings.device = modem.device();
    settings.connection = QStringLiteral("at115200");
    settings.model.clear();
    settings.retries = retries;
    settings.timeoutSeconds = 3;
    settings.smsc = QStringLiteral("+8613900000000");
    QString log;
    QCOMPARE(RunService(settings, &log), 0);
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(f.state(ids[i]), states[i]);
        QCOMPARE(modem.messagesTo(QStringLiteral("1380000000%1").arg(i)).size(), received[i]);
    }
    // No part went out twice; a lost answer may leave a message short of parts, never over.
    QSet<QString> seen;
    for (const ReceivedPart &p : modem.received()) {
        QCOMPARE(p.smsc, settings.smsc);
        const QString key = QStringLiteral("%1/%2/%3").arg(p.number).arg(p.reference).arg(p.part);
        QVERIFY2(!seen.contains(key), qPrintable(key));
        seen.insert(key);
    }
    if (!simulator.contains(QStringLiteral("refuse"))) {
        QVERIFY(log.contains(QString::fromUtf8("短信猫不可用")));
        QCOMPARE(log.count(QString::fromUtf8("短信猫就绪")), 2);  // found again
    }
    if (states.contains(QString::fromUtf8("发送失败"))) {
        auto c = f.connect();
        const auto rs = c->execute(QStringLiteral("select Tries, ErrorCode from ModemClaim where SmsId = :id"),
                                   {{QStringLiteral("id"), ids[1]}});
        QCOMPARE(rs.value(0, QStringLiteral("Tries")).toInt(), retries);
        QCOMPARE(rs.value(0, QStringLiteral("ErrorCode")).toInt(), 500);  // the modem's +CMS ERROR
    }
}

}  // namespace lumora::modemtest
