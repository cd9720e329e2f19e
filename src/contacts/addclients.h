#pragma once
// TfrmAddClients: adds or edits a member. Its fields are bound to the main window's member
// query, whose pending record it stores or discards; the category list is its own query.
#include "recorddialog.h"

class QLabel;
class QPushButton;

namespace db {
class DBEdit;
class DBLookupComboBox;
class Query;
}

namespace lumora {

class TfrmAddClients : public RecordDialog {
    Q_OBJECT
public:
    // `dsQufa`: the member query, holding the record to store (new or in edit state).
    explicit TfrmAddClients(db::Query *dsQufa, QWidget *parent = nullptr);

    QLabel *Label1, *Label2, *Label3, *Label4;
    db::DBEdit *DBEdit1;  // mobile number
    db::DBEdit *DBEdit2;  // name
    db::DBEdit *DBEdit3;  // member number
    db::DBLookupComboBox *DBLookupComboBox1;  // category
    QPushButton *Button1, *Button2;
    db::Query *ADOQuery1;  // every category, for the list

public slots:
    void FormShow();
    void DBEdit1KeyPress();
    void DBEdit2KeyPress();
    void DBEdit3KeyPress();
    void DBLookupComboBox1KeyPress();
    void Button1Click();

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace lumora
