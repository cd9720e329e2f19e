// The gateway client against the simulator on a loopback port: the bytes on the wire, the
// reading of replies, and every failure turned into -1.
#include "smssession.h"
#include "testmain.h"

#include "gateway.h"
#include "publicunit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QXmlStreamReader>

using namespace lumora;
using Mode = sim::GatewaySimulator::Mode;

namespace {

const QString kEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// The head ends at the first blank line; the body starts four bytes later, after both line ends.
QByteArray headOf(const QByteArray &request)
{
    return request.left(request.indexOf("\r\n\r\n"));
}

QByteArray bodyOf(const QByteArray &request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

QByteArray header(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return "<absent>";
}

QByteArray soapReply(const QByteArray &inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body>" + inner + "</soap:Body></soap:Envelope>";
}

} // namespace

// Most tests follow one path: a session or folder sets Option.ini, a client logs in with
// CheckBalance, and SendSms then uses the account which that login stored. A send without a
// successful login never reaches the gateway, so tests of sending always log in first. The
// simulator's mode decides how it answers, and its list of requests shows what really arrived.
class TestGateway : public QObject {
    Q_OBJECT
private slots:
    void requestOnTheWire();
    void sendReplies_data();
    void sendReplies();
    void balances_data();
    void balances();
    void zeroBalanceStoresNoAccount();
    void failures_data();
    void failures();
    void timeOutEndsADeadGateway();
    void unansweredSend();
    void redirectToAnotherHostIsRefused();
    void resultElement_data();
    void resultElement();
    void endpointSetting();
    void simulatorProgram();
    void httpsEndpoint();
};

// One send as the client puts it on the wire: method, path, headers, envelope, namespace,
// parameter order, escaping and UTF-8.
void TestGateway::requestOnTheWire()
{
    test::SmsSession s;
    u_sms client;
    // The login is request 0 and the send request 1, which the indexes below rely on.
    QCOMPARE(client.CheckBalance("demo", "pw"), 1000);
    // Holds all five characters XML reserves, a line break and non-ASCII text.
    const QString content = QStringLiteral("<&>\"' 会员\r\n第二行");
    QString error;
    QCOMPARE(client.SendSms("13900000001,13900000002", content, error), 2);
    QCOMPARE(error, QString());
    QCOMPARE(s.gateway.requests.size(), 2);

    const QByteArray head = headOf(s.gateway.requests[1]);
    QVERIFY2(head.startsWith("POST /smsweb/Service.asmx HTTP/1.1\r\n"), head.constData());
    QCOMPARE(header(head, "SOAPAction"), QByteArray("\"GYsmsSDK/Of_SendSms\""));
    QCOMPARE(header(head, "Content-Type"), QByteArray("text/xml; charset=\"utf-8\""));
    QCOMPARE(header(headOf(s.gateway.requests[0]), "SOAPAction"), QByteArray("\"GYsmsSDK/Of_HaveNum\""));

    const QByteArray body = bodyOf(s.gateway.requests[1]);
    // Escaping and encoding are checked on the raw bytes, because the parser below would undo them
    // and hide the difference.
    QVERIFY(body.contains("&lt;&amp;&gt;"));
    QVERIFY(body.contains(QStringLiteral("会员").toUtf8()));
    QVERIFY(!body.contains("type="));
    QVERIFY(body.contains("<Of_SendSms xmlns=\"GYsmsSDK\">"));

    QXmlStreamReader r(body);
    QVERIFY(r.readNextStartElement());
    QCOMPARE(r.name().toString(), QStringLiteral("Envelope"));
    QCOMPARE(r.namespaceUri().toString(), kEnvelopeNs);
    QCOMPARE(r.prefix().toString(), QStringLiteral("SOAP-ENV"));
    QVERIFY(r.readNextStartElement());
    QCOMPARE(r.name().toString(), QStringLiteral("Body"));  // no Header before it
    QCOMPARE(r.prefix().toString(), QStringLiteral("SOAP-ENV"));
    QVERIFY(r.readNextStartElement());
    QCOMPARE(r.name().toString(), QStringLiteral("Of_SendSms"));
    QCOMPARE(r.namespaceUri().toString(), QStringLiteral("GYsmsSDK"));
    QStringList names, values;
    // Stops at the end of the operation element. The call after the loop must then fail too, which
    // shows that the body holds nothing else.
    while (r.readNextStartElement()) {
        QCOMPARE(r.namespaceUri().toString(), QStringLiteral("GYsmsSDK"));
        QVERIFY(r.attributes().isEmpty());
        names << r.name().toString();
        values << r.readElementText();
    }
    QVERIFY(!r.readNextStartElement());
    QVERIFY(!r.hasError());
    QCOMPARE(names, QStringList({"as_userName", "as_password", "as_mobile", "as_content", "al_sendid"}));
    // A parser turns a bare CR LF into LF, so getting the content back unchanged also shows that
    // the CR went out as a character reference.
    QCOMPARE(values, QStringList({"demo", "pw", "13900000001,13900000002", content, "-1"}));
}

// A reply that starts with OK, in any case, is a success only if blanks, an optional sign and a
// number follow and nothing comes after them. Otherwise the result is -1 with an empty error. A
// reply that does not start with OK is a refusal, and its text becomes the error.
void TestGateway::sendReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");
    QTest::newRow("OK and a count") << "OK12" << 12 << "";
    QTest::newRow("lower case") << "ok7" << 7 << "";
    QTest::newRow("mixed case, blanks, sign") << "oK  +3" << 3 << "";
    QTest::newRow("OK alone") << "OK" << -1 << "";
    QTest::newRow("OK and no number") << "OK, sent" << -1 << "";
    // The number does not fit a 32-bit int, so it counts as no number rather than being cut down.
    QTest::newRow("OK and a number too large") << "OK99999999999" << -1 << "";
    QTest::newRow("a blank after the number") << "OK5 " << -1 << "";
    QTest::newRow("a line break after the number") << "OK5\n" << -1 << "";
    // OK, 98 blanks and 42 make exactly 102 characters. The text beyond them is not read, or it
    // would spoil the number as the trailing blank does above.
    QTest::newRow("over 102 characters") << "OK" + QString(98, ' ') + "42" + "and more text" << 42 << "";
    QTest::newRow("refusal") << "余额不足,发送失败" << -1 << "余额不足,发送失败";
    QTest::newRow("O and K apart") << "O K5" << -1 << "O K5";
}

void TestGateway::sendReplies()
{
    QFETCH(QString, reply);
    test::SmsSession s;
    s.gateway.sendReply = reply;
    u_sms client;
    QVERIFY(client.CheckBalance("demo", "pw") > 0);
    // The old text must be gone afterwards, even when the reply brings no error of its own.
    QString error = "stale";
    QTEST(client.SendSms("13900000001", "hi", error), "result");
    QTEST(error, "error");
}

// The balance is cut to a signed 32-bit int: 2^31 + 5 comes out as -2147483643, and 2^32 + 7 as 7.
// A large balance can therefore look negative.
void TestGateway::balances_data()
{
    QTest::addColumn<qint64>("balance");
    QTest::addColumn<int>("result");
    QTest::newRow("plain") << qint64(25) << 25;
    QTest::newRow("above 2^31: low 32 bits") << (qint64(1) << 31) + 5 << int(0x80000005u);
    QTest::newRow("above 2^32: low 32 bits") << (qint64(1) << 32) + 7 << 7;
}

void TestGateway::balances()
{
    QFETCH(qint64, balance);
    test::SmsSession s;
    s.gateway.accounts["demo"].balance = balance;
    u_sms client;
    QTEST(client.CheckBalance("demo", "pw"), "result");
    QCOMPARE(client.CheckBalance("demo", "wrong"), -1);
}

// A login with nothing to spend returns 0, not -1, yet leaves the client without an account. The
// later send gives no error text, and the single request counted is the login.
void TestGateway::zeroBalanceStoresNoAccount()
{
    test::SmsSession s;
    s.gateway.accounts["demo"].balance = 0;
    u_sms client;
    QCOMPARE(client.CheckBalance("demo", "pw"), 0);
    QCOMPARE(client.accountUser, QString());
    QString error;
    QVERIFY(client.SendSms("13900000001", "hi", error) <= 0);
    QCOMPARE(error, QString());
    QCOMPARE(s.gateway.requests.size(), 1);  // the send never reached the gateway
}

void TestGateway::failures_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("SOAP fault") << int(Mode::Fault);
    QTest::newRow("garbage") << int(Mode::Garbage);
    QTest::newRow("HTTP error") << int(Mode::HttpError);
}

// Every kind of failure, at the login and at the send after a good login.
void TestGateway::failures()
{
    // The mode travels as an int, so the enum needs no registration as a test data type.
    QFETCH(int, mode);
    test::SmsSession s;
    {
        s.gateway.mode = Mode(mode);
        u_sms client;
        QCOMPARE(client.CheckBalance("demo", "pw"), -1);
        QCOMPARE(client.accountUser, QString());
    }
    // A new client logs in while the gateway works, and the fault is switched on only then, so
    // that it strikes the send alone.
    s.gateway.mode = Mode::Normal;
    u_sms client;
    QCOMPARE(client.CheckBalance("demo", "pw"), 1000);
    s.gateway.mode = Mode(mode);
    QString error;
    QCOMPARE(client.SendSms("13900000001", "hi", error), -1);
    QCOMPARE(error, QString());
}

void TestGateway::timeOutEndsADeadGateway()
{
    test::SmsSession s;
    s.setSms("GatewayTimeout", "1");
    s.gateway.mode = Mode::Never;
    QElapsedTimer clock;
    clock.start();
    u_sms client;
    QCOMPARE(client.CheckBalance("demo", "pw"), -1);
    // The lower bound leaves 100 ms for timer slack. The upper one is far below the default of 60
    // seconds, so it shows that the setting was used.
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(s.gateway.requests.size(), 1);  // the request did arrive

    // Nobody listening at all.
    s.setSms("GatewayUrl", "http://127.0.0.1:1/smsweb/Service.asmx");
    // Here the connection itself fails, unlike above, where the request arrived and the answer was
    // missing.
    QCOMPARE(u_sms().CheckBalance("demo", "pw"), -1);
}

// Only a send that went out whole and got no answer is of unknown outcome; one refused,
// failed with an HTTP error or never connected surely did not go.
void TestGateway::unansweredSend()
{
    test::SmsSession s;
    s.setSms("GatewayTimeout", "1");
    // Logins are answered normally, so each case reaches its send.
    s.gateway.modeForSendsOnly = true;
    // Three seconds is beyond the client's one-second limit, so the late answer comes after it has
    // given up.
    s.gateway.lateMs = 3000;
    struct Case {
        Mode mode;
        bool unanswered;
    };
    for (const Case c : {Case{Mode::Late, true}, Case{Mode::Never, true}, Case{Mode::HttpError, false},
                         Case{Mode::Normal, false}}) {
        s.gateway.mode = c.mode;
        u_sms client;
        // Compared with the account's present balance, not with 1000, because a send in an earlier
        // case may have been charged.
        QCOMPARE(client.CheckBalance("demo", "pw"), s.gateway.accounts["demo"].balance);
        QString error;
        client.SendSms("13900000001", "hi", error);
        QCOMPARE(client.sendUnanswered, c.unanswered);
    }
    u_sms client;
    QVERIFY(client.CheckBalance("demo", "pw") > 0);
    // The proxy is replaced after the login. With the dead address set from the start the login
    // would fail, and the send would not be tried at all.
    client.proxy = CreateServiceProxy("http://127.0.0.1:1/smsweb/Service.asmx");  // nobody listening
    QString error;
    QCOMPARE(client.SendSms("13900000001", "hi", error), -1);
    QVERIFY(!client.sendUnanswered);
}

// A 307 to another host (or only another port) is not followed: the password would go there.
// It fails as a connection failure, at the login and at the send.
void TestGateway::redirectToAnotherHostIsRefused()
{
    test::SmsSession s;
    sim::GatewaySimulator elsewhere;
    // The second gateway knows the same account, so a redirect that was followed would succeed and
    // show up in the results.
    elsewhere.accounts = s.gateway.accounts;
    // Not every system lets a program bind 127.0.0.2. The fallback differs only by its port, which
    // must be refused as well.
    QVERIFY(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2"))) || elsewhere.listen());
    s.gateway.mode = Mode::Redirect;
    s.gateway.redirectTo = elsewhere.url();
    QCOMPARE(u_sms().CheckBalance("demo", "pw"), -1);

    // The first check failed at the login. Now the login passes and only the send is redirected.
    s.gateway.modeForSendsOnly = true;
    u_sms client;
    QCOMPARE(client.CheckBalance("demo", "pw"), 1000);
    QString error;
    QCOMPARE(client.SendSms("13900000001", "hi", error), -1);
    QCOMPARE(error, QString());
    QVERIFY(!client.sendUnanswered);
    // Covers both attempts: neither the login nor the send reached the other gateway.
    QCOMPARE(elsewhere.requests.size(), 0);
}

// A single child is taken whatever its name. Among several, one named Result or Return is chosen,
// in any case but only as the whole name: OF_HAVENUMRESULT is passed over for result, giving 3. If
// no child qualifies, the reading fails.
void TestGateway::resultElement_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("result");  // "<fails>" when it must fail
    QTest::newRow("one child, any name") << soapReply("<R xmlns=\"GYsmsSDK\"><anything>5</anything></R>") << "5";
    QTest::newRow("Result among several") << soapReply("<R><a>1</a><OF_HAVENUMRESULT>2</OF_HAVENUMRESULT><result>3</result></R>") << "3";
    QTest::newRow("Return among several") << soapReply("<R><a>1</a><RETURN>4</RETURN></R>") << "4";
    QTest::newRow("neither among several") << soapReply("<R><a>1</a><b>2</b></R>") << "<fails>";
    QTest::newRow("no child") << soapReply("<R/>") << "<fails>";
    QTest::newRow("fault") << soapReply("<soap:Fault><faultstring>x</faultstring></soap:Fault>") << "<fails>";
    // The first 120 bytes reach just past the start tag of Body, so the document breaks off before
    // any result.
    QTest::newRow("cut short") << soapReply("<R><a>1</a></R>").left(120) << "<fails>";
    QTest::newRow("not XML") << QByteArray("OK5") << "<fails>";
    QTest::newRow("no Body") << QByteArray("<soap:Envelope xmlns:soap=\"x\"/>") << "<fails>";
}

void TestGateway::resultElement()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, result);
    if (result == "<fails>")
        QVERIFY_THROWS_EXCEPTION(GatewayError, SoapResultText(reply));
    else
        QCOMPARE(SoapResultText(reply), result);
}

// Uses a bare folder, because a full session would already have written both settings and the
// defaults could not be seen.
void TestGateway::endpointSetting()
{
    test::TestFolder folder;
    QCOMPARE(GatewayUrlSetting(), QString::fromLatin1(kDefaultGatewayUrl));
    QVERIFY(QString::fromLatin1(kDefaultGatewayUrl).startsWith("http://"));
    QVERIFY(QString::fromLatin1(kDefaultGatewayUrl).endsWith("/smsweb/Service.asmx"));
    QCOMPARE(GatewayTimeoutSetting(), 60);
    WriteIniString("Option.ini", "SMS", "GatewayUrl", "https://gw.test/smsweb/Service.asmx");
    // A value that is not a number falls back to the default.
    WriteIniString("Option.ini", "SMS", "GatewayTimeout", "abc");
    QCOMPARE(GatewayUrlSetting(), QStringLiteral("https://gw.test/smsweb/Service.asmx"));
    QCOMPARE(GatewayTimeoutSetting(), 60);
    // Longer than a timer can wait (in milliseconds, an int): the longest it can, not none.
    WriteIniString("Option.ini", "SMS", "GatewayTimeout", "2147484");
    // 2147484 seconds would be 2147484000 ms, above the int limit of 2147483647, so the setting is
    // held at 2147483.
    QCOMPARE(GatewayTimeoutSetting(), 2147483);
    WriteIniString("Option.ini", "SMS", "GatewayUrl", "ftp://gw.test/x");
    // A scheme other than http or https ends as the usual -1, not as an exception.
    QCOMPARE(u_sms().CheckBalance("a", "b"), -1);
}

// The program itself: binds to loopback on a port of its choosing, says where, answers.
void TestGateway::simulatorProgram()
{
    test::TestFolder folder;
    QProcess p;
    p.start(LUMORA_GATEWAYSIM, {"--account", "tom:secret:77", "--quit-after", "30"});
    // The port is known only from the program's first line, so that line must arrive before
    // Option.ini can be written.
    QVERIFY(p.waitForReadyRead(10000));
    const QString line = QString::fromUtf8(p.readLine()).trimmed();
    QVERIFY2(line.startsWith("gatewaysim listening on http://127.0.0.1:"), qPrintable(line));
    // The URL is the last word of the line.
    WriteIniString("Option.ini", "SMS", "GatewayUrl", line.section(' ', -1));
    u_sms client;
    QCOMPARE(client.CheckBalance("tom", "secret"), 77);
    QString error;
    // Each of the three numbers is charged for two parts at 67 characters, making 6, which leaves
    // 71 of the 77.
    QCOMPARE(client.SendSms("1,2,3", QString(67, 'a'), error), 6);
    QCOMPARE(client.CheckBalance("tom", "secret"), 71);
    QCOMPARE(client.SendSms("", "hi", error), -1);
    // The refusal is the gateway's own text, handed through as the error.
    QCOMPARE(error, QStringLiteral("手机号码不能为空"));
    p.kill();
    p.waitForFinished();
}

// An https endpoint: the certificate is checked (an unknown one fails), a trusted one works.
void TestGateway::httpsEndpoint()
{
    if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable("openssl").isEmpty())
        QSKIP("no TLS backend or no openssl command");
    test::TestFolder folder;
    const QString cert = folder.file("cert.pem"), key = folder.file("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    QFile certFile(cert), keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    // This is the server's side: it asks the client for no certificate. The client's own check is
    // not affected.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);

    sim::GatewaySimulator gateway;
    gateway.useTls(tls);
    gateway.accounts.insert("demo", {"pw", 42});
    QVERIFY(gateway.listen());
    QVERIFY(gateway.url().startsWith("https://127.0.0.1:"));
    WriteIniString("Option.ini", "SMS", "GatewayUrl", gateway.url());
    WriteIniString("Option.ini", "SMS", "GatewayTimeout", "5");
    QCOMPARE(u_sms().CheckBalance("demo", "pw"), -1);  // a certificate nobody vouches for

    // The default configuration is shared by the whole process. It is put back before the
    // comparisons, because a failing QCOMPARE leaves the function at once and later tests would go
    // on trusting this certificate.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(tls.localCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    u_sms client;
    const int balance = client.CheckBalance("demo", "pw");
    QString error;
    const int charged = client.SendSms("13900000001", "hi", error);
    QSslConfiguration::setDefaultConfiguration(before);
    QCOMPARE(balance, 42);
    QCOMPARE(charged, 1);
}

LUMORA_TEST_MAIN(TestGateway)
#include "test_gateway.moc"
