#pragma once
// TfrmduanxinWarning: the confirmation of a mass send, with the number count, the message
// length and the estimated number of charged messages.
#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

namespace lumora {

class TfrmduanxinWarning : public QDialog {
    Q_OBJECT
public:
    explicit TfrmduanxinWarning(QWidget *parent = nullptr);

    int numberCount = 0;    // rows of the send list
    int messageLength = 0;  // CountMessageLength of the message
    QString sendResult;     // "OK" once the operator confirmed
    int skippedCount = 0;       // opt-out numbers left out of the send list
    qint64 knownBalance = -1;   // the account's balance as last heard (-1: not known)

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    QLabel *lblSkipped, *lblBalance;
    QLineEdit *Edit1, *Edit2, *Edit3;
    QFrame *Bevel1;
    QToolButton *SpeedButton1, *SpeedButton2;

public slots:
    void FormShow();
    void SpeedButton1Click();
    void SpeedButton2Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitToContents();
};

} // namespace lumora
