// A modem that refuses messages (+CMS ERROR after the message): a refused message is tried
// again, only its parts not yet accepted, up to Retries tries; then "发送失败" with the
// modem's error code.
#include "faultcase.h"

#include "texts.h"

#include <QtTest>

using namespace lumora::modemtest;

class TestRefusals : public QObject {
    Q_OBJECT
private slots:
    void refusals_data()
    {
        lumora::modemtest::AddFaultColumns();
        const QString one = u("短信一");
        const QString three = QString(150, QChar(u'长'));  // three parts
        QTest::newRow("refused once") << QStringList{"--mode", "refuse", "--fault-at", "1"} << QStringList{one, one}
                                      << QStringList{u("已发送"), u("已发送")} << QList<int>{1, 1} << 3;
        QTest::newRow("refused to the last try")
            << QStringList{"--mode", "refuse", "--fault-at", "1", "--fault-count", "9"} << QStringList{one, one}
            << QStringList{u("已发送"), u("发送失败")} << QList<int>{1, 0} << 2;
        QTest::newRow("second part refused") << QStringList{"--mode", "refuse", "--fault-at", "1"} << QStringList{three}
                                             << QStringList{u("已发送")} << QList<int>{1} << 3;
    }

    void refusals()
    {
        lumora::modemtest::CheckFaultCase();
    }
};

QTEST_GUILESS_MAIN(TestRefusals)
#include "test_refusals.moc"
