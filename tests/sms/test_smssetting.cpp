// The SMS settings dialog: what it shows, the balance query as the only verification, the
// modem check, and which keys each save writes. Run once without a credential store (the
// password falls back to Option.ini, with the note) and once with a private keyring.
#include "keyring.h"
#include "smssession.h"
#include "testmain.h"

#include "credentials.h"
#include "smssetting.h"
#include "ui/frmbase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;

namespace {

const QString kFallbackNote = QStringLiteral("本机没有可用的密码保管服务，密码以明文保存在 Option.ini 中。");

bool keyringRun()
{
    // The presence of the variable decides, not its value: even an empty one selects the keyring
    // expectations.
    return qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING");
}

// The operator picks a device, as a click in the drop-down list does.
void choose(TfrmSmsSetting &d, int index)
{
    // setCurrentIndex() alone does not emit activated(), the signal of a user's choice, so both
    // are needed for the dialog to update its fields.
    d.cboSMStype->setCurrentIndex(index);
    emit d.cboSMStype->activated(index);
}

void click(QPushButton *b)
{
    QTest::mouseClick(b, Qt::LeftButton);
}

// Option.ini as the settings were before the dialog opened: the modem queue, an old account.
void oldSettings(test::SmsSession &s)
{
    // DeviceType is left alone on purpose. Without it the dialog opens on index 0, and a test that
    // wants another device sets the key itself.
    s.setSms("Sendsms", "2");
    s.setSms("User", "old");
    s.setSms("Pwd", "oldpw");
}

// The network choice with the simulator's account typed in.
void typeAccount(TfrmSmsSetting &d, const QString &pwd = QStringLiteral("pw"))
{
    // The device comes first, as choosing the network enables the account fields and the query
    // button.
    choose(d, 1);
    d.edtName->setText("demo");
    d.edtPwd->setText(pwd);
}

QStringList smsKeys(const test::SmsSession &s)
{
    // This order, channel, device, user, password, is the one that all expected lists below use.
    return {s.sms("Sendsms"), s.sms("DeviceType"), s.sms("User"), s.sms("Pwd")};
}

} // namespace

class TestSmsSetting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { SetCredentialStoreTimeout(5000); }
    void opening_data();
    void opening();
    void badDeviceType();
    void balanceQuery_data();
    void balanceQuery();
    void networkSavedUnverified();
    void networkSavedVerified();
    void lockedStore();
    void reselectingNetworkUnverifies();
    void modemCheck_data();
    void modemCheck();
    void noSendingChoice();
    void outOfRangeDeviceType();
    void testMessage_data();
    void testMessage();
    void gatewayAddressAsked();
    void badGatewayAddress_data();
    void badGatewayAddress();
    void cancelWritesNothing();
    void restoredWindowKeepsItsState();
    void placedOverTheMainWindow();
};

void TestSmsSetting::opening_data()
{
    QTest::addColumn<QString>("deviceType");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("accountEnabled");
    // Only the network needs an account, so the fields and the query button are enabled for index
    // 1 alone.
    QTest::newRow("no setting") << "" << 0 << false;
    QTest::newRow("network") << "1" << 1 << true;
    QTest::newRow("modem") << "2" << 2 << false;
}

void TestSmsSetting::opening()
{
    QFETCH(QString, deviceType);
    test::SmsSession s;
    if (!deviceType.isEmpty())
        s.setSms("DeviceType", deviceType);
    oldSettings(s);
    TfrmSmsSetting d;
    d.show();
    QCOMPARE(d.windowTitle(), QStringLiteral("短信设置"));
    QTEST(d.cboSMStype->currentIndex(), "index");
    QCOMPARE(d.edtName->text(), QStringLiteral("old"));
    QCOMPARE(d.edtPwd->text(), QStringLiteral("oldpw"));  // an older installation's Pwd is read
    QCOMPARE(d.edtPwd->echoMode(), QLineEdit::Password);
    QTEST(d.edtName->isEnabled(), "accountEnabled");
    QTEST(d.edtPwd->isEnabled(), "accountEnabled");
    QTEST(d.Button1->isEnabled(), "accountEnabled");
    QCOMPARE(d.edtUrl->text(), s.gateway.url());
    QCOMPARE(d.Label15->buddy(), d.edtUrl);
    QTEST(d.edtUrl->isEnabled(), "accountEnabled");
    QCOMPARE(d.edtTest->text(), QStringLiteral("请在此输入你要发送的文字"));
    QCOMPARE(d.edtTel->text(), QStringLiteral("137"));
    QVERIFY(s.boxes.shown.isEmpty());
}

void TestSmsSetting::badDeviceType()
{
    test::SmsSession s;
    s.setSms("DeviceType", "x1");
    s.setSms("User", "old");
    TfrmSmsSetting d;
    d.show();
    QCOMPARE(s.boxes.texts(Kind::ErrorReport), QStringList{"'x1' is not a valid integer value."});
    // The failed conversion stops the loading there: no device is selected, the stored user "old"
    // is not filled in, and the fields keep the enabled state they were built with.
    QCOMPARE(d.cboSMStype->currentIndex(), -1);
    QCOMPARE(d.edtName->text(), QString());
    QVERIFY(d.edtName->isEnabled() && d.Button1->isEnabled());
}

void TestSmsSetting::balanceQuery_data()
{
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<qint64>("balance");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("verified");
    QTest::newRow("good account") << "pw" << qint64(1000) << "1000" << true;
    QTest::newRow("wrong password") << "bad" << qint64(1000) << "连接失败." << false;
    // A correct password with nothing left counts as a failed connection, just like a wrong
    // password, and does not verify the account.
    QTest::newRow("balance 0") << "pw" << qint64(0) << "连接失败." << false;
}

void TestSmsSetting::balanceQuery()
{
    QFETCH(QString, pwd);
    QFETCH(qint64, balance);
    test::SmsSession s;
    // Only the balance is replaced; the account keeps its password "pw".
    s.gateway.accounts["demo"].balance = balance;
    s.setSms("DeviceType", "1");
    TfrmSmsSetting d;
    d.show();
    d.edtName->setText("demo");
    d.edtPwd->setText(pwd);
    click(d.Button1);
    QTEST(d.edtYu->text(), "shown");
    // A successful query disables its own button, which is how the verification is read here.
    // After a failure it stays enabled for another try.
    QTEST(!d.Button1->isEnabled(), "verified");
    QVERIFY(d.edtYu->isReadOnly());
    // The result, good or bad, appears in the balance field and not in a box.
    QVERIFY(s.boxes.shown.isEmpty());
}

void TestSmsSetting::networkSavedUnverified()
{
    test::SmsSession s;
    oldSettings(s);
    TfrmSmsSetting d;
    d.show();
    typeAccount(d);
    click(d.Button2);
    // The device choice is stored as "1", but Sendsms stays "2": messages keep going through the
    // modem queue, and the typed account is dropped.
    QCOMPARE(smsKeys(s), QStringList({"2", "1", "old", "oldpw"}));
    // The operator gets the same success text as for a verified save.
    QCOMPARE(s.boxes.texts(), QStringList{"保存成功."});
    QVERIFY(!d.isVisible());
}

// The texts at the time of saving are stored, even when changed after the query; the
// password goes to the credential store where one answers.
void TestSmsSetting::networkSavedVerified()
{
    test::SmsSession s;
    oldSettings(s);
    s.gateway.accounts.insert("demo2", {"pw2", 5});
    {
        TfrmSmsSetting d;
        d.show();
        typeAccount(d);
        click(d.Button1);
        QVERIFY(!d.Button1->isEnabled());
        d.edtName->setText("demo2");
        d.edtPwd->setText("pw2");
        click(d.Button2);
    }
    QCOMPARE(s.sms("Sendsms"), QStringLiteral("1"));
    QCOMPARE(s.sms("DeviceType"), QStringLiteral("1"));
    QCOMPARE(s.sms("User"), QStringLiteral("demo2"));
    QCOMPARE(ReadSecret("Option.ini", "SMS", "Pwd").value, QStringLiteral("pw2"));
    QCOMPARE(s.sms("Pwd"), keyringRun() ? QString() : QStringLiteral("pw2"));
    const QStringList expected = keyringRun() ? QStringList{"保存成功."} : QStringList{kFallbackNote, "保存成功."};
    QCOMPARE(s.boxes.texts(), expected);
    for (const auto &b : s.boxes.shown)
        QVERIFY(!b.text.contains("pw2"));

    // The note comes at every save that puts the password into the file.
    s.boxes.clear();
    TfrmSmsSetting again;
    again.show();
    QCOMPARE(again.edtPwd->text(), QStringLiteral("pw2"));
    click(again.Button1);
    click(again.Button2);
    QCOMPARE(s.boxes.texts(), expected);
}

// The keyring locked (its prompt declined): the opening says the saved password could not
// be read; the save asks before writing the new one into Option.ini, and keeps it out on No.
void TestSmsSetting::lockedStore()
{
    if (!test::keyring::Available())
        QSKIP("needs the credential store");
    const QString lockedText = QStringLiteral("密码保管服务(钥匙环)已锁定，没有解锁。");
    test::SmsSession s;
    oldSettings(s);
    s.setSms("Pwd", "");
    WriteSecret("Option.ini", "SMS", "Pwd", "oldpw");
    QVERIFY(test::keyring::Lock());
    {
        TfrmSmsSetting d;
        d.show();
        QVERIFY(d.edtPwd->text().isEmpty());
        typeAccount(d);
        click(d.Button1);
        click(d.Button2);
    }
    const QStringList shown = s.boxes.texts();
    QVERIFY(test::keyring::Unlock());
    QCOMPARE(shown, (QStringList{QStringLiteral("取不到保存的网关密码: ") + lockedText
                                     + QStringLiteral("\n请解锁后重新打开本窗口,或重新输入密码."),
                                 lockedText + QStringLiteral("\n是否把密码以明文保存在 Option.ini 中?"), "保存成功."}));
    QCOMPARE(s.sms("User"), QStringLiteral("demo"));
    QVERIFY(s.sms("Pwd").isEmpty());
}

void TestSmsSetting::reselectingNetworkUnverifies()
{
    test::SmsSession s;
    oldSettings(s);
    TfrmSmsSetting d;
    d.show();
    typeAccount(d);
    click(d.Button1);
    choose(d, 0);
    QVERIFY(!d.edtName->isEnabled() && !d.Button1->isEnabled());
    QCOMPARE(d.edtYu->text(), QStringLiteral("1000"));  // the balance stays shown
    // Coming back to the network enables the query button again, and with that the earlier
    // verification is lost, though neither the account nor the shown balance has changed.
    choose(d, 1);
    QVERIFY(d.Button1->isEnabled());
    click(d.Button2);
    // The same result as for an account that was not queried at all.
    QCOMPARE(smsKeys(s), QStringList({"2", "1", "old", "oldpw"}));
}

void TestSmsSetting::modemCheck_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("detected");
    QTest::newRow("row 2 true") << true << true;
    QTest::newRow("row 2 false") << true << false;
    // A missing row counts as no modem, the same as a row that says false.
    QTest::newRow("no row 2") << false << false;
}

void TestSmsSetting::modemCheck()
{
    QFETCH(bool, present);
    QFETCH(bool, detected);
    test::SmsSession s;
    s.setSms("Sendsms", "1");
    s.setSms("DeviceType", "1");
    s.setSms("User", "old");
    s.setSms("Pwd", "oldpw");
    // The detected value comes first and the presence of the row second, the reverse of the column
    // order above.
    s.setModem(detected, present);
    TfrmSmsSetting d;
    d.show();
    choose(d, 2);
    click(d.Button2);
    if (detected) {
        // The modem takes effect at once in both keys, while the stored account is kept for a
        // later return to the network.
        QCOMPARE(smsKeys(s), QStringList({"2", "2", "old", "oldpw"}));
        QCOMPARE(s.boxes.texts(), QStringList{"保存成功."});
        QVERIFY(!d.isVisible());
    } else {
        // A failed check writes nothing, not even the device, and the dialog stays open so that
        // another choice can be made.
        QCOMPARE(smsKeys(s), QStringList({"1", "1", "old", "oldpw"}));
        QCOMPARE(s.boxes.shown.size(), 1);
        QCOMPARE(s.boxes.shown[0].kind, Kind::Error);
        QCOMPARE(s.boxes.shown[0].text, QStringLiteral("没检测到服务器上短信猫硬件设备!"));
        QCOMPARE(s.boxes.shown[0].caption, QStringLiteral("错误"));
        QVERIFY(d.isVisible());
    }
}

// "不发短信" saved means no sending from then on.
void TestSmsSetting::noSendingChoice()
{
    test::SmsSession s;
    oldSettings(s);
    TfrmSmsSetting d;
    d.show();
    choose(d, 0);
    click(d.Button2);
    // Both keys change without any verification, and the account is kept.
    QCOMPARE(smsKeys(s), QStringList({"0", "0", "old", "oldpw"}));
}

void TestSmsSetting::outOfRangeDeviceType()
{
    test::SmsSession s;
    s.setSms("DeviceType", "7");
    TfrmSmsSetting d;
    d.show();
    // 7 is a readable number but not an entry of the list, so nothing is selected and no error is
    // reported, unlike "x1". The account fields are disabled, as for any device but the network.
    QCOMPARE(d.cboSMStype->currentIndex(), -1);
    QVERIFY(!d.edtName->isEnabled() && !d.Button1->isEnabled());
    click(d.Button4);
    // With no selection the index is -1, neither 0 nor 1, and the button answers as it does for
    // the modem.
    QCOMPARE(s.boxes.texts(), QStringList{"通过硬件猫客户端不能测试，请在服务端的短信服务程序测试短信."});
    click(d.Button2);
    // The current index is written as it is, so the 7 is replaced by -1.
    QCOMPARE(s.sms("DeviceType"), QStringLiteral("-1"));
}

void TestSmsSetting::testMessage_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("no sending: nothing") << 0 << "pw" << "" << QStringList();
    QTest::newRow("modem") << 2 << "pw" << "" << QStringList{"通过硬件猫客户端不能测试，请在服务端的短信服务程序测试短信."};
    QTest::newRow("sent") << 1 << "pw" << "" << QStringList{"发送成功，扣减：1条短信"};
    QTest::newRow("no login") << 1 << "bad" << "" << QStringList{"无法连接,错误代码:-1"};
    QTest::newRow("refused") << 1 << "pw" << "内容含有非法字符" << QStringList{"错误提示:内容含有非法字符"};
    QTest::newRow("unreadable") << 1 << "pw" << "OK?" << QStringList{"错误提示:"};
    QTest::newRow("no answer in time") << 1 << "pw" << "<late>"
                                       << QStringList{"短信已经交给网关,但网关没有回复,不知道是否发送成功!"
                                                      "请先查看帐号余额,确认没有发出后再重新发送,以免重复发送、重复扣费."};
}

// A test message is a real send, and verifies nothing for saving.
void TestSmsSetting::testMessage()
{
    QFETCH(int, index);
    QFETCH(QString, pwd);
    QFETCH(QString, reply);
    test::SmsSession s;
    oldSettings(s);
    if (reply == "<late>") {  // answered after the session's time-out of 2 s
        s.gateway.mode = sim::GatewaySimulator::Mode::Late;
        s.gateway.modeForSendsOnly = true;
        s.gateway.lateMs = 4000;
    } else {
        s.gateway.sendReply = reply;
    }
    TfrmSmsSetting d;
    d.show();
    choose(d, index);
    d.edtName->setText("demo");
    d.edtPwd->setText(pwd);
    d.edtTel->setText("13900000001");
    click(d.Button4);
    QTEST(s.boxes.texts(), "boxes");
    if (index == 1 && pwd == "pw") {
        QVERIFY(s.gateway.requests.last().contains("<as_mobile>13900000001</as_mobile>"));
        QVERIFY(s.gateway.requests.last().contains(QStringLiteral("请在此输入你要发送的文字").toUtf8()));
    }
    QVERIFY(d.Button1->isEnabled() || index != 1);
    s.boxes.clear();
    click(d.Button2);
    QCOMPARE(s.sms("User"), QStringLiteral("old"));
}

// The address typed is the one the balance query and the test message call, and the save
// stores it with the verified account.
void TestSmsSetting::gatewayAddressAsked()
{
    test::SmsSession s;
    oldSettings(s);
    sim::GatewaySimulator other;
    other.accounts.insert("demo", {"pw", 7});
    QVERIFY(other.listen());
    TfrmSmsSetting d;
    d.show();
    typeAccount(d);
    d.edtUrl->setText(" " + other.url() + " ");
    click(d.Button4);
    QCOMPARE(s.boxes.texts(), QStringList{"发送成功，扣减：1条短信"});
    click(d.Button1);
    QCOMPARE(d.edtYu->text(), QStringLiteral("6"));
    QVERIFY(s.gateway.requests.isEmpty());
    click(d.Button2);
    QCOMPARE(s.sms("GatewayUrl"), other.url());
    QCOMPARE(s.sms("Sendsms"), QStringLiteral("1"));
}

void TestSmsSetting::badGatewayAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("another scheme") << "ftp://gw.test/smsweb/Service.asmx";
    QTest::newRow("no scheme") << "gw.test/smsweb/Service.asmx";
    QTest::newRow("no host") << "http:///smsweb/Service.asmx";
    QTest::newRow("a blank inside") << "http://gw test/smsweb/Service.asmx";
}

// An address that is not http or https is refused with a message: nothing is asked, the save
// writes nothing and the dialog stays open.
void TestSmsSetting::badGatewayAddress()
{
    QFETCH(QString, typed);
    test::SmsSession s;
    oldSettings(s);
    const QByteArray before = s.folder.readBytes("Option.ini");
    TfrmSmsSetting d;
    d.show();
    typeAccount(d);
    d.edtUrl->setText(typed);
    click(d.Button1);
    click(d.Button4);
    click(d.Button2);
    const QString refusal = QStringLiteral("网关地址不正确,请填写以 http:// 或 https:// 开头的网址!");
    QCOMPARE(s.boxes.texts(Kind::Error), QStringList(3, refusal));
    QCOMPARE(s.boxes.shown.size(), 3);
    QCOMPARE(s.boxes.shown[0].caption, QStringLiteral("错误"));
    QVERIFY(s.gateway.requests.isEmpty());
    QCOMPARE(s.folder.readBytes("Option.ini"), before);
    QVERIFY(d.isVisible());
}

void TestSmsSetting::cancelWritesNothing()
{
    test::SmsSession s;
    oldSettings(s);
    // Comparing the whole file also catches a rewritten or added key that no single check would
    // ask for.
    const QByteArray before = s.folder.readBytes("Option.ini");
    TfrmSmsSetting d;
    d.show();
    typeAccount(d);
    // The account is verified before the cancel, so what keeps it from being stored is the cancel
    // alone.
    click(d.Button1);
    click(d.Button3);
    QVERIFY(!d.isVisible());
    QCOMPARE(s.folder.readBytes("Option.ini"), before);
    QVERIFY(s.boxes.shown.isEmpty());
}

// Restoring the minimised dialog is no new opening: the choice, the typed account and its
// verification stay, and the save stores that account.
void TestSmsSetting::restoredWindowKeepsItsState()
{
    test::SmsSession s;
    oldSettings(s);
    TfrmSmsSetting d;
    d.show();
    typeAccount(d);
    click(d.Button1);
    // If this counted as an opening, the dialog would read the old settings again: index 0, user
    // "old" and no verification.
    test::RestoreAfterMinimising(d);
    QCOMPARE(d.cboSMStype->currentIndex(), 1);
    QCOMPARE(d.edtName->text(), QStringLiteral("demo"));
    QVERIFY(d.edtName->isEnabled() && !d.Button1->isEnabled());
    click(d.Button2);
    // Sendsms moves from "2" to "1", which needs the verification made before the window was
    // minimised.
    QCOMPARE(s.sms("Sendsms"), QStringLiteral("1"));
    QCOMPARE(s.sms("User"), QStringLiteral("demo"));
}

// Without an owner (as the single-message window opens it) it is centred over the main
// window, as every window of the common base is, not in the middle of the screen.
void TestSmsSetting::placedOverTheMainWindow()
{
    test::SmsSession s;
    QWidget main;
    // A small window near the top left corner, centred at about (190, 130), so that its middle and
    // the middle of an ordinary screen are well apart.
    main.setGeometry(40, 30, 300, 200);
    main.show();
    ui::TFrm_Base::setMainWindow(&main);
    TfrmSmsSetting d;
    d.show();
    // Frames are compared instead of client areas, so that title bars and borders count on both
    // sides.
    const QPoint offset = d.frameGeometry().center() - main.frameGeometry().center();
    // Reset before the check below: a failed check returns at once, and the common base would be
    // left holding a pointer to a local window that no longer exists.
    ui::TFrm_Base::setMainWindow(nullptr);
    // Two pixels of tolerance for the halving of odd widths and heights; the message gives the
    // offset that was found.
    QVERIFY2(qAbs(offset.x()) <= 2 && qAbs(offset.y()) <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

LUMORA_TEST_MAIN(TestSmsSetting)
#include "test_smssetting.moc"
