#pragma once
// TfrmDbServer: the database server window. Shown at start-up, before the login, when the
// settings put the main database on a PostgreSQL server and it cannot be opened: the operator
// types the server and its password, and the program goes on once they connect. The server
// is then written to Option.ini [DB], the password to the credential store.
#include "ui/frmbase.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace db {
class Connection;
struct PostgresServer;
}

namespace lumora {

class TfrmDbServer : public ui::TFrm_Base {
    Q_OBJECT
public:
    // `connection` is the main connection, opened by "连接"; `failure` why it could not be
    // opened at start, shown until a try of the operator's replaces it.
    TfrmDbServer(db::Connection &connection, const QString &failure, QWidget *parent = nullptr);

    QLabel *Label1;
    QLineEdit *edtServer;
    QLabel *Label2;
    QLineEdit *edtPort;
    QLabel *Label3;
    QLineEdit *edtDatabase;
    QLabel *Label4;
    QLineEdit *edtUser;
    QLabel *Label5;
    QLineEdit *edtPwd;
    QLabel *lblError;  // why the connection failed
    QPushButton *btnConnect;
    QPushButton *btnExit;

    // True once "连接" has opened the connection and the window closed.
    bool connected = false;

public slots:
    void btnConnectClick();
    void btnExitClick();

private:
    void showSettings();
    bool typedServer(db::PostgresServer &server);
    void showFailure(const QString &text);

    db::Connection &connection_;
};

// Opens the main connection at start-up. Where the settings put it on a PostgreSQL server and
// it cannot be opened (the server down, the login refused, the password or the settings
// missing), TfrmDbServer asks; false when the operator left it without connecting. Once the
// server is open with a password still in clear in Option.ini, that password moves into the
// credential store where there is one. Other failures (the Access file, a Type not known)
// throw as OpenMainConnection does.
bool ConnectMainDatabase(db::Connection &connection, QWidget *parent = nullptr);

} // namespace lumora
