#pragma once
// TfrmImportExcel: the column-mapping dialog of the member import. The operator states in
// which worksheet columns the member number, the name and the telephone stand; the choice
// is kept in Option.ini [ImPort] and written on every close of the dialog.
#include "ui/frmbase.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace lumora {

class TfrmImportExcel : public ui::TFrm_Base {
    Q_OBJECT
public:
    explicit TfrmImportExcel(QWidget *parent = nullptr);

    QGroupBox *GroupBox1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3;  // columns of member number, name, telephone
    QPushButton *Button1, *Button2;

    // "OK" once the operator accepted; empty otherwise.
    QString importResult;

public slots:
    void FormShow();
    void Button1Click();
    void Button2Click();
    void FormClose();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
};

} // namespace lumora
