#include "dbserver.h"

#include "credentials.h"
#include "maindb.h"
#include "publicunit.h"
#include "ui/waitcursor.h"

#include "connection.h"
#include "dberror.h"
#include "dialect.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumora {

using ui::ConnectHandler;
using ui::NamedLabel;

using ui::LabelledEdit;

namespace {

const QString kIni = QStringLiteral("Option.ini");
const QString kDb = QStringLiteral("DB");

} // namespace

TfrmDbServer::TfrmDbServer(db::Connection &connection, const QString &failure, QWidget *parent)
    : TFrm_Base(parent), connection_(connection)
{
    setObjectName(QStringLiteral("frmDbServer"));
    setWindowTitle(QStringLiteral("数据库服务器"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setPlacement(Placement::ScreenCenter);

    Label1 = NamedLabel(this, "Label1", QStringLiteral("服务器地址"));
    edtServer = LabelledEdit(this, "edtServer", Label1);
    Label2 = NamedLabel(this, "Label2", QStringLiteral("端口"));
    edtPort = LabelledEdit(this, "edtPort", Label2);
    Label3 = NamedLabel(this, "Label3", QStringLiteral("数据库名"));
    edtDatabase = LabelledEdit(this, "edtDatabase", Label3);
    Label4 = NamedLabel(this, "Label4", QStringLiteral("用户名"));
    edtUser = LabelledEdit(this, "edtUser", Label4);
    Label5 = NamedLabel(this, "Label5", QStringLiteral("密码"));
    edtPwd = ui::PasswordEdit(this, "edtPwd");
    Label5->setBuddy(edtPwd);
    lblError = NamedLabel(this, "lblError", failure);
    lblError->setWordWrap(true);
    ui::ColourText(lblError, 0xFF0000);
    lblError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnConnect = ui::PlainButton(this, "btnConnect", QStringLiteral("连接"));
    btnExit = ui::PlainButton(this, "btnExit", QStringLiteral("退出"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 18, 24, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    const std::pair<QLabel *, QLineEdit *> rows[] = {
        {Label1, edtServer}, {Label2, edtPort}, {Label3, edtDatabase}, {Label4, edtUser}, {Label5, edtPwd}};
    int row = 0;
    for (const auto &[label, edit] : rows) {
        grid->addWidget(label, row, 0, Qt::AlignRight);
        grid->addWidget(edit, row++, 1);
    }
    grid->addWidget(lblError, row++, 0, 1, 2);
    grid->setRowStretch(row++, 1);
    grid->addLayout(ui::CentredRow({btnConnect, btnExit}), row, 0, 1, 2);
    setFixedSize(sizeHint().expandedTo(QSize(380, 0)));

    ConnectHandler(edtPwd, &QLineEdit::returnPressed, this, &TfrmDbServer::btnConnectClick);
    ConnectHandler(btnConnect, &QPushButton::clicked, this, &TfrmDbServer::btnConnectClick);
    ConnectHandler(btnExit, &QPushButton::clicked, this, &TfrmDbServer::btnExitClick);
    ui::Guard([this] { showSettings(); }, this);
}

// The settings as Option.ini holds them, whatever of them is missing or wrong; never the
// password, which the operator types.
void TfrmDbServer::showSettings()
{
    const auto setting = [](const char *key) { return ReadIniString(kIni, kDb, QString::fromLatin1(key)); };
    edtServer->setText(setting("Server"));
    const QString port = setting("Port");
    edtPort->setText(port.isEmpty() ? QStringLiteral("5432") : port);
    edtDatabase->setText(setting("Database"));
    edtUser->setText(setting("User"));
    for (QLineEdit *edit : {edtServer, edtPort, edtDatabase, edtUser, edtPwd}) {
        if (edit->text().isEmpty() || edit == edtPwd) {
            edit->setFocus();
            break;
        }
    }
}

// The server typed in; a field left empty or a port that is none is said, with the focus
// put there.
bool TfrmDbServer::typedServer(db::PostgresServer &server)
{
    server.host = edtServer->text().trimmed();
    server.port = ServerPort(edtPort->text().trimmed());
    server.database = edtDatabase->text().trimmed();
    server.user = edtUser->text().trimmed();
    server.password = edtPwd->text();
    const std::pair<QLineEdit *, QLabel *> required[] = {
        {edtServer, Label1}, {edtPort, Label2}, {edtDatabase, Label3}, {edtUser, Label4}};
    for (const auto &[edit, label] : required) {
        if (edit->text().trimmed().isEmpty()) {
            ui::ShowInformation(QStringLiteral("请填写%1。").arg(label->text()), this);
            edit->setFocus();
            return false;
        }
    }
    if (server.port == 0) {
        ui::ShowInformation(QStringLiteral("端口应是 1 到 65535 之间的整数。"), this);
        edtPort->setFocus();
        return false;
    }
    return true;
}

void TfrmDbServer::showFailure(const QString &text)
{
    lblError->setText(text);
    ui::ShowError(text, QStringLiteral("错误"), this);
    edtPwd->setFocus();
    edtPwd->selectAll();
}

void TfrmDbServer::btnConnectClick()
{
    db::PostgresServer server;
    if (!typedServer(server))
        return;
    try {
        ui::WaitCursor wait;
        OpenServerConnection(connection_, server);
    } catch (const db::Error &e) {
        showFailure(e.text());
        return;
    }
    WriteMainServerSetting(server, kIni, this);
    connected = true;
    accept();
}

void TfrmDbServer::btnExitClick()
{
    close();
}

bool ConnectMainDatabase(db::Connection &connection, QWidget *parent)
{
    if (!MainDatabaseOnServer(kIni)) {
        OpenMainConnection(connection, kIni);
        return true;
    }
    QString failure;
    try {
        OpenMainConnection(connection, kIni);
        // A password typed into Option.ini by hand, or left there by an older version.
        MoveSecretIntoStore(kIni, kDb, QStringLiteral("Pwd"));
        return true;
    } catch (const db::Error &e) {
        failure = e.text();
    }
    TfrmDbServer window(connection, failure, parent);
    ui::ExecModal(window);
    return window.connected;
}

} // namespace lumora
