#pragma once
// TfrmchPwd: the logged-in user changes that user's password.
#include "ui/frmbase.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace db { class Query; }

namespace lumora {

class TfrmchPwd : public ui::TFrm_Base {
    Q_OBJECT
public:
    explicit TfrmchPwd(QWidget *parent = nullptr);

    QLabel *Label1;
    QLineEdit *Edit1;  // current password
    QLabel *Label2;
    QLineEdit *Edit2;  // new password
    QLabel *Label3;
    QLineEdit *Edit3;  // new password again
    QPushButton *Button1;
    QPushButton *Button2;
    db::Query *ADOQuery1;

    // The logged-in user's name, set by the main window before the dialog is shown.
    QString userName;

public slots:
    void Button1Click();
    void Button2Click();
};

} // namespace lumora
