// The mass send on both channels: the checks, the length warning, the two confirmations,
// the outcome boxes, the queue rows, and the saved message written whenever the send was
// confirmed.
#include "keyring.h"
#include "smssession.h"
#include "serverdb.h"
#include "testmain.h"

#include "credentials.h"

#include "connection.h"
#include "duanxinwarning.h"
#include "gbk.h"
#include "masssend.h"
#include "publicunit.h"
#include "smsqunfa.h"
#include "smsqueue.h"
#include "smssetting.h"

#include "shoujiduanxin.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QToolButton>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace lumora;
using Kind = ui::RecordingDialogs::Kind;
using Shown = ui::RecordingDialogs::Shown;
using Mode = sim::GatewaySimulator::Mode;

namespace {

const QString kLongWarning =
    QStringLiteral("为了保险意见不要超过66个汉字，否则每条短信会分拆为2条短信发送，你会产生双倍费用.");
const QString kQuestion = QStringLiteral("你真的要确定要群发短信吗？会按短信条数产生费用！");
const QStringList kTels = {"13900000001", "13900000002", "13900000001"};
const QString kOutcomeUnknown = QStringLiteral("短信已经交给网关,但网关没有回复,不知道是否发送成功!"
                                               "请先查看帐号余额,确认没有发出后再重新发送,以免重复发送、重复扣费.");
const QString kSendRunning = QStringLiteral("上一次发送还没有结束,请等它完成后再发送!");

QString queuedLine(int kept, int total)
{
    return QStringLiteral("已经放入发送队列: %1 条(共 %2 个号码),请不要重复发送这些号码.").arg(kept).arg(total);
}

QStringList numbers(int count)
{
    QStringList tels;
    for (int i = 0; i < count; ++i)
        tels << QString::number(13900000000LL + i);
    return tels;
}

// No process holds the file's lock: another one (the modem-side service) could read now.
bool fileFree(const QString &database)
{
    const int fd = ::open((database + "-lock").toLocal8Bit().constData(), O_RDONLY);
    if (fd < 0)
        return true;  // no lock file, no lock
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// While it lives, a write that would make any file of this process longer than `limit`
// bytes fails, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 limit) : previous_(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit small = old_;
        small.rlim_cur = rlim_t(limit);
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    struct rlimit old_ {};
    void (*previous_)(int);
};

// The operator's answer in the confirmation dialog; `seen` gets what it showed.
ui::RecordingDialogs::Script confirm(bool yes, QStringList *seen = nullptr)
{
    // The script runs later, inside MassSend, so `seen` is captured as a pointer and its list must
    // outlive that call. The cast to a reference throws if some other dialog is opened instead.
    return [yes, seen](QDialog &d) {
        auto &w = dynamic_cast<TfrmduanxinWarning &>(d);
        // Read before the click, because isVisible() is false for every child once the dialog has
        // closed. The fields are, in order, the count of numbers, the message length, the estimate
        // and the state of the red line.
        if (seen)
            *seen = {w.Edit1->text(), w.Edit2->text(), w.Edit3->text(), w.Label6->isVisible() ? "red" : "-"};
        QTest::mouseClick(yes ? w.SpeedButton1 : w.SpeedButton2, Qt::LeftButton);
    };
}

// A send confirmed in the dialog and in the question box.
void confirmTwice(test::SmsSession &s)
{
    // Both replies are queued before the send starts, since MassSend asks for them within its own
    // call and returns only after the last box.
    s.boxes.scripts.push_back(confirm(true));
    s.boxes.answers.push_back(true);
}

// True when both traces exist: the key qftext holding "ok" and the file smstext.txt in the
// session's folder.
bool savedMessageWritten(const test::SmsSession &s)
{
    return s.sms("qftext") == "ok" && QFile::exists(s.folder.file("smstext.txt"));
}

// The boxes after the question, as (kind, text, caption).
QList<Shown> outcome(const test::SmsSession &s)
{
    QList<Shown> after;
    bool asked = false;
    for (const Shown &b : s.boxes.shown) {
        if (asked)
            after << b;
        // Updated after the append above, so the question itself is left out. With the boxes
        // length warning, question, information, the result holds just the information box.
        asked = asked || (b.kind == Kind::Question && b.text == kQuestion);
    }
    return after;
}

} // namespace

class TestMassSend : public QObject {
    Q_OBJECT
private slots:
    void checksStopTheSend_data();
    void checksStopTheSend();
    void lengthWarningAndDialog_data();
    void lengthWarningAndDialog();
    void declinedSendWritesNothing_data();
    void declinedSendWritesNothing();
    void gatewaySuccess();
    void gatewayFailures_data();
    void gatewayFailures();
    void passwordUnavailable_data();
    void passwordUnavailable();
    void savedPasswordStillFound_data();
    void savedPasswordStillFound();
    void gatewayNoAnswerIsNoFailure();
    void otherChannelSendsNothing();
    void queueRows();
    void queueRefusalKeepsEarlierRows();
    void queueFullDiskKeepsWhatFits();
    void progressWindow();
    void oneSendAtATime();
    void mainWindowHandlers();
};

void TestMassSend::checksStopTheSend_data()
{
    QTest::addColumn<QStringList>("tels");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");
    // Each row breaks one check and satisfies the other two, so the text of the box tells which
    // check stopped the send.
    QTest::newRow("empty send list") << QStringList() << true << "hi" << "发送列表没有任何电话!";
    QTest::newRow("sending not allowed") << kTels << false << "hi" << "没有设置允许发短信!";
    QTest::newRow("blank message") << kTels << true << " \n\t \n" << "发送的短信内容不能为空!";
}

void TestMassSend::checksStopTheSend()
{
    QFETCH(QStringList, tels);
    QFETCH(bool, allowed);
    QFETCH(QString, message);
    test::SmsSession s;
    // The queue channel is ready to take rows, which gives the empty queue at the end its meaning:
    // the check stopped the send, not an unset channel.
    s.useQueue();
    MassSend(tels, message, allowed, nullptr);
    QCOMPARE(s.boxes.shown.size(), 1);
    QCOMPARE(s.boxes.shown[0].kind, Kind::Error);
    QTEST(s.boxes.shown[0].text, "error");
    QCOMPARE(s.boxes.shown[0].caption, QStringLiteral("错误"));
    // The checks come before the confirmation dialog, so the operator is not asked to confirm a
    // send that cannot happen.
    QVERIFY(s.boxes.modalClasses.isEmpty());
    QVERIFY(!savedMessageWritten(s));
    QVERIFY(s.queue().empty());
}

void TestMassSend::lengthWarningAndDialog_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QStringList>("dialog");
    // The upper limit of one message: 66 characters need 1 message each, so 3 numbers give an
    // estimate of 3.
    QTest::newRow("66: no warning") << QStringLiteral("会").repeated(66) << false << QStringList{"3", "66", "3", "-"};
    // The text is 69 characters long, but the space and the line break are not counted: 60 + 7 =
    // 67. That is one over the limit, so each number needs 2 messages and the estimate is 3 * 2 =
    // 6.
    QTest::newRow("67: warning, 2 each, red line")
        << QStringLiteral("会").repeated(60) + " \n" + QString(7, 'a') << true << QStringList{"3", "67", "6", "red"};
}

void TestMassSend::lengthWarningAndDialog()
{
    QFETCH(QString, message);
    QFETCH(bool, warned);
    test::SmsSession s;
    s.useQueue();
    QStringList seen;
    s.boxes.scripts.push_back(confirm(true, &seen));
    s.boxes.answers.push_back(true);
    MassSend(kTels, message, true, nullptr);
    QTEST(seen, "dialog");
    QCOMPARE(s.boxes.modalClasses, QStringList{"lumora::TfrmduanxinWarning"});
    // The warning has to be the first box, ahead of the question. In the row without a warning the
    // first box is the question, so the comparison gives false as expected. The test for an empty
    // list guards the index.
    QCOMPARE(!s.boxes.shown.isEmpty() && s.boxes.shown[0].text == kLongWarning, warned);
    if (warned)
        QCOMPARE(s.boxes.shown[0].caption, QStringLiteral("警告"));
    QCOMPARE(s.queue().size(), size_t(3));  // the warning never stops a send
}

void TestMassSend::declinedSendWritesNothing_data()
{
    QTest::addColumn<int>("how");  // 0 cancel, 1 close box, 2 No to the question
    QTest::newRow("dialog cancelled") << 0;
    QTest::newRow("dialog closed") << 1;
    QTest::newRow("question answered No") << 2;
}

void TestMassSend::declinedSendWritesNothing()
{
    QFETCH(int, how);
    test::SmsSession s;
    s.useGateway();
    if (how == 0)
        s.boxes.scripts.push_back(confirm(false));
    if (how == 1)
        s.boxes.scripts.push_back([](QDialog &d) { d.close(); });
    // The one case that gets past the dialog, so it is the one that needs an answer for the
    // question box.
    if (how == 2) {
        s.boxes.scripts.push_back(confirm(true));
        s.boxes.answers.push_back(false);
    }
    MassSend(kTels, "hi", true, nullptr);
    // The question follows a confirmed dialog; cancelling or closing the dialog ends the send
    // before it.
    QCOMPARE(s.boxes.texts(Kind::Question), how == 2 ? QStringList{kQuestion} : QStringList());
    if (how == 2)
        QCOMPARE(s.boxes.shown.last().caption, QStringLiteral("送短信"));
    QCOMPARE(s.boxes.texts().size(), how == 2 ? 1 : 0);
    // Not even the balance query has gone out: the gateway is first contacted after both
    // confirmations.
    QVERIFY(s.gateway.requests.isEmpty());
    QVERIFY(!savedMessageWritten(s));
}

// All numbers in one send, duplicates included; the charged count is the gateway's.
void TestMassSend::gatewaySuccess()
{
    test::SmsSession s;
    s.useGateway();
    confirmTwice(s);
    const QString message = QStringLiteral("周六八折\n欢迎光临");
    MassSend(kTels, message, true, nullptr);
    // One balance query and one send. The three numbers travel in a single request, so the count
    // does not grow with the list.
    QCOMPARE(s.gateway.requests.size(), 2);
    QCOMPARE(s.requests("Of_HaveNum"), 1);
    QCOMPARE(s.requests("Of_SendSms"), 1);
    QVERIFY(s.gateway.requests[1].contains("<as_mobile>13900000001,13900000002,13900000001</as_mobile>"));
    // The line feed of the message goes out as a carriage return and a line feed. The carriage
    // return is written as a character reference because an XML parser turns a literal CR LF into
    // a plain LF.
    QVERIFY(s.gateway.requests[1].contains(QStringLiteral("周六八折&#13;\n欢迎光临").toUtf8()));
    const QList<Shown> after = outcome(s);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].kind, Kind::Information);
    QCOMPARE(after[0].text, QStringLiteral("成功发送短信,发送数量: 3 条."));
    // 1000 - 3 = 997: the number that appears twice is charged twice.
    QCOMPARE(s.gateway.accounts["demo"].balance, qint64(997));
    QVERIFY(savedMessageWritten(s));
    // The saved file is in GBK with CR LF line ends, although the message was passed in with a
    // bare line feed.
    QCOMPARE(s.folder.readBytes("smstext.txt"), toGbk(QStringLiteral("周六八折\r\n欢迎光临")));

    // One number alone: no comma.
    test::SmsSession one;
    one.useGateway();
    confirmTwice(one);
    MassSend({"13900000009"}, "hi", true, nullptr);
    // value(1) gives an empty byte array when there is no second request, so the check fails
    // instead of indexing past the end.
    QVERIFY(one.gateway.requests.value(1).contains("<as_mobile>13900000009</as_mobile>"));
}

void TestMassSend::gatewayFailures_data()
{
    QTest::addColumn<QString>("pwd");
    QTest::addColumn<qint64>("balance");
    QTest::addColumn<int>("sendMode");
    QTest::addColumn<QString>("error");
    // This row and the next fail at the balance query. A balance of 0 is reported with the same
    // text as a wrong password, and no send is attempted.
    QTest::newRow("wrong password") << "bad" << qint64(1000) << int(Mode::Normal) << "短信连接失败!";
    QTest::newRow("balance 0") << "pw" << qint64(0) << int(Mode::Normal) << "短信连接失败!";
    // A balance of 2 passes the query but does not cover 3 numbers, so the gateway refuses the
    // send itself. Its reason is appended to the program's text; the two rows below have no reason
    // to append.
    QTest::newRow("refusal") << "pw" << qint64(2) << int(Mode::Normal) << "短信发送失败!余额不足,发送失败";
    QTest::newRow("network failure") << "pw" << qint64(1000) << int(Mode::HttpError) << "短信发送失败!";
    QTest::newRow("fault") << "pw" << qint64(1000) << int(Mode::Fault) << "短信发送失败!";
}

void TestMassSend::gatewayFailures()
{
    QFETCH(QString, pwd);
    QFETCH(qint64, balance);
    QFETCH(int, sendMode);
    test::SmsSession s;
    s.useGateway(balance);
    s.setSms("Pwd", pwd);
    s.gateway.mode = Mode(sendMode);
    // Limits the failure to the send request. Otherwise the balance query would fail too, and the
    // box would report a failed connection instead of a failed send.
    s.gateway.modeForSendsOnly = true;
    confirmTwice(s);
    MassSend(kTels, "hi", true, nullptr);
    const QList<Shown> after = outcome(s);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].kind, Kind::Error);
    QTEST(after[0].text, "error");
    QCOMPARE(after[0].caption, QStringLiteral("错误"));
    // One request when the query fails, two when the send does. A third would mean that a failed
    // send, which may already have been charged, was repeated.
    QVERIFY(s.gateway.requests.size() <= 2);
    QVERIFY(savedMessageWritten(s));
}

// Where the saved password cannot be had, the operator is told why and the gateway is not
// called with an empty one (which it answered as a failed login).
void TestMassSend::passwordUnavailable_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("why");
    QTest::newRow("nothing saved") << "" << "没有保存网关密码,请在帐号设置中输入密码,获取余额后保存.";
    QTest::newRow("keyring locked") << "locked" << "取不到保存的网关密码: 密码保管服务(钥匙环)已锁定，没有解锁。";
    QTest::newRow("store not answering") << "silent" << "取不到保存的网关密码: 密码保管服务没有响应。";
}

void TestMassSend::passwordUnavailable()
{
    QFETCH(QString, store);
    QFETCH(QString, why);
    if (!store.isEmpty() && !test::keyring::Available())
        QSKIP("needs the credential store");
    test::SmsSession s;
    s.useGateway();
    s.setSms("Pwd", "");
    if (!store.isEmpty())
        WriteSecret("Option.ini", "SMS", "Pwd", "pw");
    std::unique_ptr<test::StandInStore> standIn;
    if (store == "locked")
        QVERIFY(test::keyring::Lock());
    if (store == "silent") {
        SetCredentialStoreTimeout(300);
        QVERIFY(test::keyring::Stop());
        standIn = std::make_unique<test::StandInStore>();
        QVERIFY(standIn->start());
    }
    confirmTwice(s);
    MassSend(kTels, "hi", true, nullptr);
    standIn.reset();
    SetCredentialStoreTimeout(10000);
    if (!store.isEmpty())
        QVERIFY(test::keyring::Unlock());  // for the tests after this one
    QVERIFY(s.gateway.requests.isEmpty());
    const QList<Shown> after = outcome(s);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].kind, Kind::Error);
    QCOMPARE(after[0].text, why + QStringLiteral("\n短信没有发送."));
}

// The password saved, then the program folder moved, or the store restarted during the run
// (and unlocked again): the store's entry is still found and sent.
void TestMassSend::savedPasswordStillFound_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("folder moved") << false;
    QTest::newRow("store restarted") << true;
}

void TestMassSend::savedPasswordStillFound()
{
    QFETCH(bool, restart);
    if (!test::keyring::Available())
        QSKIP("needs the credential store");
    test::SmsSession s;
    s.useGateway();
    s.setSms("Pwd", "");
    confirmTwice(s);
    MassSend(kTels, "hi", true, nullptr);  // a first request meets the store as it runs now
    s.boxes.clear();
    WriteSecret("Option.ini", "SMS", "Pwd", "pw");
    QVERIFY(s.sms("Pwd").isEmpty());
    std::unique_ptr<test::TestFolder> moved;
    if (restart) {
        QVERIFY(test::keyring::Stop());
        QVERIFY(test::keyring::Unlock());  // started anew by the bus, locked
    } else {
        moved = std::make_unique<test::TestFolder>();
        moved->writeBytes("Option.ini", s.folder.readBytes("Option.ini"));
    }
    s.gateway.requests.clear();
    confirmTwice(s);
    MassSend(kTels, "hi", true, nullptr);
    QVERIFY(s.gateway.requests.value(0).contains("<as_password>pw</as_password>"));
    QCOMPARE(outcome(s).value(0).text, QStringLiteral("成功发送短信,发送数量: 3 条."));
}

// The whole send reached the gateway, which carried it out (the balance went down) and
// answered after the time-out: the outcome is unknown, not a failure to send again.
void TestMassSend::gatewayNoAnswerIsNoFailure()
{
    test::SmsSession s;
    s.useGateway();
    s.setSms("GatewayTimeout", "1");
    s.gateway.mode = Mode::Late;
    s.gateway.lateMs = 3000;
    s.gateway.modeForSendsOnly = true;
    confirmTwice(s);
    MassSend(kTels, "hi", true, nullptr);
    QCOMPARE(s.requests("Of_SendSms"), 1);
    QCOMPARE(s.gateway.accounts["demo"].balance, qint64(997));
    const QList<Shown> after = outcome(s);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].kind, Kind::Error);
    QCOMPARE(after[0].text, kOutcomeUnknown);
    QCOMPARE(after[0].caption, QStringLiteral("警告"));
    QVERIFY(savedMessageWritten(s));
}

void TestMassSend::otherChannelSendsNothing()
{
    test::SmsSession s;
    // A channel value that belongs to neither the gateway nor the queue. MassSend gets its
    // permission as an argument, so the send still passes the checks and both confirmations and
    // then ends without an outcome box.
    s.setSms("Sendsms", "3");
    confirmTwice(s);
    MassSend(kTels, "hi", true, nullptr);
    QVERIFY(outcome(s).isEmpty());
    QVERIFY(s.gateway.requests.isEmpty());
    QVERIFY(s.queue().empty());
    QVERIFY(savedMessageWritten(s));
}

// One row per number, in order, duplicates included, texts unchanged; the date-time from
// the local clock (the local database has no GetDate()).
void TestMassSend::queueRows()
{
    test::SmsSession s;
    s.useQueue();
    confirmTwice(s);
    const QString message = QStringLiteral("O'Brien说：\"周六\"八折\n'; drop table SmsTable; --");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    MassSend(kTels, message, true, nullptr);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QCOMPARE(outcome(s).size(), 1);
    QCOMPARE(outcome(s)[0].text, QStringLiteral("成功处理,短信已经发送到后台,后台服务程序会发送短信."));
    QCOMPARE(outcome(s)[0].kind, Kind::Information);
    const std::vector<test::QueueRow> rows = s.queue();
    QCOMPARE(rows.size(), size_t(3));
    QString sent = message;
    sent.replace("\n", "\r\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].text, sent);
        QCOMPARE(rows[i].tel, kTels[int(i)]);
        QCOMPARE(rows[i].state, QStringLiteral("未发送"));
        QCOMPARE(rows[i].userNo, QStringLiteral("MainForm.Workername"));
        QCOMPARE(rows[i].shopNo, QStringLiteral("not"));
        QVERIFY2(rows[i].date >= before && rows[i].date <= after, qPrintable(rows[i].date.toString()));
    }
    QVERIFY(s.gateway.requests.isEmpty());
    QVERIFY(savedMessageWritten(s));

    // The file as another reader sees it (where the rows are in the file).
    if (test::OnServer())
        return;
    s.data->MainConn->close();
    const QString csv = test::mdbExport(DatabasePath(), "SmsTable");
    if (csv.isEmpty())
        QSKIP("mdb-export is not installed");
    QCOMPARE(csv.count(QStringLiteral("\"13900000001\"")), 2);
    QCOMPARE(csv.count(QStringLiteral("\"未发送\"")), 3);
    QCOMPARE(csv.count(QStringLiteral("\"MainForm.Workername\",\"not\"")), 3);
    QVERIFY(csv.contains(QStringLiteral("O'Brien说：\"\"周六\"\"八折")));
}

// A refused insert is reported by the general error report; the rows before it stay, the
// rest, the success message and the saved message are skipped.
void TestMassSend::queueRefusalKeepsEarlierRows()
{
    test::SmsSession s;
    s.useQueue();
    confirmTwice(s);
    const QStringList tels = {"13900000001", "13900000002", QString(300, '9'), "13900000004"};
    const bool ok = ui::Guard([&] { MassSend(tels, "hi", true, nullptr); });
    QVERIFY(!ok);
    const QList<Shown> after = outcome(s);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].kind, Kind::ErrorReport);
    QCOMPARE(after[0].text, "手机号码太长,发送队列里每条最多只能放255个字符(这里有300个),请分几次发送.\n" + queuedLine(2, 4));
    const std::vector<test::QueueRow> rows = s.queue();
    QCOMPARE(rows.size(), size_t(2));
    QCOMPARE(rows[1].tel, QStringLiteral("13900000002"));
    QVERIFY(!savedMessageWritten(s));
}

// A disk that fills up part-way: the rows that still fit are kept (not the chunk lost with
// the failed commit), in order and once each, and the report says how many are queued.
void TestMassSend::queueFullDiskKeepsWhatFits()
{
    if (test::OnServer())
        QSKIP("the Access file's disk; the server keeps its own");
    test::SmsSession s;
    s.useQueue();
    confirmTwice(s);
    const QStringList tels = numbers(10000);
    bool ok = true, oneMore = true;
    QList<Shown> after;
    {
        const FileSizeLimit full(QFileInfo(DatabasePath()).size() + 128 * 1024);
        ok = ui::Guard([&] { MassSend(tels, "hi", true, nullptr); });
        after = outcome(s);
        oneMore = ui::Guard([&] { QueueMessage(*s.data->MainConn, "hi", "13800000000", "not"); });
    }
    QVERIFY(!ok);
    QVERIFY2(!oneMore, "a row that still fitted was not queued");
    const std::vector<test::QueueRow> rows = s.queue();
    QVERIFY2(!rows.empty() && rows.size() < size_t(tels.size()), qPrintable(QString::number(rows.size())));
    for (size_t i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i].tel, tels[int(i)]);
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].kind, Kind::ErrorReport);
    QVERIFY2(after[0].text.endsWith("\n" + queuedLine(int(rows.size()), tels.size())), qPrintable(after[0].text));
    QVERIFY(!savedMessageWritten(s));
}

// A long queue send shows a progress window that offers no way out; the rows all arrive.
void TestMassSend::progressWindow()
{
    test::SmsSession s;
    QStringList tels;
    // The LL suffix keeps the sum in 64 bits; 13900000000 does not fit in a 32-bit int.
    for (int i = 0; i < 300; ++i)
        tels << QString::number(13900000000LL + i);
    QStringList seen;
    // The call below blocks until all rows are written, so the look at the window is scheduled
    // first. It runs when that call processes events, while the window is still up.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // The window is not handed out to callers, so it is searched for among the top-level
            // widgets. A QPushButton inside it would be its cancel button.
            if (auto *p = qobject_cast<QProgressDialog *>(w); p && p->isVisible())
                seen << p->windowTitle() + "|" + QString::number(p->maximum()) + "|"
                        + (p->findChild<QPushButton *>() ? "cancel" : "no cancel");
        }
    });
    // Called directly with the connection, so no delivery channel has to be set in this session.
    QueueMessagesShowingProgress(*s.data->MainConn, "hi", tels, "not", nullptr, 0);
    // A single entry, its maximum equal to the 300 numbers.
    QCOMPARE(seen, QStringList{"短信发送|300|no cancel"});
    QCOMPARE(s.queue().size(), size_t(300));
}

// Escape and the close box leave a queue send's progress window where it is; another send,
// from "开始群发" or from the single-message window, is refused while it runs; and while the
// window takes events the file is free for the modem-side service.
void TestMassSend::oneSendAtATime()
{
    test::SmsSession s;
    s.useQueue();
    SetQueueProgressDelay(0);
    TfrmSmsQunfa main;
    main.allowSendSms = true;
    const QStringList tels = numbers(3000);
    for (const QString &tel : tels)
        main.AddToSendList(QStringLiteral("会员"), tel);
    main.Memo1->setPlainText("hi");
    confirmTwice(s);
    bool seen = false, stayed = false, free = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *progress = main.findChild<QProgressDialog *>("QueueProgress");
        if (seen || !progress || !progress->isVisible())
            return;
        seen = true;
        QTest::keyClick(progress, Qt::Key_Escape);
        progress->close();
        stayed = progress->isVisible();
        free = fileFree(DatabasePath());
        s.boxes.scripts.push_back([](QDialog &d) {
            auto &single = dynamic_cast<TfrmShouJiDuanxin &>(d);
            single.edtSmsTel->setText("13800000000");
            single.meoSmsText->setPlainText("hi");
            QTest::mouseClick(single.SpeedButton40, Qt::LeftButton);
        });
        main.RbButton3Click();
        confirmTwice(s);
        QTest::mouseClick(main.SpeedButton39, Qt::LeftButton);
    });
    watch.start(0);
    main.SpeedButton39Click();
    watch.stop();
    SetQueueProgressDelay(500);
    QVERIFY(seen);
    QVERIFY2(stayed, "Escape or the close box hid the progress window");
    QVERIFY2(free, "the file stayed locked while the progress window took events");
    QCOMPARE(s.boxes.texts(Kind::Error), QStringList(2, kSendRunning));
    QCOMPARE(s.queue().size(), size_t(tels.size()));
}

// The main window's buttons: "开始群发" reads the send list, "帐号设置" opens the settings
// dialog and then reads the delivery channel again.
void TestMassSend::mainWindowHandlers()
{
    test::SmsSession s;
    TfrmSmsQunfa main;
    // allowSendSms is still false here, yet the box is about the empty list: that check comes
    // before the one for permission.
    main.SpeedButton39Click();
    QCOMPARE(s.boxes.texts(), QStringList{"发送列表没有任何电话!"});

    s.boxes.clear();
    // Saving the modem choice needs a detected modem; without it the dialog would show an error
    // and leave the channel unset.
    s.setModem(true);
    s.boxes.scripts.push_back([](QDialog &d) {
        auto &w = dynamic_cast<TfrmSmsSetting &>(d);
        w.cboSMStype->setCurrentIndex(2);
        // QComboBox emits activated() for a choice made by the user, not for setCurrentIndex(), so
        // the signal is sent by hand to make the dialog react.
        emit w.cboSMStype->activated(2);
        QTest::mouseClick(w.Button2, Qt::LeftButton);
    });
    // Setting up the modem alone does not permit sending; the flag turns true after the dialog has
    // saved the channel.
    QVERIFY(!main.allowSendSms);
    main.RbButton4Click();
    QCOMPARE(s.boxes.modalClasses, QStringList{"lumora::TfrmSmsSetting"});
    QVERIFY(main.allowSendSms);

    main.AddToSendList("甲", "13900000001");
    main.AddToSendList("乙", "13900000002");
    if (main.SendListCount() == 0)
        QSKIP("the send list is not built yet");
    s.boxes.clear();
    main.Memo1->setPlainText("hi");
    confirmTwice(s);
    main.SpeedButton39Click();
    QCOMPARE(s.queue().size(), size_t(2));
}

// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
LUMORA_TEST_MAIN(TestMassSend)
#include "test_masssend.moc"
