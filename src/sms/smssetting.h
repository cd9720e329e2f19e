#pragma once
// TfrmSmsSetting: the SMS settings dialog. The device choice, the gateway account with its
// balance query (the only way to verify the account for saving), a test message, and the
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
    QLabel *Label1, *Label2, *Label3, *Label8;
    QLineEdit *edtName, *edtPwd, *edtYu;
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
    bool modemDetected();
    void saveAccount();
};

} // namespace lumora
