#pragma once
// TfrmShouJiDuanxin: one message to one number (or to numbers joined by ","), on the same
// delivery channel as the mass send, without length count, confirmation or saved message.
#include "ui/frmbase.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace lumora {

class TfrmShouJiDuanxin : public ui::TFrm_Base {
    Q_OBJECT
public:
    explicit TfrmShouJiDuanxin(QWidget *parent = nullptr);

    bool allowSendSms = false;  // this window's own: [SMS] Sendsms neither empty nor "0"
    QString loginUserName;      // who sends, for the send history
    bool outcomeUnknown = false;  // the last gateway send went out and got no answer

    QLabel *Label147, *Label148, *Label149, *Label150, *Label1, *Label2;
    QLineEdit *edtSmsTel;
    QPlainTextEdit *meoSmsText;
    QToolButton *SpeedButton40;
    QPushButton *Button1, *Button2;

    // True when the message was handed over on the delivery channel. A gateway send that got
    // no answer gives false with outcomeUnknown set, after its warning.
    bool SendOneMessage(const QString &message, const QString &number);

public slots:
    void FormShow();
    void Button1Click();
    void SpeedButton40Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool leaveOutOptOut(QString &number);
};

} // namespace lumora
