#pragma once
// TfrmAddFenlei: adds or edits a category. It holds no data: its edit is bound to the main
// window's category query, whose pending record it stores or discards.
#include "recorddialog.h"

class QLabel;
class QPushButton;

namespace db {
class DBEdit;
class Query;
}

namespace lumora {

class TfrmAddFenlei : public RecordDialog {
    Q_OBJECT
public:
    // `daQuyu`: the category query, holding the record to store (new or in edit state).
    explicit TfrmAddFenlei(db::Query *daQuyu, QWidget *parent = nullptr);

    QLabel *Label1;
    db::DBEdit *DBEdit1;
    QPushButton *Button1, *Button2;
    QLabel *Label2;

public slots:
    void DBEdit1KeyPress();
    void Button1Click();
};

} // namespace lumora
