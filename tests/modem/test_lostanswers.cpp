// The modem took a message and then hung or vanished before its answer: that message may
// have gone out, so it becomes "状态未知" and is not sent again; the modem is found again and
// the next row goes out.
#include "faultcase.h"

#include "texts.h"

#include <QtTest>

using namespace lumora::modemtest;

class TestLostAnswers : public QObject {
    Q_OBJECT
private slots:
    void lostAnswers_data()
    {
        lumora::modemtest::AddFaultColumns();
        const QString one = u("短信一");
        const QString three = QString(150, QChar(u'长'));  // three parts
        const QStringList middleUnknown{u("已发送"), u("状态未知"), u("已发送")};
        QTest::newRow("answer lost in a hang")
            << QStringList{"--mode", "hang", "--fault-point", "answer", "--fault-at", "1", "--fault-for", "4"}
            << QStringList{one, one, one} << middleUnknown << QList<int>{1, 1, 1} << 3;
        QTest::newRow("first part's answer lost as it vanishes")
            << QStringList{"--mode", "vanish", "--fault-point", "answer", "--fault-at", "1", "--fault-for", "2"}
            << QStringList{one, three, one} << middleUnknown << QList<int>{1, 0, 1} << 3;
    }

    void lostAnswers()
    {
        lumora::modemtest::CheckFaultCase();
    }
};

QTEST_GUILESS_MAIN(TestLostAnswers)
#include "test_lostanswers.moc"
