// Parts of a message as the modem receives them: coding, the shared reference and part
// numbers, and no part that cuts a character of two UTF-16 units in half.
#include "encode.h"

#include "texts.h"

#include <QtTest>

using namespace lumora::modemtest;

using namespace lumora::modem;

namespace {

const QString kEmoji = QString::fromUtf8("😀");     // two UTF-16 units
const QString kRareHan = QString::fromUtf8("𠀋");  // CJK extension B: two units too

}  // namespace

class TestEncode : public QObject {
    Q_OBJECT
private slots:
    void parts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("coding");
        QTest::newRow("ascii") << "Meeting at 10" << 1 << int(SMS_Coding_Default_No_Compression);
        QTest::newRow("160 gsm") << repeat("a", 160) << 1 << int(SMS_Coding_Default_No_Compression);
        QTest::newRow("161 gsm") << repeat("a", 161) << 2 << int(SMS_Coding_Default_No_Compression);
        QTest::newRow("chinese") << QString::fromUtf8("您好，明天开会") << 1 << int(SMS_Coding_Unicode_No_Compression);
        QTest::newRow("70 chinese") << repeat(QString::fromUtf8("会"), 70) << 1
                                    << int(SMS_Coding_Unicode_No_Compression);
        QTest::newRow("71 chinese") << repeat(QString::fromUtf8("会"), 71) << 2
                                    << int(SMS_Coding_Unicode_No_Compression);
        QTest::newRow("ascii with one chinese")
            << repeat("a", 100) + QString::fromUtf8("中") << 2 << int(SMS_Coding_Unicode_No_Compression);
    }

    void parts()
    {
        QFETCH(QString, text);
        QFETCH(int, parts);
        QFETCH(int, coding);
        const auto sms = EncodeText(text, 77);
        QCOMPARE(sms->Number, parts);
        QString joined;
        for (int i = 0; i < sms->Number; ++i) {
            QCOMPARE(int(sms->SMS[i].Coding), coding);
            joined += FromGammuText(sms->SMS[i].Text);
            if (parts > 1) {
                const GSM_UDHHeader &udh = sms->SMS[i].UDH;
                QCOMPARE(int(udh.Type), int(UDH_ConcatenatedMessages));
                QCOMPARE(int(udh.Text[3]), 77);  // the reference given
                QCOMPARE(int(udh.Text[4]), parts);
                QCOMPARE(int(udh.Text[5]), i + 1);
            }
        }
        QCOMPARE(joined, text);
    }

    // A character of two units placed across every part boundary of a two- and a three-part
    // message: no part ends on the first unit of a pair, the parts join back to the text.
    void surrogatePairsStayWhole_data()
    {
        QTest::addColumn<QString>("text");
        for (const QString &wide : {kEmoji, kRareHan})
            for (int before : {65, 66, 67, 131, 132, 133})
                QTest::addRow("%s after %d", wide == kEmoji ? "emoji" : "ext-B", before)
                    << repeat(QString::fromUtf8("中"), before) + wide + repeat(QString::fromUtf8("文"), 10);
        QTest::newRow("only pairs") << repeat(kEmoji, 80);
    }

    void surrogatePairsStayWhole()
    {
        QFETCH(QString, text);
        const auto sms = EncodeText(text, 1);
        QVERIFY(sms->Number > 1);
        QString joined;
        for (int i = 0; i < sms->Number; ++i) {
            const QString part = FromGammuText(sms->SMS[i].Text);
            QVERIFY2(!part.back().isHighSurrogate(),
                     qPrintable(QStringLiteral("part %1 ends mid-character").arg(i + 1)));
            QVERIFY(!part.front().isLowSurrogate());
            QVERIFY(part.size() <= 67);
            joined += part;
        }
        QCOMPARE(joined, text);
    }

    void tooLongIsRefused()
    {
        QVERIFY_THROWS_EXCEPTION(EncodeError, EncodeText(repeat(QString::fromUtf8("长"), 67 * 60), 1));
    }
};

QTEST_GUILESS_MAIN(TestEncode)
#include "test_encode.moc"
