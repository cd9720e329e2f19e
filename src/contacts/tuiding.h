#pragma once
// TfrmTuiding: the opt-out list ("退订号码"). Numbers are added by hand or from a workbook
// and removed again; the mass send and the single message leave them out.
#include "ui/frmbase.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace db {
class Connection;
class DBGrid;
class Query;
} // namespace db

namespace lumora {

class TfrmTuiding : public ui::TFrm_Base {
    Q_OBJECT
public:
    explicit TfrmTuiding(db::Connection *connection, QWidget *parent = nullptr);

    db::Query *aqyTuiding;  // every opt-out number, newest first
    QLabel *Label1, *lblCount;
    QLineEdit *edtTel;
    QPushButton *Button1, *Button2, *Button3, *Button4;
    db::DBGrid *DBGridEh1;

public slots:
    void FormShow();
    void Button1Click();  // 添加
    void Button2Click();  // 删除选中
    void Button3Click();  // 从EXCEL导入
    void Button4Click();  // 关闭

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reopen();
    db::Connection *connection_;
};

} // namespace lumora
