// A modem that hangs, answers garbage or vanishes (unplugged): every command is bounded in
// time, the modem is opened again and found again while the queue waits, and the message in
// hand goes out once. A message whose answer was lost (the modem took it, then hung or
// vanished) becomes "状态未知" and is never sent again.
#include "faultcase.h"

#include "texts.h"

#include <QtTest>

using namespace lumora::modemtest;

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void faults_data()
    {
        lumora::modemtest::AddFaultColumns();
        const QString one = u("短信一");
        const QStringList sent3{u("已发送"), u("已发送"), u("已发送")};
        QTest::newRow("hangs at the prompt") << QStringList{"--mode", "hang", "--fault-at", "1", "--fault-for", "4"}
                                             << QStringList{one, one, one} << sent3 << QList<int>{1, 1, 1} << 3;
        QTest::newRow("garbage") << QStringList{"--mode", "garbage", "--fault-at", "1", "--fault-for", "3"}
                                 << QStringList{one, one, one} << sent3 << QList<int>{1, 1, 1} << 3;
        QTest::newRow("vanishes at the prompt")
            << QStringList{"--mode", "vanish", "--fault-at", "1", "--fault-for", "2"} << QStringList{one, one, one}
            << sent3 << QList<int>{1, 1, 1} << 3;
    }

    void faults()
    {
        lumora::modemtest::CheckFaultCase();
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "test_faults.moc"
