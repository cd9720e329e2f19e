#pragma once
// TfrmSmsQunfa: the main window (mass send). Categories and members on the left, the send
// list and the message on the right, the toolbar that opens the other windows on top.
#include "ui/frmbase.h"

#include <functional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;

namespace db {
class DBGrid;
class Query;
}

namespace lumora {

class CategoryCountDelegate;
class OptOutDelegate;
class RbButton;
class SendListModel;

class TfrmSmsQunfa : public ui::TFrm_Base {
    Q_OBJECT
public:
    explicit TfrmSmsQunfa(QWidget *parent = nullptr);
    ~TfrmSmsQunfa() override;

    // Fields other windows use.
    int qfCount = 0;            // running number of the last row put into the send list
    bool allowSendSms = false;  // sending allowed ([SMS] Sendsms non-empty and not "0")
    QString loginUserName;      // the user who logged in

    // Non-visual members.
    db::Query *aqyQuyu;  // all categories
    db::Query *aqyQufa;  // members of category :qy (-1: all)
    db::Query *aqyTemp;  // scratch query

    // Top bar.
    QFrame *Panel1;
    RbButton *RbButton1, *RbButton2, *RbButton3, *RbButton4, *RbButton5;
    RbButton *RbButton6, *RbButton7;  // 退订号码, 发送记录
    QToolButton *SpeedButton1;

    // Left column: categories above, members below.
    QFrame *Panel67, *Panel69, *Panel71, *Panel3, *Panel70, *Panel72, *Panel4;
    QLabel *Label143, *Label144;
    QPushButton *Button2, *Button3, *Button4;
    db::DBGrid *DBGridEh13;
    QPushButton *Button1, *Button8;
    QToolButton *SpeedButton35, *SpeedButton36;
    QLabel *lblSearch;
    QLineEdit *edtSearch;       // member search: number, name or telephone, anywhere
    QTimer *tmrSearch;          // the search runs once the typing pauses
    db::DBGrid *DBGridEh14;
    CategoryCountDelegate *categoryCounts;  // member count after each category's name
    QPushButton *Button5, *Button6, *Button7;

    QSplitter *Splitter1;

    // Right column: send list above, message below.
    QFrame *Panel68, *Panel73, *Panel74, *Panel76, *Panel75, *Panel78, *Panel77;
    QLabel *Label145, *lblqfCount, *Label146, *Label1;
    QLabel *lblMsgCount;        // live counts of the message being typed
    QTreeView *lvTelList;       // over sendList
    SendListModel *sendList;    // the send list's rows
    OptOutDelegate *optOutMarks;  // opt-out numbers marked in the send list
    QToolButton *SpeedButton37, *SpeedButton38, *SpeedButton41, *SpeedButton43, *SpeedButton39;
    QPlainTextEdit *Memo1;

    // Context menus.
    QMenu *PopupMenu1, *PopupMenu2, *ppmQFDel;
    QAction *N1, *N2, *N3, *N4, *N5;
    QAction *N6, *N7, *N8, *N9, *N10;
    QAction *N61, *N111, *N112, *N1351371;
    QAction *N11, *N12, *N13;  // member export: separator, the listed members, all members

    // OpenDialog1: the file-open dialog for workbooks (default extension "*.xls", filters
    // "*.xls" first, then "*.xlsx" and "*.csv"). Returns the chosen file, or "" when the
    // operator cancelled.
    QString OpenDialog1Execute();

    // allowSendSms from the settings file (start-up step 6, again after the settings dialog).
    void ComputeAllowSendSms();

    // Send-list operations (used by the send-list handlers, the mass send and the imports).
    bool TelInSendList(const QString &tel) const;          // some row's telephone is exactly tel
    void AddToSendList(const QString &name, const QString &tel);  // qfCount + 1, append a row
    void RenumberSendList();                                // rows numbered 1..n again
    void ShowSendCount();                                   // lblqfCount from the row count
    int SendListCount() const;                              // rows in the send list
    QString SendListTel(int row) const;                     // telephone of row (0-based)

public slots:
    void FormShow();
    void RbButton1Click();
    void RbButton2Click();
    void RbButton3Click();
    void RbButton4Click();
    void RbButton5Click();
    void RbButton6Click();
    void RbButton7Click();
    void RefreshOptOutMarks();
    void SpeedButton1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void N5Click();
    void N10Click();
    void DBGridEh13CellClick();
    void DBGridEh14DblClick();
    void SpeedButton35Click();
    void SpeedButton36Click();
    void SpeedButton37Click();
    void SpeedButton38Click();
    void SpeedButton39Click();
    void SpeedButton41Click();
    void SpeedButton43Click();
    void lvTelListDblClick();
    void N61Click();
    void N111Click();
    void N112Click();
    void N1351371Click();
    void UpdateMessageCounts();
    void edtSearchChange();
    void SearchNow();
    void RefreshCategoryCounts();
    void N12Click();
    void N13Click();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildTopBar();
    QFrame *buildCategories();
    QFrame *buildMembers();
    QFrame *buildSendList();
    QFrame *buildMessage();
    void buildMenus();
    void connectHandlers();
    bool ConnectDatabase();  // false: the operator left the database server window
    void OpenLists();
    void LoadSavedMessage();
    void MoveMemberToSendList(int row, int nameField, int telField);
    void FilterSendList(const std::function<bool(const QString &tel)> &doomed);

    bool formShown_ = false;
    bool countsPending_ = false;
    QString memberSearch_;  // the search the member list shows
};

} // namespace lumora
