#pragma once
// The SMS gateway: its SOAP service contract (namespace "GYsmsSDK") and the small client
// u_sms that the settings dialog, the mass send and the single-message window use, one
// object per send.
#include <QString>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace lumora {

// A call that did not give an answer of the contract: network or HTTP failure, time-out,
// SOAP fault, unreadable reply. The client turns it into a failure result.
class GatewayError : public std::runtime_error {
public:
    explicit GatewayError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The request went out whole and no answer came (the time-out, or the connection dropped):
// the gateway may well have carried it out.
class GatewayNoAnswer : public GatewayError {
public:
    using GatewayError::GatewayError;
};

// The endpoint when the settings name none: a reserved name that resolves nowhere, so that
// nothing is sent to a stranger's host before an installation names its gateway.
extern const char *const kDefaultGatewayUrl;
// Option.ini [SMS] GatewayUrl when set, else kDefaultGatewayUrl.
QString GatewayUrlSetting();
// An address the client can call: http or https, with a host.
bool IsGatewayUrl(const QString &url);
// Option.ini [SMS] GatewayTimeout in seconds when a positive number (at most some 24 days),
// else 60.
int GatewayTimeoutSetting();

// The gateway's operations. Each call blocks (no user input reaches the windows, a wait
// cursor shows) until the answer or the time-out; throws GatewayError on any failure
// (GatewayNoAnswer when the request was sent and nothing came back). A redirect is followed
// only to the same scheme, host and port: the calls carry the password.
class ServiceSoap {
public:
    virtual ~ServiceSoap() = default;
    virtual qint64 Of_HaveNum(const QString &as_userName, const QString &as_password) = 0;
    virtual qint64 Of_ModifyPassword(const QString &as_userName, const QString &as_oldpassword,
                                     const QString &as_NewPassword) = 0;
    virtual QString Of_SendSms(const QString &as_userName, const QString &as_password,
                               const QString &as_mobile, const QString &as_content, qint64 al_sendid) = 0;
};

// A connection bound to `endpointUrl` (empty: the endpoint of the settings), with the
// time-out of the settings.
std::unique_ptr<ServiceSoap> CreateServiceProxy(const QString &endpointUrl);

// The request body of one operation: a SOAP 1.1 envelope, document style, the operation's
// element in the default namespace "GYsmsSDK" with one element per parameter in order.
struct SoapParam {
    QString name;
    QString value;
};
QByteArray SoapRequestBody(const QString &operation, const std::initializer_list<SoapParam> &params);
// The result text of a reply body: the response element's only child, or its child named
// Result or Return (any case). Throws GatewayError on a fault or an unreadable reply.
QString SoapResultText(const QByteArray &replyBody);

// The balance the gateway last gave for an account in this run (a balance query, less what
// a send since then was charged); -1 when none is known.
struct KnownBalance {
    QString user;
    qint64 balance = -1;
};
KnownBalance LastKnownBalance();
void NoteBalance(const QString &user, qint64 balance);

class u_sms {
public:
    // The balance (> 0) on success; 0 or less on failure (-1 for any failure to get an
    // answer). Stores the account for SendSms only when the balance is above 0.
    int CheckBalance(const QString &userName, const QString &password);
    // The number of messages charged (> 0) on success; otherwise -1 with the gateway's
    // refusal text in `errorText` (empty when there was no readable answer). Without a
    // stored account nothing is sent and the result is 0. sendUnanswered tells a send that
    // went out and got no answer from one that surely failed.
    int SendSms(const QString &mobile, const QString &content, QString &errorText);

    std::unique_ptr<ServiceSoap> proxy;
    QString accountUser;
    QString accountPassword;
    QString endpointUrl;  // empty: the endpoint of the settings
    bool sendUnanswered = false;  // the last SendSms went out whole and got no answer
};

} // namespace lumora
