// The length rule of messages and the confirmation dialog that shows it with the estimate.
#include "testmain.h"

#include "duanxinwarning.h"
#include "messagelength.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace lumora;

// Counting and the dialog are checked apart: CountMessageLength turns text into a length, while
// the dialog takes a ready length and a count of numbers and works out the estimate from those
// two.
class TestMessageLength : public QObject {
    Q_OBJECT
private slots:
    void counting_data();
    void counting();
    void blanks();
    void dialog_data();
    void dialog();
    void dialogResult();
};

void TestMessageLength::counting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    const QString han = QStringLiteral("会");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("66 Chinese") << han.repeated(66) << 66;
    QTest::newRow("67 Chinese") << han.repeated(67) << 67;
    // Chinese characters and letters weigh the same: 100 + 33 = 133.
    QTest::newRow("133 mixed") << han.repeated(100) + QString(33, 'x') << 133;
    QTest::newRow("134 ASCII") << QString(134, '7') << 134;
    QTest::newRow("a letter counts as a Chinese character") << QStringLiteral("ab会员") << 4;
    QTest::newRow("spaces, tabs and line breaks count nothing") << QStringLiteral(" a b\r\n\tc \r\n") << 3;
    // U+4E02 is 0x81 0x40 in GBK: the second byte is printable ASCII.
    QTest::newRow("second byte printable, once") << QStringLiteral("丂") << 1;
    // Counting goes by GBK bytes: a printable ASCII byte counts 1, and high bytes count 1 for each
    // pair. Two of these characters give two 0x40 bytes and two 0x81 bytes, so 2 + 1 = 3. A single
    // one gives 1, its lone high byte being dropped.
    QTest::newRow("second byte printable, twice") << QStringLiteral("丂丂") << 3;
    QTest::newRow("DEL counts as a high byte") << QStringLiteral("\x7f\x7f") << 1;
    // The emoji takes two QChars but becomes one '?' in GBK, so with the letter the length is 2.
    QTest::newRow("GBK cannot hold it: '?'") << QStringLiteral("😀a") << 2;
}

void TestMessageLength::counting()
{
    QFETCH(QString, text);
    QTEST(CountMessageLength(text), "length");
}

void TestMessageLength::blanks()
{
    // Control characters such as 0x01 are blank as well, not just spaces and line breaks.
    QVERIFY(IsBlank(QStringLiteral(" \r\n\t\x01 ")));
    QVERIFY(!IsBlank(QStringLiteral(" 会 ")));
    QCOMPARE(TrimBlanks(QStringLiteral("\r\n 13900000000 \t")), QStringLiteral("13900000000"));
    // DEL is not a blank, in line with the counting, where it has a weight.
    QCOMPARE(TrimBlanks(QStringLiteral("\x7f")), QStringLiteral("\x7f"));
}

void TestMessageLength::dialog_data()
{
    QTest::addColumn<int>("numbers");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("estimate");
    QTest::addColumn<bool>("warned");
    // The estimate follows numbers * (length / 67 + 1) in whole numbers: 133 / 67 + 1 = 2, but 134
    // / 67 + 1 = 3. For 10 numbers of length 67 it is 10 * 2 = 20.
    QTest::newRow("66") << 1 << 66 << "1" << false;
    QTest::newRow("67") << 1 << 67 << "2" << true;
    QTest::newRow("133") << 1 << 133 << "2" << true;
    QTest::newRow("134") << 1 << 134 << "3" << true;
    QTest::newRow("10 numbers of 67") << 10 << 67 << "20" << true;
    QTest::newRow("3 numbers of 5") << 3 << 5 << "3" << false;
}

void TestMessageLength::dialog()
{
    QFETCH(int, numbers);
    QFETCH(int, length);
    TfrmduanxinWarning d;
    QCOMPARE(d.windowTitle(), QStringLiteral("短信发送"));
    // The dialog is not shown yet, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the line would appear with the dialog.
    QVERIFY(!d.Label6->isVisibleTo(&d));
    // Both values have to be set before show(), because the fields are filled when the dialog
    // opens.
    d.numberCount = numbers;
    d.messageLength = length;
    d.show();
    QCOMPARE(d.Edit1->text(), QString::number(numbers));
    QCOMPARE(d.Edit2->text(), QString::number(length));
    QTEST(d.Edit3->text(), "estimate");
    QTEST(d.Label6->isVisible(), "warned");
    QVERIFY(d.Edit1->isReadOnly() && d.Edit2->isReadOnly() && d.Edit3->isReadOnly());
}

void TestMessageLength::dialogResult()
{
    {
        TfrmduanxinWarning d;
        d.show();
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
        QCOMPARE(d.sendResult, QStringLiteral("OK"));
        QVERIFY(!d.isVisible());
    }
    {
        TfrmduanxinWarning d;
        d.show();
        QTest::mouseClick(d.SpeedButton2, Qt::LeftButton);
        QCOMPARE(d.sendResult, QString());
        QVERIFY(!d.isVisible());
    }
    // Closing leaves the same empty result as the cancel button, so a caller can treat everything
    // but "OK" as a refusal.
    TfrmduanxinWarning d;
    d.show();
    d.close();  // the close box
    QCOMPARE(d.sendResult, QString());
}

LUMORA_TEST_MAIN(TestMessageLength)
#include "test_messagelength.moc"
