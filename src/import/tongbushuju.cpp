/*
 * Leads the operator through three pages and copies member rows from a foreign database into the
 * local member table. Button1 acts by page index: it opens cnn from the typed fields, then runs
 * the select on aqytb and shows it in the grid, then walks aqytb and adds rows through members_.
 * Each step rests on the one before, because quoting the names needs the open connection and the
 * import reads the preview's result set. The fields are filled from one ini section when the
 * dialog is shown and written back only after an import has run to its end.
 */
#include "tongbushuju.h"

#include "credentials.h"
#include "publicunit.h"
#include "ui/waitcursor.h"

#include "excelimport.h"
#include "importui.h"

#include "connection.h"
#include "dberror.h"
#include "dbgrid.h"
#include "query.h"
#include "workbook.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace lumora {

using importui::Named;
using ui::ConnectHandler;

namespace {

// The file and section are shared by the plain settings and the saved passwords, so changing
// either one cuts the dialog off from everything it stored before.
const QString kIni = QStringLiteral("Option.ini");
const QString kSection = QStringLiteral("tongbu");
// Button1 carries one of these two texts: Preview sets kStart on reaching the last page, and
// Button2Click puts kNext back on leaving it.
const QString kNext = QStringLiteral("下一步(&N)");
const QString kStart = QStringLiteral("开始导入");
const QString kSqlServerFailed = QStringLiteral("数据库连接失败!请检查相关参数.");
// Preview shows this text for every failure except a timeout, so the text of the error it caught
// does not reach the operator.
const QString kNamesFailed = QStringLiteral("数据表或者对应字段错误.");

QString setting(const char *key)
{
    // Keys are turned into QString as Latin-1, so they must be plain literals; a Chinese key would
    // be garbled.
    return ReadIniString(kIni, kSection, QString::fromLatin1(key));
}

void store(const char *key, const QString &value)
{
    WriteIniString(kIni, kSection, QString::fromLatin1(key), value);
}

// A field's text as one value of a connection string: as typed, quoted only where a ';',
// a quote or an edge space would otherwise change what the string says.
QString part(const QLineEdit *edit)
{
    return db::ConnectionString::quoteValue(edit->text());
}

// The preview grid stops following the preview's current row while the import walks it
// (one view update per source row otherwise), and shows it again afterwards.
class GridDetached {
public:
    // The query is remembered before the body detaches it, as the destructor needs it to restore
    // the grid.
    explicit GridDetached(db::DBGrid *grid) : grid_(grid), query_(grid->query())
    {
        grid_->setQuery(nullptr);
    }
    // Runs on an exception as well. In Import the guard lives inside the try block, so the grid
    // has its query back before a catch handler starts.
    ~GridDetached()
    {
        grid_->setQuery(query_);
    }
    // A copy would attach the query a second time, perhaps while the import is still walking it,
    // so copying is ruled out.
    GridDetached(const GridDetached &) = delete;
    GridDetached &operator=(const GridDetached &) = delete;

private:
    db::DBGrid *grid_;
    db::Query *query_;
};

// An Access source is read through SQL over its tables, which knows names Access has not (a
// table's rowid, the temp schema, SQLite's own tables): only the file's own tables and their
// columns, as its catalog names them, are taken. Throws for any other name.
void requireOwnNames(const db::Connection &source, const QString &table, const QStringList &columns)
{
    // If the catalog gives no columns for the table name, the first column checked already throws,
    // so an unknown table needs no test of its own. Case is ignored: "ctname" passes for "ctName".
    const QStringList known = source.columnNames(table);
    for (const QString &c : columns) {
        if (!known.contains(c, Qt::CaseInsensitive))
            throw db::Error(kNamesFailed);
    }
}

// A source value as text by the conversion the Excel imports read their cells with (numbers
// with 15 significant digits, dates "yyyy/M/d"), so that a member who arrives both ways has
// one member number. Whole numbers keep all their digits, as Excel holds none past 15.
QString sourceText(const db::Field &field)
{
    const QVariant v = field.asVariant();
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return workbook::numberText(v.toDouble());
    case QMetaType::QDateTime:
        return workbook::dateTimeText(v.toDateTime());
    // A bare date is given midnight so that it goes through the same formatting as a date with a
    // time.
    case QMetaType::QDate:
        return workbook::dateTimeText(QDateTime(v.toDate(), QTime(0, 0)));
    // Integers and text keep the field's own string. Sending a 64-bit integer through double would
    // alter digits above 9007199254740992 (2^53), and with them the member number that is
    // compared.
    default:
        return field.asString();
    }
}

// An edit with its label as buddy, in a form row.
QLineEdit *labelledEdit(QFormLayout *form, QLabel *label, QLineEdit *edit)
{
    label->setBuddy(edit);
    form->addRow(label, edit);
    // Returning the edit lets the page builders create, label and assign a field in one statement.
    return edit;
}

QLineEdit *edit(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *e = Named(new QLineEdit(text, parent), name);
    return e;
}

}  // namespace

// Both queries belong to the caller and are only kept as pointers here; they must stay alive as
// long as the dialog can import.
Tfrmtongbushuju::Tfrmtongbushuju(db::Query *memberList, db::Query *lookup, QWidget *parent)
    : TFrm_Base(parent), members_(memberList), lookup_(lookup)
{
    setObjectName(QStringLiteral("frmtongbushuju"));
    setWindowTitle(QStringLiteral("读取数据库数据"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(522, 391);

    // The connection and its query come before the pages, because buildPreviewPage hands aqytb to
    // the grid.
    cnn = Named(new db::Connection(this), "cnn");
    // User and password come from the dialog's own fields, so the connection is not to ask for
    // them.
    cnn->setLoginPrompt(false);
    aqytb = Named(new db::Query(cnn, QString(), this), "aqytb");

    // The order of these three calls fixes the page indexes 0, 1 and 2 that Button1Click,
    // Button2Click, Connect and Preview use as plain numbers.
    Notebook1 = Named(new QStackedWidget(this), "Notebook1");
    Notebook1->addWidget(buildDatabasePage());
    Notebook1->addWidget(buildTablePage());
    Notebook1->addWidget(buildPreviewPage());

    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("上一步(&P)"));
    Button1 = ui::PlainButton(this, "Button1", kNext);
    Button3 = ui::PlainButton(this, "Button3", QStringLiteral("取消(&C)"));
    // There is nothing to go back to on the first page; Connect enables the button once the second
    // page is reached.
    Button2->setEnabled(false);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->addWidget(Notebook1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton *b : {Button2, Button1, Button3})
        buttons->addWidget(b);
    root->addLayout(buttons);

    // The radio buttons and Button4 are created by the page builders, so these connections can
    // only be made after the pages exist.
    ConnectHandler(RadioButton1, &QRadioButton::clicked, this, &Tfrmtongbushuju::RadioButton1Click);
    ConnectHandler(RadioButton2, &QRadioButton::clicked, this, &Tfrmtongbushuju::RadioButton2Click);
    ConnectHandler(RadioButton3, &QRadioButton::clicked, this, &Tfrmtongbushuju::RadioButton3Click);
    ConnectHandler(Button4, &QPushButton::clicked, this, &Tfrmtongbushuju::Button4Click);
    ConnectHandler(Button1, &QPushButton::clicked, this, &Tfrmtongbushuju::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &Tfrmtongbushuju::Button2Click);
    ConnectHandler(Button3, &QPushButton::clicked, this, &Tfrmtongbushuju::Button3Click);
}

Tfrmtongbushuju::~Tfrmtongbushuju()
{
    // The query is closed before the connection it reads from. Both are children of the dialog and
    // would otherwise be deleted later by the base class, in the order they were created,
    // connection first.
    aqytb->close();
    cnn->close();
}

QWidget *Tfrmtongbushuju::buildDatabasePage()
{
    // Created without a parent; the stacked widget takes ownership when the constructor adds the
    // returned page.
    GroupBox2 = Named(new QGroupBox(QStringLiteral("选择数据库类型")), "GroupBox2");
    auto *box = new QVBoxLayout(GroupBox2);
    RadioButton1 = Named(new QRadioButton(QStringLiteral("MS ACCESS数据库"), GroupBox2), "RadioButton1");
    RadioButton2 = Named(new QRadioButton(QStringLiteral("MS SQL SERVER数据库"), GroupBox2), "RadioButton2");
    RadioButton3 = Named(new QRadioButton(QStringLiteral("ODBC数据源"), GroupBox2), "RadioButton3");
    // Matches the panels below, where only Panel1 is left visible. FormShow sets both again from
    // the saved type.
    RadioButton1->setChecked(true);
    auto *types = new QHBoxLayout;
    types->addWidget(RadioButton1);
    types->addWidget(RadioButton2);
    types->addWidget(RadioButton3);
    types->addStretch(1);
    box->addLayout(types);

    Panel1 = Named(new QFrame(GroupBox2), "Panel1");
    auto *access = new QFormLayout(Panel1);
    Label1 = ui::NamedLabel(Panel1, "Label1", QStringLiteral("文件"));
    edtFile = edit(Panel1, "edtFile");
    Button4 = ui::PlainButton(Panel1, "Button4", QStringLiteral("文件"));
    // The field of this row is a layout holding the edit and the button, so labelledEdit does not
    // fit and the buddy is set by hand.
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(edtFile, 1);
    fileRow->addWidget(Button4);
    Label1->setBuddy(edtFile);
    access->addRow(Label1, fileRow);
    Label2 = ui::NamedLabel(Panel1, "Label2", QStringLiteral("密码"));
    edtAsPwd = labelledEdit(access, Label2, ui::PasswordEdit(Panel1, "edtAsPwd"));

    Panel2 = Named(new QFrame(GroupBox2), "Panel2");
    auto *server = new QFormLayout(Panel2);
    Label3 = ui::NamedLabel(Panel2, "Label3", QStringLiteral("服务器IP"));
    edtIp = labelledEdit(server, Label3, edit(Panel2, "edtIp"));
    Label4 = ui::NamedLabel(Panel2, "Label4", QStringLiteral("用户名"));
    edtUser = labelledEdit(server, Label4, edit(Panel2, "edtUser"));
    Label5 = ui::NamedLabel(Panel2, "Label5", QStringLiteral("密码"));
    edtSqlPwd = labelledEdit(server, Label5, ui::PasswordEdit(Panel2, "edtSqlPwd"));
    Label6 = ui::NamedLabel(Panel2, "Label6", QStringLiteral("数据库名"));
    edtdbase = labelledEdit(server, Label6, edit(Panel2, "edtdbase"));
    Panel2->hide();

    Panel3 = Named(new QFrame(GroupBox2), "Panel3");
    auto *odbc = new QFormLayout(Panel3);
    Label11 = ui::NamedLabel(Panel3, "Label11", QStringLiteral("数据源"));
    cboDsn = Named(new QComboBox(Panel3), "cboDsn");
    cboDsn->setEditable(true);
    Label11->setBuddy(cboDsn);
    odbc->addRow(Label11, cboDsn);
    Label12 = ui::NamedLabel(Panel3, "Label12", QStringLiteral("用户名"));
    edtOdbcUser = labelledEdit(odbc, Label12, edit(Panel3, "edtOdbcUser"));
    Label13 = ui::NamedLabel(Panel3, "Label13", QStringLiteral("密码"));
    edtOdbcPwd = labelledEdit(odbc, Label13, ui::PasswordEdit(Panel3, "edtOdbcPwd"));
    Panel3->hide();

    // All three panels share one column. A hidden panel takes no room in the layout, so the chosen
    // one always stands directly below the radio buttons.
    box->addWidget(Panel1);
    box->addWidget(Panel2);
    box->addWidget(Panel3);
    box->addStretch(1);
    return GroupBox2;
}

QWidget *Tfrmtongbushuju::buildTablePage()
{
    GroupBox3 = Named(new QGroupBox(QStringLiteral("连接表和字段")), "GroupBox3");
    auto *box = new QVBoxLayout(GroupBox3);
    auto *tableForm = new QFormLayout;
    Label7 = ui::NamedLabel(GroupBox3, "Label7", QStringLiteral("数据库表"));
    // This table name and the three column names below are starting values; FormShow replaces them
    // only when an earlier import has saved its settings.
    edtTable = labelledEdit(tableForm, Label7, edit(GroupBox3, "edtTable", QStringLiteral("ctMember")));
    box->addLayout(tableForm);
    auto *line = new QFrame(GroupBox3);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    box->addWidget(line);
    auto *columns = new QFormLayout;
    Label8 = ui::NamedLabel(GroupBox3, "Label8", QStringLiteral("会员号(字段)"));
    edtNo = labelledEdit(columns, Label8, edit(GroupBox3, "edtNo", QStringLiteral("ctMemberNo")));
    Label9 = ui::NamedLabel(GroupBox3, "Label9", QStringLiteral("姓  名(字段)"));
    edtName = labelledEdit(columns, Label9, edit(GroupBox3, "edtName", QStringLiteral("ctName")));
    Label10 = ui::NamedLabel(GroupBox3, "Label10", QStringLiteral("手机号(字段)"));
    edtTel = labelledEdit(columns, Label10, edit(GroupBox3, "edtTel", QStringLiteral("ctTel")));
    box->addLayout(columns);
    box->addStretch(1);
    return GroupBox3;
}

QWidget *Tfrmtongbushuju::buildPreviewPage()
{
    GroupBox1 = Named(new QGroupBox(QStringLiteral("准备导入数据")), "GroupBox1");
    auto *box = new QVBoxLayout(GroupBox1);
    DBGrid2 = Named(new db::DBGrid(GroupBox1), "DBGrid2");
    // The grid gets its query here but its columns only in Preview, when the names in the result
    // are known.
    DBGrid2->setQuery(aqytb);
    DBGrid2->setAccessibleName(GroupBox1->title());
    box->addWidget(DBGrid2);
    return GroupBox1;
}

void Tfrmtongbushuju::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Running FormShow then would jump back to the first page and overwrite what was
    // typed.
    if (!event->spontaneous())
        ui::Guard([this] { FormShow(); }, this);
}

void Tfrmtongbushuju::FormShow()
{
    Notebook1->setCurrentIndex(0);
    edtFile->setText(setting("AccessFile"));
    edtIp->setText(setting("SqlIp"));
    edtdbase->setText(setting("Sqldbase"));
    edtUser->setText(setting("SqlUser"));
    // Emptied first, or a second show would list every data source twice.
    cboDsn->clear();
    cboDsn->addItems(db::Connection::odbcDataSources());
    // The box is editable, so a saved name that is missing from the list still appears as its
    // text.
    cboDsn->setCurrentText(setting("OdbcDsn"));
    edtOdbcUser->setText(setting("OdbcUser"));
    LoadPasswords();
    bool sqlServer = false, odbc = false;
    // SaveSettings writes this mark after the names, so without it no names were saved and the
    // defaults set by buildTablePage must stay.
    if (setting("ConnetOk") == QLatin1String("1")) {
        edtTable->setText(setting("Table"));
        edtNo->setText(setting("ctNo"));
        edtName->setText(setting("ctName"));
        edtTel->setText(setting("ctTel"));
        sqlServer = setting("ConnetType") == QLatin1String("SQL SERVER");
        odbc = setting("ConnetType") == QLatin1String("ODBC");
    }
    if (odbc) {
        // setChecked does not emit clicked, so the handler is called directly to show the matching
        // panel; the two branches below do the same.
        RadioButton3->setChecked(true);
        RadioButton3Click();
    } else if (sqlServer) {
        RadioButton2->setChecked(true);
        RadioButton2Click();
    } else {
        // Access is also the fallback when no type has been saved or the saved one is neither of
        // the other two.
        RadioButton1->setChecked(true);
        RadioButton1Click();
    }
}

void Tfrmtongbushuju::RadioButton1Click()
{
    showPanel(Panel1);
}

void Tfrmtongbushuju::RadioButton2Click()
{
    showPanel(Panel2);
}

void Tfrmtongbushuju::RadioButton3Click()
{
    showPanel(Panel3);
}

// The fields of the chosen kind of database, the others hidden.
void Tfrmtongbushuju::showPanel(QFrame *panel)
{
    // One pass both shows the chosen panel and hides the others, so whatever was visible before
    // does not matter.
    for (QFrame *p : {Panel1, Panel2, Panel3})
        p->setVisible(p == panel);
}

void Tfrmtongbushuju::Button4Click()
{
    const QString file = ui::OpenFileName(QStringLiteral("*.mdb (*.mdb)"), QStringLiteral("mdb"), this);
    // An empty name means no file was chosen, and the path already in the field is kept.
    if (!file.isEmpty())
        edtFile->setText(file);
}

bool Tfrmtongbushuju::AccessSelected() const
{
    // Defined as neither of the other kinds, in line with FormShow's fallback, so exactly one of
    // the three branches applies wherever the kind is tested.
    return !RadioButton2->isChecked() && !RadioButton3->isChecked();
}

bool Tfrmtongbushuju::OdbcSelected() const
{
    return RadioButton3->isChecked();
}

// The source is only read: opened read-only, it may be a file the user can only read, and
// nothing (no lock file) is left beside it.
QString Tfrmtongbushuju::AccessConnectionText() const
{
    // Typed values pass through part, so a password such as a;b stays one value instead of
    // beginning a new key after the semicolon.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + part(edtFile)
        + QStringLiteral(";Persist Security Info=False") + QStringLiteral(";Jet OLEDB:Database Password=")
        + part(edtAsPwd) + QStringLiteral(";Mode=Read");
}

QString Tfrmtongbushuju::SqlServerConnectionText() const
{
    return QStringLiteral("Provider=SQLOLEDB.1;Password=") + part(edtSqlPwd)
        + QStringLiteral(";Persist Security Info=True;User ID=") + part(edtUser) + QStringLiteral(";Initial Catalog=")
        + part(edtdbase) + QStringLiteral(";") + QStringLiteral("Data Source=") + part(edtIp)
        + QStringLiteral(";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=")
        + part(edtdbase) + QStringLiteral(";Use Encryption ")
        + QStringLiteral("for Data=False;Tag with column collation when possible=False");
}

QString Tfrmtongbushuju::OdbcConnectionText() const
{
    // The source name is trimmed, just as SaveSettings stores it. User and password go in as
    // typed, since an edge space may belong to them, and without part, as the text is not put
    // together here.
    return db::Connection::odbcDataSourceText(cboDsn->currentText().trimmed(), edtOdbcUser->text(), edtOdbcPwd->text());
}

QString Tfrmtongbushuju::PreviewSql() const
{
    // The column order is a contract: Import reads number, name and telephone as fields 0, 1 and
    // 2. All four names go into one arg call, which replaces the markers in a single pass; with
    // chained calls a name containing %2 would itself be filled in.
    return QStringLiteral("select %1, %2, %3 from %4")
        .arg(cnn->quoteIdentifier(edtNo->text()), cnn->quoteIdentifier(edtName->text()),
             cnn->quoteIdentifier(edtTel->text()), cnn->quoteTableName(edtTable->text()));
}

void Tfrmtongbushuju::Button1Click()
{
    switch (Notebook1->currentIndex()) {
    case 0:
        Connect();
        break;
    case 1:
        Preview();
        break;
    // Page 2, the preview, is the one left over here.
    default:
        Import();
        break;
    }
}

// Both saved passwords; where the store cannot give them the operator is told once (the
// second is not asked for after the first failed: it would only prompt again).
void Tfrmtongbushuju::LoadPasswords()
{
    const SecretRead access = ReadSecret(kIni, kSection, QStringLiteral("AccessPwd"));
    // An unreadable result is copied onward instead of asking the store again. If AccessPwd is
    // read but SqlPwd is not, odbc becomes a copy of sql, and the flags end as false, true, true
    // although OdbcPwd was not tried.
    const SecretRead sql = access.outcome == SecretRead::Unreadable
                                   ? access
                                   : ReadSecret(kIni, kSection, QStringLiteral("SqlPwd"));
    const SecretRead odbc = sql.outcome == SecretRead::Unreadable
                                    ? sql
                                    : ReadSecret(kIni, kSection, QStringLiteral("OdbcPwd"));
    edtAsPwd->setText(access.value);
    edtSqlPwd->setText(sql.value);
    edtOdbcPwd->setText(odbc.value);
    accessPwdUnread_ = access.outcome == SecretRead::Unreadable;
    sqlPwdUnread_ = sql.outcome == SecretRead::Unreadable;
    odbcPwdUnread_ = odbc.outcome == SecretRead::Unreadable;
    // Takes the first failure in reading order. The last branch also applies when nothing failed,
    // but then the text is not used.
    const QString problem = accessPwdUnread_ ? access.problem : sqlPwdUnread_ ? sql.problem : odbc.problem;
    if (accessPwdUnread_ || sqlPwdUnread_ || odbcPwdUnread_)
        ui::ShowError(QStringLiteral("取不到保存的数据库密码: ") + problem
                              + QStringLiteral("\n请解锁后重新打开本窗口,或重新输入密码."),
                      QStringLiteral("错误"), this);
}

// False when the saved password of the chosen source could not be read, the operator typed
// none, and does not want to connect without one.
bool Tfrmtongbushuju::PasswordAnswered()
{
    const bool access = AccessSelected(), odbc = OdbcSelected();
    // Only the chosen kind counts; an unread password of another kind does not hold up the
    // connection.
    const QLineEdit *edit = access ? edtAsPwd : odbc ? edtOdbcPwd : edtSqlPwd;
    // A password that was read successfully passes even if it is empty, because the flag tells
    // "saved as empty" from "could not be read".
    if (!(access ? accessPwdUnread_ : odbc ? odbcPwdUnread_ : sqlPwdUnread_) || !edit->text().isEmpty())
        return true;
    return ui::AskQuestion(QStringLiteral("保存的数据库密码没有取到,密码是空的.\n真的要不用密码连接数据库吗?"),
                           QStringLiteral("连接"), this);
}

void Tfrmtongbushuju::Connect()
{
    // Asked before the wait cursor is set, so the question appears under the normal cursor.
    if (!PasswordAnswered())
        return;
    ui::WaitCursor wait;
    const bool access = AccessSelected();
    try {
        // After a step back to page 0 the connection may still be open with the old settings, so
        // it is closed before the new text is set.
        cnn->close();
        cnn->setConnectionString(access ? AccessConnectionText()
                                        : OdbcSelected() ? OdbcConnectionText() : SqlServerConnectionText());
        cnn->open();
    } catch (...) {
        // The cursor object stands outside the try block and is still active here, so it is
        // restored by hand before the message box opens.
        wait.restore();
        ui::ShowInformation(access ? QStringLiteral("数据库连接失败!请检查相关路径和文件名.或者密码.") : kSqlServerFailed,
                            this);
        return;
    }
    // Reached only with an open connection, which Preview needs for checking and quoting the
    // names; a failure leaves the operator on page 0.
    Notebook1->setCurrentIndex(1);
    Button2->setEnabled(true);
}

void Tfrmtongbushuju::Preview()
{
    ui::WaitCursor wait;
    auto fail = [&wait, this](const QString &message) {
        wait.restore();
        ui::ShowInformation(message, this);
    };
    try {
        // Coming back from the preview leaves the previous result set open, so it is closed before
        // the SQL is replaced.
        aqytb->close();
        // The check comes before the select is built, so a name outside the file's own catalog
        // never reaches the SQL. Connections without an engine skip it.
        if (cnn->engine())
            requireOwnNames(*cnn, edtTable->text(), {edtNo->text(), edtName->text(), edtTel->text()});
        aqytb->setSql(PreviewSql());
        aqytb->open();
        // Columns of an earlier preview are removed first; otherwise each return to this step
        // would add three more.
        DBGrid2->clearColumns();
        // The grid is bound to the names the result set reports, which may differ from the typed
        // ones. value() gives an empty string, not a crash, if a position were missing.
        const QStringList fields = aqytb->fieldNames();
        DBGrid2->addColumn(fields.value(0), QStringLiteral("会员号"), 100);
        DBGrid2->addColumn(fields.value(1), QStringLiteral("姓名"), 130);
        DBGrid2->addColumn(fields.value(2), QStringLiteral("手机号"), 150);
    } catch (const db::TimeoutError &) {
        fail(kSqlServerFailed);  // the server stopped answering: not the names' fault
        return;
    } catch (...) {
        // Must stand after the timeout handler, as a catch-all has to come last. Errors thrown by
        // requireOwnNames end here as well.
        fail(kNamesFailed);
        return;
    }
    Notebook1->setCurrentIndex(2);
    Button1->setText(kStart);
}

void Tfrmtongbushuju::Import()
{
    // Held by pointer so that it can be dropped before the closing message; if an exception leaves
    // the method, it is dropped during unwinding.
    auto wait = std::make_unique<ui::WaitCursor>();
    // Counts all source rows, including those skipped below, so the final message can set the rows
    // found against the members added.
    const int total = aqytb->recordCount();
    std::unique_ptr<QProgressDialog> progress;
    // With 1999 rows no dialog is created and progress stays null, which the loop tests; with 2000
    // rows it is created.
    if (total >= kProgressFrom) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在导入会员..."), QString(), 0, total, this);
        progress->setObjectName(QStringLiteral("ImportProgress"));
        progress->setWindowTitle(windowTitle());
        progress->setCancelButton(nullptr);  // an import cannot be cancelled once started
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(500);
    }
    int added = 0;
    auto reopen = [this] { ReopenMembers(*members_); };
    try {
        // The guards in this block are released in reverse order when it ends, normally or by an
        // exception. Signals are therefore unblocked and the grid attached again before members_
        // is reopened on any path.
        GridDetached detached(DBGrid2);
        // The member list's views hear of the new members once, when it is reopened below:
        // told row by row, the grid (and an accessibility client behind it) would go over
        // the whole list again for each one.
        const QSignalBlocker quiet(members_);
        db::GroupedSync sync(*members_->connection());
        db::LoopReads reads(*members_->connection());  // the members' lookups share holds of the read lock
        // The lookup's SQL is set once here, and MemberExists then uses the same query for each
        // row.
        lookup_->close();
        lookup_->setSql(QString::fromLatin1(MemberLookupSql));
        int row = 0;
        // Starts from first() because the grid may have left the query on any row the operator
        // clicked.
        for (aqytb->first(); !aqytb->eof(); aqytb->next(), ++row) {
            const QString no = sourceText(aqytb->field(0));
            const QString name = sourceText(aqytb->field(1));
            const QString tel = sourceText(aqytb->field(2));
            // Rows without a telephone or a member number are passed over: they count in total but
            // not in added. An empty name does not stop a row.
            if (!tel.isEmpty() && !no.isEmpty()) {
                reads.row();
                // Asked row by row, not once in advance, so a number that occurs twice in the
                // source is looked up again after its first row was added.
                if (!MemberExists(*lookup_, no)) {
                    AddMember(*members_, no, name, tel);
                    ++added;
                }
            }
            // Updates at rows 0, 256, 512 and so on, to keep redrawing cheap. With 2000 rows the
            // last update is at 1792, so the bar does not reach its maximum and the dialog is
            // closed by the reset after the loop.
            if (progress && row % 256 == 0)
                progress->setValue(row);
        }
        // Both are ended explicitly inside the try block, so an error raised here is handled like
        // one from the loop. The destructors could not report it in that way.
        reads.end();
        sync.finish();
    } catch (const db::TimeoutError &e) {
        ui::Guard(reopen, this);
        // A server that stopped answering part-way: the connection's failure, not the row's.
        throw db::Error(kSqlServerFailed + QLatin1Char('\n') + e.text());
    } catch (...) {
        // Rows before the failing one may already have been added, so the member list is reopened
        // on this path too.
        ui::Guard(reopen, this);
        // Passes on the original exception. The settings are not saved and accept is not reached,
        // so the wizard stays on the preview.
        throw;
    }
    reopen();
    // The progress dialog and the wait cursor must both be gone before the message box opens, or
    // it would appear behind a modal dialog or under a busy cursor.
    progress.reset();
    wait.reset();
    ui::ShowInformation(ImportCountMessage(total, added), this);
    SaveSettings();
    accept();
}

void Tfrmtongbushuju::SaveSettings()
{
    // Only the fields of the chosen kind are written. What was saved for the other two stays in
    // the file and is offered again on the next show.
    if (AccessSelected()) {
        store("AccessFile", edtFile->text());
        // Passwords go through WriteSecret, the counterpart of the ReadSecret calls in
        // LoadPasswords, and not through store like the other fields.
        WriteSecret(kIni, kSection, QStringLiteral("AccessPwd"), edtAsPwd->text(), this);
        store("ConnetType", QStringLiteral("Access"));
    } else if (OdbcSelected()) {
        store("OdbcDsn", cboDsn->currentText().trimmed());
        store("OdbcUser", edtOdbcUser->text());
        WriteSecret(kIni, kSection, QStringLiteral("OdbcPwd"), edtOdbcPwd->text(), this);
        store("ConnetType", QStringLiteral("ODBC"));
    } else {
        store("SqlIp", edtIp->text());
        store("Sqldbase", edtdbase->text());
        store("SqlUser", edtUser->text());
        WriteSecret(kIni, kSection, QStringLiteral("SqlPwd"), edtSqlPwd->text(), this);
        store("ConnetType", QStringLiteral("SQL SERVER"));
    }
    store("Table", edtTable->text());
    store("ctNo", edtNo->text());
    store("ctName", edtName->text());
    store("ctTel", edtTel->text());
    // Written last, so the mark is first set only when the type and the names it vouches for have
    // been stored.
    store("ConnetOk", QStringLiteral("1"));
}

void Tfrmtongbushuju::Button2Click()
{
    // Going back only changes the page and the buttons. The connection and the result set stay
    // open until Preview or Connect closes them to start afresh.
    if (Notebook1->currentIndex() == 2) {
        Notebook1->setCurrentIndex(1);
        Button1->setText(kNext);
    } else if (Notebook1->currentIndex() == 1) {
        Notebook1->setCurrentIndex(0);
        Button2->setEnabled(false);
    }
}

void Tfrmtongbushuju::Button3Click()
{
    // Cancelling goes past SaveSettings, so changed fields are not stored.
    close();
}

}  // namespace lumora
