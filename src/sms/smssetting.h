#pragma once
// TfrmSmsSetting: the SMS settings dialog. The device choice, the gateway account and address
// with the balance query (the only way to verify them for saving), a test message, and the
// save that writes the delivery channel the sending windows obey.
#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace db { class Query; }

namespace lumora {

class TfrmSmsSetting : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSmsSetting(QWidget *parent = nullptr);

    QGroupBox *GroupBox1;
    QLabel *Label13, *Label14;
    QComboBox *cboSMStype;
    QLabel *Label1, *Label2, *Label15, *Label3, *Label8;
    QLineEdit *edtName, *edtPwd, *edtUrl, *edtYu;  // edtUrl: [SMS] GatewayUrl, empty for the built-in one
    QPushButton *Button1;
    QLabel *Label10, *Label11;
    QLineEdit *edtTest, *edtTel;
    QPushButton *Button4;
    QLabel *Label9;
    QPushButton *Button2, *Button3;
    db::Query *aqyOption2;  // OptionTable row 2: a modem detected on the server side

public slots:
    void FormShow();
    void cboSMStypeChange();
    void Button1Click();
    void Button4Click();
    void Button2Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void enableAccount();
    bool gatewayUrlAccepted();
    QString typedGatewayUrl() const;  // as it is to be saved: "" for the built-in one
    QString typedEndpoint() const;    // the address the dialog's calls go to
    bool modemDetected();
    void saveAccount();
};

} // namespace lumora
