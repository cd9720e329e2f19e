#include "gateway.h"

#include "ui/waitcursor.h"

#include "messagelength.h"
#include "publicunit.h"

#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <limits>
#include <vector>

namespace lumora {

const char *const kDefaultGatewayUrl = "http://gateway.lumora-sms.example/smsweb/Service.asmx";

namespace {

const QString kServiceNamespace = QStringLiteral("GYsmsSDK");
const QString kEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

QString smsSetting(const char *key)
{
    return ReadIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), QString::fromLatin1(key));
}

// Element text. A carriage return goes as a character reference, since a parser turns a
// raw CR LF into LF; control characters XML cannot carry at all are left out.
void writeText(QXmlStreamWriter &w, const QString &text)
{
    QString run;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) {
            w.writeCharacters(run);
            run.clear();
            w.writeEntityReference(QStringLiteral("#13"));
        } else if (c.unicode() >= 0x20 || c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            run += c;
        }
    }
    w.writeCharacters(run);
}

class SoapProxy : public ServiceSoap {
public:
    SoapProxy(const QUrl &url, int timeoutMs) : url_(url), timeoutMs_(timeoutMs) {}

    qint64 Of_HaveNum(const QString &as_userName, const QString &as_password) override
    {
        return toInt64(call(QStringLiteral("Of_HaveNum"),
                            {{QStringLiteral("as_userName"), as_userName}, {QStringLiteral("as_password"), as_password}}));
    }

    qint64 Of_ModifyPassword(const QString &as_userName, const QString &as_oldpassword,
                             const QString &as_NewPassword) override
    {
        return toInt64(call(QStringLiteral("Of_ModifyPassword"),
                            {{QStringLiteral("as_userName"), as_userName},
                             {QStringLiteral("as_oldpassword"), as_oldpassword},
                             {QStringLiteral("as_NewPassword"), as_NewPassword}}));
    }

    QString Of_SendSms(const QString &as_userName, const QString &as_password, const QString &as_mobile,
                       const QString &as_content, qint64 al_sendid) override
    {
        return call(QStringLiteral("Of_SendSms"),
                    {{QStringLiteral("as_userName"), as_userName},
                     {QStringLiteral("as_password"), as_password},
                     {QStringLiteral("as_mobile"), as_mobile},
                     {QStringLiteral("as_content"), as_content},
                     {QStringLiteral("al_sendid"), QString::number(al_sendid)}});
    }

private:
    static qint64 toInt64(const QString &text)
    {
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw GatewayError(QStringLiteral("The gateway's answer is not a number"));
        return n;
    }

    QString call(const QString &operation, const std::initializer_list<SoapParam> &params)
    {
        if (!IsGatewayUrl(url_.toString()))
            throw GatewayError(QStringLiteral("The gateway address is not an http or https URL"));
        QNetworkRequest request(url_);
        // Qt follows a redirect to any host by default, repeating the POST there with the
        // account's password in it.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=\"utf-8\""));
        request.setRawHeader("SOAPAction", '"' + (kServiceNamespace + QLatin1Char('/') + operation).toUtf8() + '"');
        return SoapResultText(post(request, SoapRequestBody(operation, params)));
    }

    // The reply body of one POST, waited for with the window blocked, within the time-out.
    QByteArray post(const QNetworkRequest &request, const QByteArray &body) const
    {
        ui::WaitCursor cursor;
        // A connection of its own for every call: on a kept-alive connection the large send
        // met the peer's delayed acknowledgement (Qt's HTTP sockets keep Nagle's rule), some
        // 40 ms each time; a fresh connection starts acknowledged at once.
        QNetworkAccessManager network;
        const std::unique_ptr<QNetworkReply> reply(network.post(request, body));
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        bool timedOut = false, sent = false;
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] { sent = true; });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs_);
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        deadline.stop();
        const bool failed = timedOut || reply->error() != QNetworkReply::NoError;
        if (failed && sent && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            throw GatewayNoAnswer(timedOut ? QStringLiteral("The gateway did not answer in time")
                                           : QStringLiteral("The gateway did not answer: ") + reply->errorString());
        if (timedOut)
            throw GatewayError(QStringLiteral("The gateway did not answer in time"));
        const QByteArray answer = reply->readAll();
        if (reply->error() != QNetworkReply::NoError) {
            // A fault comes with an HTTP error status: its text says more than the status.
            if (!answer.isEmpty())
                SoapResultText(answer);
            throw GatewayError(reply->errorString());
        }
        return answer;
    }

    QUrl url_;
    int timeoutMs_;
};

struct Child {
    QString name;
    QString text;
};

// Moves to the next start element inside the current one; false at its end.
bool nextChild(QXmlStreamReader &r)
{
    return r.readNextStartElement();
}

[[noreturn]] void unreadable(const QXmlStreamReader &r)
{
    throw GatewayError(r.hasError() ? QStringLiteral("The gateway's answer is not XML: ") + r.errorString()
                                    : QStringLiteral("The gateway's answer is not a SOAP reply"));
}

QString faultText(QXmlStreamReader &r)
{
    QString text;
    while (nextChild(r)) {
        const QString name = r.name().toString();
        const QString value = r.readElementText(QXmlStreamReader::IncludeChildElements);
        if (name.compare(QLatin1String("faultstring"), Qt::CaseInsensitive) == 0)
            text = value;
    }
    return text;
}

} // namespace

QString GatewayUrlSetting()
{
    const QString url = smsSetting("GatewayUrl").trimmed();
    return url.isEmpty() ? QString::fromLatin1(kDefaultGatewayUrl) : url;
}

bool IsGatewayUrl(const QString &url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"))
        && !u.host().isEmpty();
}

int GatewayTimeoutSetting()
{
    // The call's timer counts milliseconds in an int: a longer wait would overflow into no
    // time-out at all.
    constexpr int kLongest = std::numeric_limits<int>::max() / 1000;
    bool ok = false;
    const int seconds = smsSetting("GatewayTimeout").trimmed().toInt(&ok);
    return ok && seconds > 0 ? std::min(seconds, kLongest) : 60;
}

std::unique_ptr<ServiceSoap> CreateServiceProxy(const QString &endpointUrl)
{
    const QString url = endpointUrl.trimmed().isEmpty() ? GatewayUrlSetting() : endpointUrl.trimmed();
    return std::make_unique<SoapProxy>(QUrl(url, QUrl::StrictMode), GatewayTimeoutSetting() * 1000);
}

QByteArray SoapRequestBody(const QString &operation, const std::initializer_list<SoapParam> &params)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(kEnvelopeNamespace, QStringLiteral("SOAP-ENV"));
    w.writeStartElement(kEnvelopeNamespace, QStringLiteral("Envelope"));
    w.writeStartElement(kEnvelopeNamespace, QStringLiteral("Body"));
    // The service namespace as the default namespace of the operation's element, so that
    // the parameters below it are in it too.
    w.writeStartElement(operation);
    w.writeDefaultNamespace(kServiceNamespace);
    for (const SoapParam &p : params) {
        w.writeStartElement(p.name);
        writeText(w, p.value);
        w.writeEndElement();
    }
    w.writeEndDocument();
    return out;
}

QString SoapResultText(const QByteArray &replyBody)
{
    QXmlStreamReader r(replyBody);
    if (!r.readNextStartElement() || r.name() != QLatin1String("Envelope"))
        unreadable(r);
    bool inBody = false;
    while (nextChild(r)) {
        if (r.name() == QLatin1String("Body")) {
            inBody = true;
            break;
        }
        r.skipCurrentElement();  // a Header
    }
    if (!inBody || !nextChild(r))
        unreadable(r);
    if (r.name() == QLatin1String("Fault"))
        throw GatewayError(QStringLiteral("The gateway reported a fault: ") + faultText(r));
    std::vector<Child> children;
    while (nextChild(r)) {
        Child c{r.name().toString(), QString()};
        c.text = r.readElementText(QXmlStreamReader::IncludeChildElements);
        children.push_back(std::move(c));
    }
    // The rest of the document must read too: a reply cut short is no answer.
    while (!r.atEnd())
        r.readNext();
    if (r.hasError())
        unreadable(r);
    if (children.size() == 1)
        return children.front().text;
    for (const Child &c : children) {
        if (c.name.compare(QLatin1String("Result"), Qt::CaseInsensitive) == 0
            || c.name.compare(QLatin1String("Return"), Qt::CaseInsensitive) == 0)
            return c.text;
    }
    unreadable(r);
}

namespace {

// Characters 3 to 102 of an "OK" reply as a whole number: leading blanks and a sign
// allowed, nothing else (not even a line break at the end, which "$" would let through).
bool chargedCount(const QString &reply, int &count)
{
    static const QRegularExpression number(QStringLiteral("\\A *[+-]?[0-9]+\\z"));
    const QString digits = reply.mid(2, 100);
    if (!number.match(digits).hasMatch())
        return false;
    bool ok = false;
    count = digits.trimmed().toInt(&ok);
    return ok;
}

} // namespace

namespace {
KnownBalance &knownBalance()
{
    static KnownBalance known;
    return known;
}
} // namespace

KnownBalance LastKnownBalance()
{
    return knownBalance();
}

void NoteBalance(const QString &user, qint64 balance)
{
    knownBalance() = KnownBalance{user, balance};
}

int u_sms::CheckBalance(const QString &userName, const QString &password)
{
    try {
        proxy = CreateServiceProxy(endpointUrl);
        const auto balance = static_cast<qint32>(static_cast<quint32>(proxy->Of_HaveNum(userName, password)));
        if (balance >= 0)
            NoteBalance(userName, balance);
        if (balance > 0) {
            accountUser = userName;
            accountPassword = password;
        }
        return balance;
    } catch (const std::exception &) {
        return -1;
    }
}

int u_sms::SendSms(const QString &mobile, const QString &content, QString &errorText)
{
    errorText.clear();
    sendUnanswered = false;
    if (IsBlank(accountUser) || !proxy)
        return 0;
    try {
        const QString reply = proxy->Of_SendSms(accountUser, accountPassword, mobile, content, -1);
        if (reply.left(2).toUpper() != QLatin1String("OK")) {
            errorText = reply;
            return -1;
        }
        int count = 0;
        if (!chargedCount(reply, count))
            return -1;
        const KnownBalance known = LastKnownBalance();
        if (known.user == accountUser && known.balance >= 0)
            NoteBalance(accountUser, std::max<qint64>(0, known.balance - count));
        return count;
    } catch (const GatewayNoAnswer &) {
        sendUnanswered = true;
        return -1;
    } catch (const std::exception &) {
        return -1;
    }
}

} // namespace lumora
