#pragma once
// TfrmFasongJilu: the send history ("发送记录"). The sends newest first, filtered by date,
// outcome and number; for a queued send its rows of the queue table with their states as
// the modem-side service moves them on, read again while the window is open; a send's
// numbers back into the send list; the list exported to a workbook.
#include "ui/frmbase.h"

#include <QStringList>

#include <functional>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace db {
class Connection;
class DBGrid;
class Query;
} // namespace db

namespace lumora {

class TfrmFasongJilu : public ui::TFrm_Base {
    Q_OBJECT
public:
    // `resend` puts numbers into the send list ("再次发送").
    TfrmFasongJilu(db::Connection *connection, std::function<void(const QStringList &)> resend,
                   QWidget *parent = nullptr);

    db::Query *aqyJilu;     // the sends of the filter
    db::Query *aqySmsRows;  // the current queued send's rows of SmsTable
    QLabel *Label1, *Label2, *Label3, *Label4, *lblRows;
    QDateEdit *dtpFrom, *dtpTo;
    QComboBox *cboOutcome;
    QLineEdit *edtTel;
    QPushButton *Button1, *Button2, *Button3, *Button4;
    db::DBGrid *DBGridEh1, *DBGridEh2;
    QTimer *tmrRefresh;  // the queue rows' states, read again every two seconds

    // The numbers "再次发送" puts back for the current send: a queued send's failed rows
    // when it has any, else all its numbers.
    QStringList NumbersToSendAgain();

public slots:
    void FormShow();
    void Button1Click();  // 查询
    void Button2Click();  // 再次发送
    void Button3Click();  // 导出
    void Button4Click();  // 关闭
    void DBGridEh1CellClick();
    void tmrRefreshTimer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showRowsOfCurrentSend();
    db::Connection *connection_;
    std::function<void(const QStringList &)> resend_;
};

} // namespace lumora
