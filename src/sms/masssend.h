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
    bool unanswered = false;  // the send went out and no answer came: it may have been sent
    bool sent() const { return loggedIn && result > 0; }
};
GatewayOutcome SendThroughGateway(const QString &mobile, const QString &message, QWidget *parent = nullptr);

// The send history's account of a gateway send's outcome.
struct SendRecord;
void NoteGatewayOutcome(const GatewayOutcome &out, SendRecord &record);

// The warning for a send that went out without an answer: the gateway may have sent and
// charged it, so the operator checks the account before sending again.
void ShowOutcomeUnknown(QWidget *parent);

// One send at a time (a mass send or a single message), whichever window starts it: while
// one runs, another is refused with an error box.
class OneSendAtATime {
public:
    explicit OneSendAtATime(QWidget *parent);
    ~OneSendAtATime();
    OneSendAtATime(const OneSendAtATime &) = delete;
    OneSendAtATime &operator=(const OneSendAtATime &) = delete;
    bool granted() const { return granted_; }

private:
    bool granted_ = false;
};

// The mass send after the operator's "开始群发": the checks, the length warning, the
// confirmation dialog and the question, delivery on the channel of the settings, then the
// saved message. `editorText` is the message editor's text (lines joined by "\n"); it goes
// out with CR LF line breaks. A queue insert that fails throws (after the rows before it are
// stored, with their count in the message); the saved message is then not written. Refused
// while another send runs. Numbers on the opt-out list are left out (the confirmation says
// how many), and the send goes into the send history as sent by `userName`.
void MassSend(const QStringList &tels, const QString &editorText, bool allowSendSms, QWidget *parent,
              const QString &userName = QString());

} // namespace lumora
