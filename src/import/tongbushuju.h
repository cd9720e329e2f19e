#pragma once
// Tfrmtongbushuju: the wizard that copies members from another database (an Access file, a
// SQL Server database, or any data source the ODBC driver manager knows) into the member table. Three pages: the database, the table and
// its columns, a preview; then the import, which adds each source member whose number the
// member table does not hold yet.
#include "ui/frmbase.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace db {
class Connection;
class DBGrid;
class Query;
}  // namespace db

namespace lumora {

class Tfrmtongbushuju : public ui::TFrm_Base {
    Q_OBJECT
public:
    // New members are added through `memberList` (the main window's member list, reopened
    // when the import ends); `lookup` is the scratch query that finds a member number.
    Tfrmtongbushuju(db::Query *memberList, db::Query *lookup, QWidget *parent = nullptr);
    ~Tfrmtongbushuju() override;

    db::Connection *cnn;  // the other database
    db::Query *aqytb;     // the preview on it

    QStackedWidget *Notebook1;
    // Page 0
    QGroupBox *GroupBox2;
    QRadioButton *RadioButton1, *RadioButton2;
    QRadioButton *RadioButton3;  // an ODBC data source (PostgreSQL, MySQL, ... by their drivers)
    QFrame *Panel1, *Panel2, *Panel3;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    QLabel *Label11, *Label12, *Label13;
    QLineEdit *edtFile, *edtAsPwd, *edtIp, *edtUser, *edtSqlPwd, *edtdbase;
    QComboBox *cboDsn;  // the data sources of odbc.ini; a name may also be typed
    QLineEdit *edtOdbcUser, *edtOdbcPwd;
    QPushButton *Button4;
    // Page 1
    QGroupBox *GroupBox3;
    QLabel *Label7, *Label8, *Label9, *Label10;
    QLineEdit *edtTable, *edtNo, *edtName, *edtTel;
    // Page 2
    QGroupBox *GroupBox1;
    db::DBGrid *DBGrid2;
    // Below the pages
    QPushButton *Button2, *Button1, *Button3;

    // The connection texts the two providers are handed, from the fields as they stand.
    QString AccessConnectionText() const;
    QString SqlServerConnectionText() const;
    QString OdbcConnectionText() const;
    // The preview's select: the three named columns of the named table, each name quoted
    // for the connected database. cnn must be open.
    QString PreviewSql() const;

    // Rows from which the import shows its progress.
    static constexpr int kProgressFrom = 2000;

public slots:
    void FormShow();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Button4Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildDatabasePage();
    QWidget *buildTablePage();
    QWidget *buildPreviewPage();
    void Connect();
    void Preview();
    void Import();
    void SaveSettings();
    void LoadPasswords();
    bool PasswordAnswered();
    bool AccessSelected() const;
    bool OdbcSelected() const;
    void showPanel(QFrame *panel);

    db::Query *members_;
    db::Query *lookup_;
    // The saved password of each kind of source could not be read from the store (the
    // operator was told): its edit is empty for want of it, not because it is empty.
    bool accessPwdUnread_ = false;
    bool sqlPwdUnread_ = false;
    bool odbcPwdUnread_ = false;
};

}  // namespace lumora
