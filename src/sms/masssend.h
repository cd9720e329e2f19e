#pragma once
// Delivery on the channel of the settings ([SMS] Sendsms, read afresh at every send): "1"
// the gateway, "2" the queue table for the modem-side service. Used by the mass send of the
// main window and by the single-message window.
#include <QString>
#include <QStringList>

class QWidget;

namespace lumora {

// [SMS] Sendsms as it reads now.
QString DeliveryChannel();
// Sending allowed: Sendsms neither empty nor "0".
bool SendingAllowed();

// The gateway account of the settings: User from Option.ini, Pwd through the credential
// store.
QString GatewayUser();

// One gateway send with the account of the settings: the login (balance query), then one
// send of `message` to `mobile` (numbers joined by ","). The connection lives for this call.
// Where the password cannot be had (none saved, the store locked or failing) the operator
// is told why (an error box over `parent`) and the gateway is not called.
struct GatewayOutcome {
    bool passwordRead = false;  // false: no call was made, the operator was told
    bool loggedIn = false;  // the balance query gave more than 0
    int result = -1;        // SendSms's result (> 0: messages charged)
    QString errorText;      // the gateway's refusal text, or empty
    bool sent() const { return loggedIn && result > 0; }
};
GatewayOutcome SendThroughGateway(const QString &mobile, const QString &message, QWidget *parent = nullptr);

// The mass send after the operator's "开始群发": the checks, the length warning, the
// confirmation dialog and the question, delivery on the channel of the settings, then the
// saved message. `editorText` is the message editor's text (lines joined by "\n"); it goes
// out with CR LF line breaks. A queue insert that fails throws (after the rows before it are
// stored); the saved message is then not written.
void MassSend(const QStringList &tels, const QString &editorText, bool allowSendSms, QWidget *parent);

} // namespace lumora
