#include "gatewaysim.h"

#include "messagelength.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumora::sim {

namespace {

const QString kServiceNamespace = QStringLiteral("GYsmsSDK");
const QString kEnvelopeNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QByteArray kPath = QByteArrayLiteral("/smsweb/Service.asmx");

// One parsed operation. The params keep document order and any duplicates, because expectParams()
// compares the whole sequence.
struct Call {
    QString operation;
    QString operationNamespace;
    std::vector<std::pair<QString, QString>> params;
    QString value(const QString &name) const
    {
        for (const auto &[n, v] : params)
            if (n == name)
                return v;
        // A missing parameter reads as a null string, which lets soapAnswer() look up the user
        // name before the parameter list has been checked.
        return QString();
    }
};

class SoapFault : public std::runtime_error {
public:
    // The text is stored as UTF-8 and text() decodes it as UTF-8, so element names outside ASCII
    // survive the trip through what().
    explicit SoapFault(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

QByteArray httpResponse(int status, const char *reason, const QByteArray &type, const QByteArray &body,
                        const QByteArray &extraHeaders = QByteArray())
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n" + extraHeaders
        + "\r\n" + body;
}

QByteArray envelope(const std::function<void(QXmlStreamWriter &)> &body)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    // Declared before any element is open, so the prefix lands on the Envelope element that
    // follows.
    w.writeNamespace(kEnvelopeNamespace, QStringLiteral("soap"));
    w.writeStartElement(kEnvelopeNamespace, QStringLiteral("Envelope"));
    w.writeStartElement(kEnvelopeNamespace, QStringLiteral("Body"));
    body(w);
    // Closes Body and Envelope, which are still open here; the callback only has to close what it
    // opened itself.
    w.writeEndDocument();
    return out;
}

QByteArray faultBody(const QString &text)
{
    return envelope([&](QXmlStreamWriter &w) {
        w.writeStartElement(kEnvelopeNamespace, QStringLiteral("Fault"));
        w.writeTextElement(QStringLiteral("faultcode"), QStringLiteral("soap:Server"));
        w.writeTextElement(QStringLiteral("faultstring"), text);
        w.writeEndElement();
    });
}

QByteArray resultBody(const QString &operation, const QString &result)
{
    return envelope([&](QXmlStreamWriter &w) {
        w.writeStartElement(operation + QStringLiteral("Response"));
        // Written after the start tag, so the default namespace belongs to the Response element
        // and its Result child inherits it.
        w.writeDefaultNamespace(kServiceNamespace);
        w.writeTextElement(operation + QStringLiteral("Result"), result);
        w.writeEndElement();
    });
}

// Walks down Envelope, Body and operation, then collects the operation's children as parameters.
// Each failed step throws SoapFault, so a returned Call always has an operation name.
Call parseCall(const QByteArray &body)
{
    QXmlStreamReader r(body);
    if (!r.readNextStartElement() || r.name() != QLatin1String("Envelope")
        || r.namespaceUri() != kEnvelopeNamespace)
        throw SoapFault(QStringLiteral("Not a SOAP 1.1 envelope"));
    // Body has to be the first child: an envelope with a Header ahead of it ends in this fault.
    if (!r.readNextStartElement() || r.name() != QLatin1String("Body"))
        throw SoapFault(QStringLiteral("The envelope has no Body"));
    if (!r.readNextStartElement())
        throw SoapFault(QStringLiteral("The Body names no operation"));
    Call call{r.name().toString(), r.namespaceUri().toString(), {}};
    while (r.readNextStartElement()) {
        if (r.namespaceUri() != kServiceNamespace)
            throw SoapFault(QStringLiteral("Parameter outside the service namespace: ") + r.name().toString());
        const QString name = r.name().toString();
        // Leaves the reader on the parameter's end tag, so the next turn finds its sibling. An
        // element nested in the parameter is a reader error, which ends the loop.
        call.params.emplace_back(name, r.readElementText());
    }
    // The loop stops the same way at the operation's end tag and at broken or truncated XML; only
    // this check tells them apart.
    if (r.hasError())
        throw SoapFault(QStringLiteral("Malformed request: ") + r.errorString());
    return call;
}

// Names must match exactly in order, case and number, so a swapped, repeated, missing or extra
// parameter is a fault.
void expectParams(const Call &call, const QStringList &names)
{
    QStringList got;
    for (const auto &p : call.params)
        got << p.first;
    if (got != names)
        throw SoapFault(QStringLiteral("%1 takes %2, got %3").arg(call.operation, names.join(','), got.join(',')));
}

// The numbers of a send: the mobile text split at ",", blank parts left out.
int numberCount(const QString &mobile)
{
    // Repeats are not merged: "a, ,b,a" counts 3.
    int n = 0;
    for (const QString &part : mobile.split(QLatin1Char(',')))
        if (!part.trimmed().isEmpty())
            ++n;
    return n;
}

// Names match in any letter case and the first match wins. Trimming also removes the "\r" left by
// splitting at "\n". An absent header gives an empty array.
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

GatewaySimulator::GatewaySimulator(QObject *parent) : QObject(parent), server_(new QTcpServer(this))
{
    watch(server_);
}

void GatewaySimulator::watch(QTcpServer *server)
{
    // A TLS server hands a connection over once its handshake is done.
    connect(server, &QTcpServer::newConnection, this, &GatewaySimulator::accept);
    // Both signals may announce the same connection; accept() then finds the queue empty the
    // second time and does nothing.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &GatewaySimulator::accept);
}

void GatewaySimulator::useTls(const QSslConfiguration &configuration)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    delete server_;
    server_ = server;
    tls_ = true;
    // The earlier connections went with the deleted server, so the new one needs its own.
    watch(server_);
}

GatewaySimulator::~GatewaySimulator() = default;

bool GatewaySimulator::listen(const QHostAddress &address, quint16 port)
{
    return server_->listen(address, port);
}

QString GatewaySimulator::errorString() const
{
    return server_->errorString();
}

quint16 GatewaySimulator::port() const
{
    return server_->serverPort();
}

QString GatewaySimulator::url() const
{
    QHostAddress a = server_->serverAddress();
    if (a == QHostAddress::Any || a == QHostAddress::AnyIPv4)
        a = QHostAddress::LocalHost;
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? '[' + a.toString() + ']' : a.toString();
    return QStringLiteral("%1://%2:%3%4")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port())
        .arg(QString::fromLatin1(kPath));
}

// Reads one account per line. On a bad line it returns false, but the accounts from the lines
// before it stay inserted. The error pointer may be null.
bool GatewaySimulator::loadAccounts(const QString &fileName, QString *error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1").arg(fileName);
        return false;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int lineNo = 0;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        ++lineNo;
        QString line = QString::fromUtf8(raw);
        // Without a "#", indexOf gives -1 and left(-1) keeps the whole line. A "#" inside a
        // password also starts a comment: "bob p#1 50" is cut to two fields and rejected.
        line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList parts = line.split(blanks);
        bool ok = false;
        // A wrong field count leaves ok false, so it shares the error path with a balance that is
        // no number.
        const qint64 balance = parts.size() == 3 ? parts[2].toLongLong(&ok) : 0;
        if (!ok) {
            if (error)
                *error = QStringLiteral("%1:%2: expected \"name password balance\"").arg(fileName).arg(lineNo);
            return false;
        }
        accounts.insert(parts[0], {parts[1], balance});
    }
    return true;
}

bool GatewaySimulator::parseMode(const QString &text, Mode &mode)
{
    static const std::pair<const char *, Mode> names[] = {{"normal", Mode::Normal},
                                                          {"fault", Mode::Fault},
                                                          {"garbage", Mode::Garbage},
                                                          {"http-error", Mode::HttpError},
                                                          {"never", Mode::Never},
                                                          {"late", Mode::Late},
                                                          {"redirect", Mode::Redirect}};
    for (const auto &[name, m] : names) {
        if (text == QLatin1String(name)) {
            mode = m;
            return true;
        }
    }
    return false;
}

void GatewaySimulator::accept()
{
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        // Answers go out at once, not held back for the peer's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The map is keyed by pointer, so the entry goes before the socket does; a later
            // socket at the same address must not inherit an unfinished request.
            pending_.remove(socket);
            socket->deleteLater();
        });
    }
}

void GatewaySimulator::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = pending_[socket];
    buffer += socket->readAll();
    for (;;) {
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = buffer.left(headEnd);
        bool ok = false;
        const int length = headerValue(head, "Content-Length").toInt(&ok);
        const int total = headEnd + 4 + (ok ? length : 0);
        if (buffer.size() < total)
            return;
        const QByteArray body = buffer.mid(headEnd + 4, total - headEnd - 4);
        requests << buffer.left(total);
        buffer.remove(0, total);
        const bool modeApplies = !modeForSendsOnly || headerValue(head, "SOAPAction").contains("Of_SendSms");
        if (mode == Mode::Never && modeApplies)
            continue;  // read, and never answered
        const QByteArray reply = answer(head, body);
        if (mode == Mode::Late && modeApplies) {
            // Carried out now (the balance is charged), answered later.
            QTimer::singleShot(lateMs, socket, [socket = QPointer<QTcpSocket>(socket), reply] {
                if (socket)
                    socket->write(reply);
            });
            continue;
        }
        socket->write(reply);
    }
}

QByteArray GatewaySimulator::answer(const QByteArray &head, const QByteArray &body)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() < 2 || requestLine[0] != "POST")
        return httpResponse(405, "Method Not Allowed", "text/plain", "POST only\n");
    if (requestLine[1] != kPath)
        return httpResponse(404, "Not Found", "text/plain", "no service here\n");
    const bool isSend = headerValue(head, "SOAPAction").contains("Of_SendSms");
    switch (modeForSendsOnly && !isSend ? Mode::Normal : mode) {
    case Mode::Fault:
        return httpResponse(500, "Internal Server Error", "text/xml; charset=utf-8", faultBody(QStringLiteral("服务器内部错误")));
    case Mode::Garbage:
        return httpResponse(200, "OK", "text/xml; charset=utf-8", "<html><body>502 Bad Gateway<p>&nbsp;");
    case Mode::HttpError:
        return httpResponse(503, "Service Unavailable", "text/plain", "Service Unavailable\n");
    case Mode::Redirect:
        return httpResponse(307, "Temporary Redirect", "text/plain", "moved\n", "Location: " + redirectTo.toUtf8() + "\r\n");
    default:
        break;
    }
    try {
        return httpResponse(200, "OK", "text/xml; charset=utf-8", soapAnswer(head, body));
    } catch (const SoapFault &f) {
        return httpResponse(500, "Internal Server Error", "text/xml; charset=utf-8", faultBody(f.text()));
    }
}

QByteArray GatewaySimulator::soapAnswer(const QByteArray &head, const QByteArray &body)
{
    const Call call = parseCall(body);
    if (call.operationNamespace != kServiceNamespace)
        throw SoapFault(QStringLiteral("Operation outside the service namespace"));
    // The quotes are part of the comparison: a send must carry "GYsmsSDK/Of_SendSms" with them.
    const QByteArray action = '"' + (kServiceNamespace + '/' + call.operation).toUtf8() + '"';
    if (headerValue(head, "SOAPAction") != action)
        throw SoapFault(QStringLiteral("SOAPAction does not name ") + call.operation);
    // May be the end iterator. loggedIn() tests for that, so account is dereferenced only after it
    // has returned true.
    const auto account = accounts.find(call.value(QStringLiteral("as_userName")));
    const auto loggedIn = [&](const QString &password) {
        return account != accounts.end() && account->password == password;
    };
    if (call.operation == QLatin1String("Of_HaveNum")) {
        expectParams(call, {QStringLiteral("as_userName"), QStringLiteral("as_password")});
        // An unknown user and a wrong password give the same -1.
        const qint64 balance = loggedIn(call.value(QStringLiteral("as_password"))) ? account->balance : -1;
        return resultBody(call.operation, QString::number(balance));
    }
    if (call.operation == QLatin1String("Of_ModifyPassword")) {
        expectParams(call, {QStringLiteral("as_userName"), QStringLiteral("as_oldpassword"), QStringLiteral("as_NewPassword")});
        if (!loggedIn(call.value(QStringLiteral("as_oldpassword"))))
            return resultBody(call.operation, QStringLiteral("-1"));
        // Changes the account in memory only; the file read by loadAccounts() is not rewritten.
        account->password = call.value(QStringLiteral("as_NewPassword"));
        return resultBody(call.operation, QStringLiteral("1"));
    }
    if (call.operation != QLatin1String("Of_SendSms"))
        throw SoapFault(QStringLiteral("No such operation: ") + call.operation);
    expectParams(call, {QStringLiteral("as_userName"), QStringLiteral("as_password"), QStringLiteral("as_mobile"),
                        QStringLiteral("as_content"), QStringLiteral("al_sendid")});
    // A preset reply skips login, content and balance checks and charges nothing, but the request
    // must still be well formed.
    if (!sendReply.isEmpty())
        return resultBody(call.operation, sendReply);
    if (!loggedIn(call.value(QStringLiteral("as_password"))))
        return resultBody(call.operation, QStringLiteral("帐号或密码错误,发送失败"));
    const int numbers = numberCount(call.value(QStringLiteral("as_mobile")));
    if (numbers == 0)
        return resultBody(call.operation, QStringLiteral("手机号码不能为空"));
    const QString content = call.value(QStringLiteral("as_content"));
    if (IsBlank(content))
        return resultBody(call.operation, QStringLiteral("短信内容不能为空"));
    // Widened to 64 bits before multiplying. An estimate of 2 for three numbers makes 6, answered
    // as "OK6".
    const qint64 charge = qint64(EstimatedCharge(CountMessageLength(content), 1)) * numbers;
    // All or nothing: a balance equal to the charge passes and drops to 0, a smaller one is left
    // unchanged.
    if (account->balance < charge)
        return resultBody(call.operation, QStringLiteral("余额不足,发送失败"));
    account->balance -= charge;
    return resultBody(call.operation, QStringLiteral("OK") + QString::number(charge));
}

} // namespace lumora::sim
