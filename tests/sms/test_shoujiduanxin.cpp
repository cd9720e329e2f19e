// The single-message window on both channels: its checks, its outcomes, and its own
// sending-allowed flag refreshed after its settings button.
#include "smssession.h"
#include "serverdb.h"
#include "testmain.h"

#include "shoujiduanxin.h"
#include "smsqunfa.h"
#include "smssetting.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;
using Mode = sim::GatewaySimulator::Mode;

namespace {

const QString kOutcomeUnknown = QStringLiteral("短信已经交给网关,但网关没有回复,不知道是否发送成功!"
                                               "请先查看帐号余额,确认没有发出后再重新发送,以免重复发送、重复扣费.");

// Opens the window, types, presses "发送短信".
struct Window {
    TfrmShouJiDuanxin w;
    // The window is shown before the texts are filled in, and showing it fixes the sending-allowed
    // flag. A test must therefore have its session and channel settings ready before it builds a
    // Window.
    explicit Window(const QString &tel = QString(), const QString &text = QString())
    {
        w.show();
        w.edtSmsTel->setText(tel);
        w.meoSmsText->setPlainText(text);
    }
    void send() { QTest::mouseClick(w.SpeedButton40, Qt::LeftButton); }
};

} // namespace

// Each test makes its own test::SmsSession first and the window after it. The session supplies the
// settings and the gateway, and records the message boxes and queue rows that the tests compare.
class TestShouJiDuanxin : public QObject {
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void gateway_data();
    void gateway();
    void queue();
    void numberListInOneRow_data();
    void numberListInOneRow();
    void queueFailureKeepsStatus();
    void otherChannel();
    void settingsButtonRefreshesFlag();
    void restoredWindowKeepsItsFlag();
};

void TestShouJiDuanxin::checks_data()
{
    QTest::addColumn<QString>("sendsms");
    QTest::addColumn<QString>("tel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("box");
    // The first two rows stop at the channel check, so their number and message don't matter. The
    // blank-field rows use channel "2" to get past it.
    QTest::newRow("no channel") << "" << "139" << "hi" << int(Kind::Error) << "没有设置允许发短信!";
    QTest::newRow("channel 0") << "0" << "139" << "hi" << int(Kind::Error) << "没有设置允许发短信!";
    // Only white space counts as blank here, as it does for the message in the next row, so a
    // plain test for an empty string would not be enough.
    QTest::newRow("blank number") << "2" << " \t" << "hi" << int(Kind::Information) << "手机号码不能为空!!";
    QTest::newRow("blank message") << "2" << "139" << "\n \n" << int(Kind::Information) << "发送的内容不能为空!!";
}

void TestShouJiDuanxin::checks()
{
    QFETCH(QString, sendsms);
    QFETCH(QString, tel);
    QFETCH(QString, text);
    QFETCH(int, kind);
    test::SmsSession s;
    s.setSms("Sendsms", sendsms);
    Window win(tel, text);
    QCOMPARE(win.w.windowTitle(), QStringLiteral("手机短信"));
    win.send();
    // Exactly one box: the first check that fails ends the send, with no general failure box after
    // it.
    QCOMPARE(s.boxes.shown.size(), 1);
    QCOMPARE(int(s.boxes.shown[0].kind), kind);
    QTEST(s.boxes.shown[0].text, "box");
    if (kind == int(Kind::Error))
        QCOMPARE(s.boxes.shown[0].caption, QStringLiteral("错误"));
    // "--" is the status before any send; a refused check leaves it alone, whereas a failed
    // gateway send changes it.
    QCOMPARE(win.w.Label2->text(), QStringLiteral("--"));
    QVERIFY(s.queue().empty());
}

void TestShouJiDuanxin::gateway_data()
{
    // An empty `reply` leaves the simulator's normal answer in place. `boxes` lists every box in
    // order, so most failures expect the specific reason first and then the general "发送失败!".
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("status");
    QTest::newRow("sent") << "pw" << "" << int(Mode::Normal) << QStringList{"短信发送成功."} << "成功发送.";
    QTest::newRow("failed login") << "bad" << "" << int(Mode::Normal) << QStringList{"发送失败!"} << "发送失败.";
    // No password saved: said so, and the gateway is not called with an empty one.
    QTest::newRow("no password") << "" << "" << int(Mode::Normal)
                                 << QStringList{"没有保存网关密码,请在帐号设置中输入密码,获取余额后保存.\n短信没有发送.", "发送失败!"}
                                 << "发送失败.";
    QTest::newRow("refusal") << "pw" << "黑名单号码" << int(Mode::Normal) << QStringList{"黑名单号码", "发送失败!"}
                             << "发送失败.";
    // The reason box comes up with an empty text in this case, and the empty string keeps its
    // place in the list.
    QTest::newRow("network failure") << "pw" << "" << int(Mode::HttpError) << QStringList{"", "发送失败!"} << "发送失败.";
    // The send went out and the answer came after the time-out: it may well have been sent.
    QTest::newRow("no answer") << "pw" << "" << int(Mode::Late) << QStringList{kOutcomeUnknown}
                               << "结果不明,请查看余额.";
}

// Blanks around the number and several numbers joined by "," go to the gateway as typed.
void TestShouJiDuanxin::gateway()
{
    QFETCH(QString, pwd);
    QFETCH(QString, reply);
    QFETCH(int, mode);
    test::SmsSession s;
    s.useGateway();
    s.setSms("Pwd", pwd);
    s.gateway.sendReply = reply;
    s.gateway.mode = Mode(mode);
    // The login is still answered normally, so the failure or delay falls on the send itself.
    s.gateway.modeForSendsOnly = true;
    s.gateway.lateMs = 4000;  // the session's time-out is 2 s
    Window win(" 13900000001,13900000002 ", QStringLiteral("会").repeated(80));
    win.send();
    QTEST(s.boxes.texts(), "boxes");
    QTEST(win.w.Label2->text(), "status");
    // At most a login and a send, so a failed send is not repeated. Without a password nothing may
    // be requested at all.
    QVERIFY(s.gateway.requests.size() <= (pwd.isEmpty() ? 0 : 2));
    if (pwd == "pw")
        QVERIFY(s.gateway.requests.value(1).contains("<as_mobile> 13900000001,13900000002 </as_mobile>"));
    QVERIFY(s.queue().empty());
}

void TestShouJiDuanxin::queue()
{
    test::SmsSession s;
    s.useQueue();
    // The quotes must survive the trip into the database, and the line break shows how line ends
    // are stored.
    const QString text = QStringLiteral("It's \"会员\"日\n第二行");
    Window win(" 13900000001,13900000002", text);
    win.send();
    QCOMPARE(s.boxes.texts(), QStringList{"短信发送成功."});
    QCOMPARE(win.w.Label2->text(), QStringLiteral("成功发送."));
    const std::vector<test::QueueRow> rows = s.queue();
    QCOMPARE(rows.size(), size_t(1));
    // The leading blank is stored as typed, as is the comma between the numbers.
    QCOMPARE(rows[0].tel, QStringLiteral(" 13900000001,13900000002"));
    // The single "\n" from the edit field is stored as "\r\n".
    QCOMPARE(rows[0].text, QStringLiteral("It's \"会员\"日\r\n第二行"));
    QCOMPARE(rows[0].state, QStringLiteral("未发送"));
    QCOMPARE(rows[0].userNo, QStringLiteral("MainForm.Workername"));
    // QString compares a null and an empty string as equal, so this line can't tell them apart;
    // the separate null check below does.
    QCOMPARE(rows[0].shopNo, QString());
    QVERIFY2(!rows[0].shopNoNull, "ShopNo is an empty text, not a missing value");
    QVERIFY(qAbs(rows[0].date.secsTo(QDateTime::currentDateTime())) < 5);
    QVERIFY(s.gateway.requests.isEmpty());
    // Sending clears nothing.
    QCOMPARE(win.w.meoSmsText->toPlainText(), text);
}

void TestShouJiDuanxin::numberListInOneRow_data()
{
    QTest::addColumn<int>("columnChars");  // 0: the shipped file
    QTest::addColumn<int>("numbers");
    QTest::addColumn<QString>("report");   // empty: queued
    // Eleven digits a number plus commas make 12n - 1 characters: 5 numbers give 59, 20 give 239
    // and 22 give 263. With room for 255 characters, 21 numbers (251) would still fit.
    QTest::newRow("shipped, five numbers") << 0 << 5 << "";
    QTest::newRow("shipped, twenty numbers") << 0 << 20 << "";
    QTest::newRow("shipped, past 255 characters")
        << 0 << 22 << "手机号码太长,发送队列里每条最多只能放255个字符(这里有263个),请分几次发送.";
    // The same 59 characters that fit the shipped column are too many for one of 50, so the limit
    // in the message has to follow the actual column.
    QTest::newRow("older file, five numbers")
        << 50 << 5 << "手机号码太长,发送队列里每条最多只能放50个字符(这里有59个),请分几次发送.";
}

// Numbers joined by "," go into one queue row; past the column's size a clear message, not
// the engine's, and nothing queued.
void TestShouJiDuanxin::numberListInOneRow()
{
    QFETCH(int, columnChars);
    QFETCH(int, numbers);
    QFETCH(QString, report);
    if (columnChars && test::OnServer())
        QSKIP("an older Access file's column size");
    test::SmsSession s;
    if (columnChars)
        s.remakeWithSmsTel(columnChars);
    s.useQueue();
    QStringList tels;
    // The LL suffix gives the sum a 64-bit type, since 13900000000 does not fit in 32 bits.
    for (int i = 0; i < numbers; ++i)
        tels << QString::number(13900000000LL + i);
    Window win(tels.join(','), "hi");
    win.send();
    const std::vector<test::QueueRow> rows = s.queue();
    if (report.isEmpty()) {
        QCOMPARE(s.boxes.texts(), QStringList{"短信发送成功."});
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].tel, tels.join(','));
    } else {
        // Only boxes of the error-report kind are compared here; the success box is of no interest
        // once the row has been refused.
        QCOMPARE(s.boxes.texts(Kind::ErrorReport), QStringList{report});
        QVERIFY(rows.empty());
    }
}

void TestShouJiDuanxin::queueFailureKeepsStatus()
{
    test::SmsSession s;
    s.useQueue();
    // 300 digits exceed the 255 characters of the shipped column, so the queue refuses the row.
    Window win(QString(300, '1'), "hi");
    win.send();
    QCOMPARE(s.boxes.shown.size(), 1);
    QCOMPARE(s.boxes.shown[0].kind, Kind::ErrorReport);
    // Unlike a failed gateway send, which sets "发送失败.", a queue error leaves the status as it was.
    QCOMPARE(win.w.Label2->text(), QStringLiteral("--"));
    QVERIFY(s.queue().empty());
}

void TestShouJiDuanxin::otherChannel()
{
    test::SmsSession s;
    // "x" is neither empty nor "0", so it passes the channel check, yet it selects neither the
    // gateway nor the queue.
    s.setSms("Sendsms", "x");
    Window win("139", "hi");
    // The direct call takes the text first and the number second. It reports failure by its result
    // alone: the single box listed below comes from the send button.
    QVERIFY(!win.w.SendOneMessage("hi", "139"));
    win.send();
    QCOMPARE(s.boxes.texts(), QStringList{"发送失败!"});
    QVERIFY(s.queue().empty() && s.gateway.requests.isEmpty());
}

// Its own flag follows its own settings button; the main window's is refreshed only by the
// main window's button. The main window opens it modally from "单条短信".
void TestShouJiDuanxin::settingsButtonRefreshesFlag()
{
    test::SmsSession s;
    // Saving the modem choice is refused unless a modem is detected, so the settings step below
    // depends on this.
    s.setModem(true);
    TfrmSmsQunfa main;
    // Scripts drive modal windows, which block their caller until closed. This one is queued
    // before the main window opens the message window and runs while that window is up.
    s.boxes.scripts.push_back([&](QDialog &d) {
        auto &w = dynamic_cast<TfrmShouJiDuanxin &>(d);
        // No channel has been saved in this session yet, so the flag starts out false.
        QVERIFY(!w.allowSendSms);
        // Queued before Button1 is clicked, because that click doesn't return until the settings
        // dialog has closed.
        s.boxes.scripts.push_back([](QDialog &settings) {
            auto &st = dynamic_cast<TfrmSmsSetting &>(settings);
            st.cboSMStype->setCurrentIndex(2);
            // Setting the index from code doesn't emit `activated`, which Qt sends only for a
            // choice by the user, so it is emitted by hand.
            emit st.cboSMStype->activated(2);
            QTest::mouseClick(st.Button2, Qt::LeftButton);
        });
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        // The same window, still open, has picked up the channel just saved; the send that follows
        // relies on it.
        QVERIFY(w.allowSendSms);
        w.edtSmsTel->setText("13900000001");
        w.meoSmsText->setPlainText("hi");
        QTest::mouseClick(w.SpeedButton40, Qt::LeftButton);
        QTest::mouseClick(w.Button2, Qt::LeftButton);
        QVERIFY(!w.isVisible());
    });
    // Returns only after the message window has closed, so the checks below see the finished
    // result of both scripts.
    main.RbButton3Click();
    QCOMPARE(s.boxes.modalClasses, QStringList({"lumora::TfrmShouJiDuanxin", "lumora::TfrmSmsSetting"}));
    QCOMPARE(s.boxes.texts(), QStringList({"保存成功.", "短信发送成功."}));
    QCOMPARE(s.queue().size(), size_t(1));
    // The saved setting now allows sending, but the main window still holds its earlier value, as
    // its own settings button was never used.
    QVERIFY(!main.allowSendSms);
}

// The flag is computed when the window is shown, not again when it is restored after being
// minimised.
void TestShouJiDuanxin::restoredWindowKeepsItsFlag()
{
    test::SmsSession s;
    s.useQueue();
    TfrmShouJiDuanxin w;
    w.show();
    QVERIFY(w.allowSendSms);
    // Changed behind the open window: computing the flag again on restore would turn it false, so
    // a true value at the end shows that it was kept.
    s.setSms("Sendsms", "0");
    test::RestoreAfterMinimising(w);
    QVERIFY(w.allowSendSms);
}

LUMORA_TEST_MAIN(TestShouJiDuanxin)
#include "test_shoujiduanxin.moc"
