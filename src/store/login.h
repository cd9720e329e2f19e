#pragma once
// TfrmLogin: the login dialog shown at start-up. Nobody reaches the main window without
// choosing a user of Usertb and giving that user's password.
#include "ui/frmbase.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace db {
class DBLookupComboBox;
class Query;
}

namespace lumora {

class TfrmLogin : public ui::TFrm_Base {
    Q_OBJECT
public:
    // On success the chosen user's name is stored in `*loginUserName` (the main window's).
    explicit TfrmLogin(QString *loginUserName, QWidget *parent = nullptr);

    QLabel *Label1;
    db::DBLookupComboBox *DBLookupComboBox1;
    QLabel *Label2;
    QLineEdit *edtPwd;
    QLabel *Label3;
    QPushButton *Button1;
    QPushButton *Button2;
    db::Query *ADOQuery1;  // the user list
    db::Query *ADOQuery2;  // the lookup of the login check

    // "OK" once a login has succeeded; empty otherwise.
    QString loginResult;

public slots:
    void FormShow();
    void DBLookupComboBox1KeyPress();
    void edtPwdKeyPress();
    void Button1Click();
    void Button2Click();
    void FormCloseQuery();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    QString *loginUserName_;
};

} // namespace lumora
