// The synchronisation wizard: Access sources the tests make with the engine (and Access's
// own Jet 3 file where the shared fixtures are present), a PostgreSQL server through the
// same ODBC path a SQL Server takes, and SQL Server connection failures through FreeTDS.
#include "tongbu_support.h"
#include "keyring.h"
#include "testmain.h"

#include "credentials.h"
#include "tongbushuju.h"

#include "dbgrid.h"
#include "pgcluster.h"
#include "tdefbuild.h"
#include "filemodes.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTcpServer>

using namespace lumora;
using lumora::test::MainSession;
using lumora::test::Member;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// These texts are compared whole, so a changed character in a message fails the tests. The first
// answers a failed Access connection, the second a failed server connection, including a preview
// that runs into the statement time-out on the names page, and the third a table or column name
// the source does not have.
const QString kAccessFailed = QStringLiteral("数据库连接失败!请检查相关路径和文件名.或者密码.");
const QString kSqlFailed = QStringLiteral("数据库连接失败!请检查相关参数.");
const QString kTableFailed = QStringLiteral("数据表或者对应字段错误.");

// The import's report, then, where no credential store is there to keep the source's
// password, the note that it went into Option.ini in clear text (told at every import).
QStringList afterImport(const QString &report, const QString &password)
{
    // An empty password adds no note, because there is nothing to keep; the Jet 3 fixture, which
    // has none, therefore expects the report alone in either kind of run.
    QStringList texts{report};
    if (!password.isEmpty() && !qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING"))
        texts << QStringLiteral("本机没有可用的密码保管服务，密码以明文保存在 Option.ini 中。");
    return texts;
}

// Keeps null and empty text apart: QVariant() becomes a Jet null, while "" stays a text of length
// zero. The import test needs both, as a missing mobile number can come in either form.
jet::Value text(const QVariant &v)
{
    return v.isNull() ? jet::Value::null() : jet::Value::text(v.toString().toStdString());
}

// An Access file with table `table` of a Long member number (or a text one), a name and a
// mobile number column.
QString makeSource(const QString &folder, const QList<QVariantList> &rows, bool numericNo = true,
                   const std::string &table = "ctMember", const std::string &telColumn = "ctTel",
                   const std::string &password = "src;pw")
{
    // The name is appended directly, so folder has to end with a slash. The file is called
    // source.mdb whatever the table is called, and several tests build the same path themselves.
    const QString path = folder + QStringLiteral("source.mdb");
    // A text number column is 80 wide, more than the member table's own column takes, so a source
    // can hold a number that the import cannot store.
    jet::Database::create(
        path.toStdString(), password,
        {{table,
          {numericNo ? jet::columnSpec("ctMemberNo", jet::Type::Long)
                     : jet::columnSpec("ctMemberNo", jet::Type::Text, 80),
           jet::columnSpec("ctName", jet::Type::Text, 50), jet::columnSpec(telColumn, jet::Type::Text, 50)},
          {}}});
    // The rows go in through a second opening with the same password; the create call above gets
    // only the table's layout.
    jet::OpenOptions o;
    o.password = password;
    auto db = jet::Database::open(path.toStdString(), o);
    for (const QVariantList &r : rows) {
        // Null is tested first because toLongLong() of a null variant is 0, which would turn a row
        // without a number into a row numbered 0.
        const jet::Value no = r[0].isNull() ? jet::Value::null()
            : numericNo                     ? jet::Value::integer(r[0].toLongLong())
                                            : text(r[0]);
        db->table(table).insert({no, text(r[1]), text(r[2])});
    }
    return path;
}

// A session with the wizard on top. Nothing is opened on construction, so a test can first add
// members or write Option.ini entries for the wizard to find. Since w belongs to the derived
// struct, it is destroyed before the inherited query and scratch connection it was given.
struct Wizard : MainSession {
    std::unique_ptr<Tfrmtongbushuju> w;
    QByteArray iniBefore;  // Option.ini as the wizard found it (on a server run it names the server)

    void open()
    {
        // A test may call open() again to see what the next opening offers; the member query is
        // then still open from before.
        if (!members->isOpen())
            members->open();
        // Taken before the wizard is constructed, so a write made by its constructor would also
        // show up in settingsUntouched().
        iniBefore = folder.readBytes("Option.ini");
        // On a second call the new wizard is built first and the old one destroyed by the
        // assignment.
        w = std::make_unique<Tfrmtongbushuju>(members, scratch);
        w->show();
    }
    int page() const
    {
        // Page 0 holds the connection, page 1 the table and column names, page 2 the preview.
        return w->Notebook1->currentIndex();
    }
    void next()
    {
        // The same button does the work of each page: it connects on page 0, runs the preview on
        // page 1 and imports on page 2. Three calls after open() and access() therefore make a
        // complete import.
        w->Button1->click();
    }
    // SQL Server selected, its fields naming the PostgreSQL server (reached through the same
    // path once the test points the SQL Server driver at PostgreSQL's).
    void postgres(const dbtest::PgCluster &pg, const QString &password)
    {
        w->RadioButton2->click();
        w->edtIp->setText(QStringLiteral("127.0.0.1,%1").arg(pg.port()));
        w->edtUser->setText(dbtest::PgCluster::user());
        w->edtdbase->setText("postgres");
        w->edtSqlPwd->setText(password);
    }
    void access(const QString &file, const QString &password)
    {
        // The type is chosen by a real click so that the wizard reacts as it does to the operator.
        // Both fields are then overwritten, whatever the stored settings had put there.
        w->RadioButton1->click();
        w->edtFile->setText(file);
        w->edtAsPwd->setText(password);
    }
    // The wizard wrote no setting.
    bool settingsUntouched() const
    {
        // Compares the whole file byte for byte, so a changed value, an added key and a mere
        // rewrite in another layout all count as touched.
        return folder.readBytes("Option.ini") == iniBefore;
    }
    QString ini(const char *key) const
    {
        return ReadIniString("Option.ini", "tongbu", key);
    }
    QStringList previewRows() const
    {
        QStringList out;
        // Reads by position, since the source's column names differ between tests: 0 is the
        // number, 1 the name, 2 the mobile number. A null comes out as an empty part, so a row
        // reads like "1003||13800000003".
        db::Query *q = w->aqytb;
        for (int r = 0; r < q->recordCount(); ++r)
            out << QStringList{q->value(r, 0).toString(), q->value(r, 1).toString(), q->value(r, 2).toString()}.join(
                '|');
        return out;
    }
};

// Runs statements on the PostgreSQL server, as the test's setup.
void onServer(const dbtest::PgCluster &pg, const QStringList &statements)
{
    // Uses a connection of its own through the PostgreSQL driver's text, independent of the driver
    // set for the SQL Server path. The statements run in list order, so a table has to be created
    // before the insert that fills it.
    db::Connection setup;
    setup.setConnectionString("Provider=MSDASQL;" + pg.odbcText());
    setup.open();
    for (const QString &sql : statements)
        setup.execute(sql);
}

}  // namespace

// Each test builds its own Wizard, so members, settings and source files do not carry over from
// one to the next. What does outlive a Wizard is process-wide: the SQL Server driver setting, the
// ODBC environment variables and the state of the keyring. A test that changes one of these has to
// put it back.
class TestTongbu : public QObject {
    Q_OBJECT
private slots:
    void connectionTexts();
    void opensWithStoredSettings_data();
    void opensWithStoredSettings();
    void importsNewMembersFromAccess();
    void emptySourceStillCompletes();
    void accessConnectionFailures_data();
    void accessConnectionFailures();
    void tableAndColumnFailures_data();
    void tableAndColumnFailures();
    void oddNamesAreQuoted();
    void backAndNextAgain();
    void cancelAtEveryPage_data();
    void cancelAtEveryPage();
    void sourceIsOnlyRead_data();
    void sourceIsOnlyRead();
    void failurePartWayKeepsEarlierMembers();
    void largeImport();
    void sourcesWrittenByAccess_data();
    void sourcesWrittenByAccess();
    void sqlServerFailures();
    void serverThatStopsAnswering();
    void serverValuesAsTheWorkbookReads();
    void postgresThroughSqlServerPath();
    void odbcDataSource();
    void storeFailingDuringSync_data();
    void storeFailingDuringSync();
};

void TestTongbu::connectionTexts()
{
    // No connection is attempted here; the texts are built from the fields as they stand, so
    // neither the file nor the server has to exist.
    Wizard s;
    s.open();
    s.w->edtFile->setText("C:\\data\\crm.mdb");
    s.w->edtAsPwd->setText("pw");
    // Mode=Read at the end is the part that asks for a read-only opening, on which
    // sourceIsOnlyRead() depends.
    QCOMPARE(s.w->AccessConnectionText(),
             QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\data\\crm.mdb;Persist Security Info=False"
                            ";Jet OLEDB:Database Password=pw;Mode=Read"));
    s.w->edtIp->setText("10.0.0.5");
    s.w->edtUser->setText("sa");
    s.w->edtSqlPwd->setText("secret");
    s.w->edtdbase->setText("crm");
    QCOMPARE(s.w->SqlServerConnectionText(),
             QStringLiteral(
                 "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;Initial Catalog=crm;"
                 "Data Source=10.0.0.5;Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
                 "Workstation ID=crm;Use Encryption for Data=False;Tag with column collation when possible=False"));
    // A value that would end its part early is quoted, so it stays one value.
    s.w->edtSqlPwd->setText("a;Data Source=evil");
    // Checked by parsing the text back rather than by its spelling. Unquoted, the password would
    // end at its semicolon as "a", and the rest would be read as a second Data Source in place of
    // 10.0.0.5.
    const db::ConnectionString cs = db::ConnectionString::parse(s.w->SqlServerConnectionText());
    QCOMPARE(cs.value("Password"), QStringLiteral("a;Data Source=evil"));
    QCOMPARE(cs.dataSource(), QStringLiteral("10.0.0.5"));
    // "文件": a chosen file replaces the path, a cancelled dialog changes nothing.
    s.boxes.fileNames.push_back("/data/other.mdb");
    // One file name is queued. The first click takes it; the second finds the queue empty, which
    // counts as a cancelled dialog. Both calls are recorded, hence two OpenFile entries below.
    s.w->Button4->click();
    QCOMPARE(s.w->edtFile->text(), QStringLiteral("/data/other.mdb"));
    s.w->Button4->click();
    QCOMPARE(s.w->edtFile->text(), QStringLiteral("/data/other.mdb"));
    QCOMPARE(s.boxes.texts(Kind::OpenFile).size(), 2);
}

void TestTongbu::opensWithStoredSettings_data()
{
    // ok is written as ConnetOk. Only a value of "1" makes the wizard take over the stored type
    // and names; sqlServer and table are what it should then show.
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("sqlServer");
    QTest::addColumn<QString>("table");
    // The type and the table name are stored here too, but without a completed import the wizard
    // starts with Access and its default name ctMember.
    QTest::newRow("never completed") << ""
                                     << "SQL SERVER" << false << "ctMember";
    QTest::newRow("completed, Access") << "1"
                                       << "Access" << false << "Members";
    QTest::newRow("completed, SQL Server") << "1"
                                           << "SQL SERVER" << true << "Members";
    // A type the wizard has no choice for falls back to Access, while the stored names are still
    // used.
    QTest::newRow("completed, other type") << "1"
                                           << "Oracle" << false << "Members";
}

void TestTongbu::opensWithStoredSettings()
{
    QFETCH(QString, ok);
    QFETCH(QString, type);
    QFETCH(bool, sqlServer);
    QFETCH(QString, table);
    Wizard s;
    // The same keys are written for every row, so the rows differ only in ConnetType and ConnetOk.
    // The passwords go straight into the file, and the wizard has to read them from there whether
    // or not a credential store is present.
    const QList<std::pair<const char *, QString>> values{
        {"AccessFile", "D:\\a.mdb"}, {"AccessPwd", "apw"}, {"SqlIp", "1.2.3.4"},
        {"Sqldbase", "crm"},         {"SqlUser", "sa"},    {"SqlPwd", "spw"},
        {"ConnetType", type},        {"Table", "Members"}, {"ctNo", "No"},
        {"ctName", "Name"},          {"ctTel", "Tel"},     {"ConnetOk", ok}};
    for (const auto &[k, v] : values)
        WriteIniString("Option.ini", "tongbu", k, v);
    s.open();
    QCOMPARE(s.page(), 0);
    QCOMPARE(s.w->windowTitle(), QStringLiteral("读取数据库数据"));
    QCOMPARE(s.w->size(), QSize(522, 391));
    QVERIFY(!s.w->Button2->isEnabled());
    QCOMPARE(s.w->Button1->text(), QStringLiteral("下一步(&N)"));
    // The connection fields are filled in even when ConnetOk is empty; it is the type and the
    // table and column names that depend on it.
    QCOMPARE(s.w->edtFile->text(), QStringLiteral("D:\\a.mdb"));
    QCOMPARE(s.w->edtAsPwd->text(), QStringLiteral("apw"));
    QCOMPARE(s.w->edtSqlPwd->text(), QStringLiteral("spw"));
    QCOMPARE(s.w->edtIp->text() + s.w->edtdbase->text() + s.w->edtUser->text(), QStringLiteral("1.2.3.4crmsa"));
    QCOMPARE(s.w->edtSqlPwd->echoMode(), QLineEdit::Password);
    QCOMPARE(s.w->RadioButton2->isChecked(), sqlServer);
    QCOMPARE(s.w->Panel2->isVisible(), sqlServer);
    QCOMPARE(s.w->Panel1->isVisible(), !sqlServer);
    QCOMPARE(s.w->edtTable->text(), table);
    // In the "never completed" row the stored Tel is passed over for the default ctTel, just as
    // the table name is.
    QCOMPARE(s.w->edtTel->text(), ok == "1" ? QStringLiteral("Tel") : QStringLiteral("ctTel"));
}

void TestTongbu::importsNewMembersFromAccess()
{
    Wizard s;
    // Member 1001 exists with another name and mobile number than the source gives, which shows
    // below whether an import changes existing members.
    s.add({{"1001", "老会员", "139", QVariant()}});
    // A setting of the other database type, stored beforehand to show that an Access import leaves
    // it alone.
    WriteIniString("Option.ini", "tongbu", "SqlIp", "keep-me");
    const QString file = makeSource(s.folder.path(),
                                    {{1001, "已有", "13800000001"},  // already a member
                                     {1002, "张三", "13800000002"},
                                     {1003, QVariant(), "13800000003"},    // no name: allowed
                                     {QVariant(), "无号", "13800000004"},  // no number
                                     {1005, "无电话", QVariant()},         // no mobile
                                     {1002, "重复", "13800000006"},        // twice in the source
                                     {1007, "李四", ""}});
    s.open();
    s.access(file, "src;pw");
    s.next();
    QCOMPARE(s.page(), 1);
    QVERIFY(s.w->Button2->isEnabled());
    // No override cursor may remain after a step; one left behind would keep the whole application
    // showing a busy pointer.
    QVERIFY(!QApplication::overrideCursor());
    s.next();
    QCOMPARE(s.page(), 2);
    QCOMPARE(s.w->Button1->text(), QStringLiteral("开始导入"));
    // The preview shows the source as it is. 1001 is listed although it is already a member,
    // because rows are sorted out only during the import.
    QCOMPARE(s.previewRows().first(), QStringLiteral("1001|已有|13800000001"));
    const auto *model = s.w->DBGrid2->queryModel();
    QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("会员号"));
    QCOMPARE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("手机号"));
    QCOMPARE(s.w->DBGrid2->columnWidth(1), 130);
    s.next();
    // Seven rows are read and two stored, 1002 and 1003. Left out are 1001 as an existing member,
    // the row without a number, 1005 and 1007 for a null and an empty mobile number, and the
    // second 1002 as a repeat. Without a kind, texts() covers every box, so nothing else was
    // shown.
    QCOMPARE(s.boxes.texts(), afterImport("总共: 7条记录,成功导入: 2条记录.", "src;pw"));
    QVERIFY(!s.w->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    // 1001 keeps its old name and number: the import adds members and does not update them. The
    // final "-" stands for no category.
    QCOMPARE(s.stored(), (QStringList{"1001|老会员|139|-", "1002|张三|13800000002|-", "1003||13800000003|-"}));
    QCOMPARE(s.members->recordCount(), 3);  // the member list, reopened, shows the new members
    QCOMPARE(s.ini("AccessFile"), file);
    QCOMPARE(lumora::ReadIniString("Option.ini", "tongbu", "ConnetType"), QStringLiteral("Access"));
    // Joined without separators: 1, ctMember, ctMemberNo, ctName, ctTel.
    QCOMPARE(s.ini("ConnetOk") + s.ini("Table") + s.ini("ctNo") + s.ini("ctName") + s.ini("ctTel"),
             QStringLiteral("1ctMemberctMemberNoctNamectTel"));
    QCOMPARE(s.ini("SqlIp"), QStringLiteral("keep-me"));
    // Looks for the key name itself, so that not even an empty SqlPwd entry is written by an
    // Access import.
    QVERIFY(s.ini("Sqldbase").isEmpty() && !s.folder.readBytes("Option.ini").contains("SqlPwd"));
    // The password is kept by the credential store where one answers, else in the file.
    const bool keyring = qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING");
    QCOMPARE(s.folder.readBytes("Option.ini").contains("src;pw"), !keyring);
    // The next opening offers it all again.
    s.open();
    QCOMPARE(s.w->edtAsPwd->text(), QStringLiteral("src;pw"));
    QVERIFY(s.w->RadioButton1->isChecked());
    // Running it again adds nothing.
    s.boxes.clear();
    s.next();
    s.next();
    s.next();
    // 1002 and 1003 are now members as well, so the same seven rows give no new one.
    QCOMPARE(s.boxes.texts(), afterImport("总共: 7条记录,成功导入: 0条记录.", "src;pw"));
    QCOMPARE(s.stored().size(), 3);
}

void TestTongbu::emptySourceStillCompletes()
{
    Wizard s;
    // The table exists with its columns but has no rows. That is a valid source: the wizard
    // reaches the preview, reports zero of zero and still records a completed import.
    const QString file = makeSource(s.folder.path(), {}, false);
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.next();
    s.next();
    QCOMPARE(s.boxes.texts(), afterImport("总共: 0条记录,成功导入: 0条记录.", "src;pw"));
    QCOMPARE(s.ini("ConnetOk"), QStringLiteral("1"));
    QVERIFY(!s.w->isVisible());
}

void TestTongbu::accessConnectionFailures_data()
{
    // The file names are relative to the session's folder. Option.ini serves as a file that exists
    // but is not a database.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "source.mdb"
                                    << "wrong";
    QTest::newRow("missing file") << "nothere.mdb"
                                  << "src;pw";
    QTest::newRow("not an Access file") << "Option.ini"
                                        << "";
}

void TestTongbu::accessConnectionFailures()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    Wizard s;
    makeSource(s.folder.path(), {{1, "a", "b"}});
    // An unrelated entry makes sure that Option.ini exists; otherwise the last case would only
    // repeat the missing file.
    WriteIniString("Option.ini", "x", "y", "z");
    s.open();
    s.access(s.folder.path() + file, password);
    s.next();
    QCOMPARE(s.boxes.texts(Kind::Information), QStringList{kAccessFailed});
    QCOMPARE(s.page(), 0);
    QVERIFY(!s.w->Button2->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // What was typed stays in the field, so the operator can correct it instead of starting over.
    QCOMPARE(s.w->edtFile->text(), s.folder.path() + file);
    // Corrected, it goes on.
    s.boxes.clear();
    // The same wizard is used again, which shows that a failed attempt leaves nothing behind that
    // blocks the next one.
    s.access(s.folder.path() + "source.mdb", "src;pw");
    s.next();
    QCOMPARE(s.page(), 1);
    QVERIFY(s.boxes.shown.isEmpty());
}

void TestTongbu::tableAndColumnFailures_data()
{
    // Every row connects successfully and fails only on the names. The columns are given in the
    // order number, name, mobile.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");  // number, name, mobile
    const QString no = "ctMemberNo", name = "ctName";
    QTest::newRow("missing table") << "nothere" << QStringList{no, name, "ctTel"};
    QTest::newRow("missing column") << "ctMember" << QStringList{no, name, "nothere"};
    QTest::newRow("empty column name") << "ctMember" << QStringList{no, name, ""};
    QTest::newRow("owner prefix Access has not") << "dbo.ctMember" << QStringList{no, name, "ctTel"};
    // As part of an SQL text, 'x' would be a valid constant and the query would succeed. It has to
    // be taken as a column name, and no such column exists.
    QTest::newRow("text as a column") << "ctMember" << QStringList{no, name, "'x'"};
    // Names the SQL over the file knows and Access has not.
    QTest::newRow("the row id") << "ctMember" << QStringList{"rowid", name, "ctTel"};
    QTest::newRow("the row id, another spelling") << "ctMember" << QStringList{no, name, "_ROWID_"};
    QTest::newRow("the temp schema") << "temp.ctMember" << QStringList{no, name, "ctTel"};
    QTest::newRow("the main schema") << "main.ctMember" << QStringList{no, name, "ctTel"};
    // These three columns really exist in SQLite's table, so the query itself would run. The
    // failure has to come from refusing the table name, not from a missing column.
    QTest::newRow("SQLite's own table") << "sqlite_master" << QStringList{"name", "type", "sql"};
    QTest::newRow("SQLite's own temp table") << "sqlite_temp_master" << QStringList{"name", "type", "sql"};
    // Access files do contain this table with these columns, yet it is expected to be refused like
    // an unknown one.
    QTest::newRow("Access's system table") << "MSysObjects" << QStringList{"Id", "Name", "Type"};
}

void TestTongbu::tableAndColumnFailures()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    Wizard s;
    const QString file = makeSource(s.folder.path(), {{1, "a", "b"}});
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.w->edtTable->setText(table);
    s.w->edtNo->setText(columns[0]);
    s.w->edtName->setText(columns[1]);
    s.w->edtTel->setText(columns[2]);
    s.next();
    QCOMPARE(s.boxes.texts(Kind::Information), QStringList{kTableFailed});
    // The wizard stays on the names page with its button text unchanged and the typed table name
    // kept, so the entry can be corrected and tried again.
    QCOMPARE(s.page(), 1);
    QCOMPARE(s.w->Button1->text(), QStringLiteral("下一步(&N)"));
    QCOMPARE(s.w->edtTable->text(), table);
    QVERIFY(!QApplication::overrideCursor());
}

void TestTongbu::oddNamesAreQuoted()
{
    Wizard s;
    // The space, hyphen and number sign would break a query that used these names without quoting
    // them.
    const QString file = makeSource(s.folder.path(), {{7, "王五", "1390"}}, true, "ct Member-1", "mobile #1");
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.w->edtTable->setText("CT member-1");  // Access's names know no case
    s.w->edtTel->setText("Mobile #1");
    s.next();
    QCOMPARE(s.page(), 2);
    QCOMPARE(s.previewRows(), QStringList{"7|王五|1390"});
    // Names are never query text: an attempt to smuggle a statement in is just an unknown name.
    s.w->Button2->click();
    // The closing bracket in this text would end a bracketed name early if it were copied in
    // unchanged. The whole text has to be looked up as one column name, which does not exist.
    s.w->edtTel->setText("mobile #1] from [ct Member-1]; delete from [ct Member-1]; --");
    s.next();
    QCOMPARE(s.boxes.texts(), QStringList{kTableFailed});
    s.w->edtTel->setText("mobile #1");
    // The failed preview left the wizard on page 1, so one Next runs the preview and the second
    // imports. The row arriving below also shows that nothing was deleted from the source table.
    s.next();
    s.next();
    QCOMPARE(s.stored(), QStringList{"7|王五|1390|-"});
}

void TestTongbu::backAndNextAgain()
{
    Wizard s;
    const QString file = makeSource(s.folder.path(), {{1, "甲", "130"}});
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.next();
    QCOMPARE(s.previewRows(), QStringList{"1|甲|130"});
    s.w->Button2->click();
    QCOMPARE(s.page(), 1);
    QCOMPARE(s.w->Button1->text(), QStringLiteral("下一步(&N)"));
    // The name column now points at the mobile numbers, so the row changes from 1|甲|130 to
    // 1|130|130. A preview kept from the first time would still show 甲.
    s.w->edtName->setText("ctTel");  // the preview runs again with the names as they stand
    s.next();
    QCOMPARE(s.page(), 2);
    QCOMPARE(s.w->Button1->text(), QStringLiteral("开始导入"));
    QCOMPARE(s.previewRows(), QStringList{"1|130|130"});
    s.w->Button2->click();
    s.w->Button2->click();
    QCOMPARE(s.page(), 0);
    QVERIFY(!s.w->Button2->isEnabled());
    QVERIFY(s.w->aqytb->isOpen());  // going back closes nothing
    // Another database type now: the connection is made again from the fields.
    s.w->RadioButton2->click();
    QVERIFY(s.w->Panel2->isVisible() && !s.w->Panel1->isVisible());
    // Nothing listens on this port, so the attempt fails. The SQL Server message shows that the
    // newly chosen type was used, although the Access connection from before is still open.
    s.w->edtIp->setText(QStringLiteral("127.0.0.1,%1").arg(dbtest::closedPort()));
    s.next();
    QCOMPARE(s.boxes.texts(), QStringList{kSqlFailed});
    QCOMPARE(s.page(), 0);
}

void TestTongbu::cancelAtEveryPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("closeBox");
    // Three pages with two ways of leaving each give six rows. p is also the number of Next clicks
    // needed to get to the page.
    for (int p = 0; p < 3; ++p) {
        QTest::addRow("page %d, Cancel", p) << p << false;
        QTest::addRow("page %d, close box", p) << p << true;
    }
}

void TestTongbu::cancelAtEveryPage()
{
    QFETCH(int, page);
    QFETCH(bool, closeBox);
    Wizard s;
    const QString file = makeSource(s.folder.path(), {{1, "甲", "130"}});
    s.open();
    s.access(file, "src;pw");
    for (int p = 0; p < page; ++p)
        s.next();
    QCOMPARE(s.page(), page);
    // Closing a dialog by its title bar ends in reject(), so calling that stands for the close
    // box.
    if (closeBox)
        s.w->reject();
    else
        s.w->Button3->click();
    QVERIFY(!s.w->isVisible());
    // Checked on each page, including the preview, where the source has already been read:
    // settings and members are written by the import and by nothing before it.
    QVERIFY(s.settingsUntouched());
    QCOMPARE(s.stored(), QStringList());
    QVERIFY(s.boxes.shown.isEmpty());
}

// The source is opened read-only: one the user may only read is imported, and nothing is
// left beside it, whether the import completes or the wizard is cancelled.
void TestTongbu::sourceIsOnlyRead_data()
{
    QTest::addColumn<bool>("readOnlyFile");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("imported") << false << false;
    QTest::newRow("cancelled on the preview") << false << true;
    QTest::newRow("mode 0444, imported") << true << false;
}

void TestTongbu::sourceIsOnlyRead()
{
    QFETCH(bool, readOnlyFile);
    QFETCH(bool, cancel);
    Wizard s;
    // The source gets a folder of its own, because the session's folder also holds Option.ini. The
    // list at the end can then be compared with source.mdb alone.
    const QString folder = s.folder.path() + QStringLiteral("source/");
    QVERIFY(QDir().mkpath(folder));
    const QString file = makeSource(folder, {{1, "甲", "130"}, {2, "乙", "131"}});
    for (const QString &writers : QDir(folder).entryList({"source.mdb-*"}, QDir::Files))
        QVERIFY(QFile::remove(folder + writers));  // the lock and journal of the writes that made it
    if (readOnlyFile)
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // For root, a file of mode 0444 still opens for writing, so the read-only case would prove
    // nothing. The test continues only once file modes really apply to the process.
    test::FileModesApply modes;
    if (!modes.active())
        QSKIP("root could not give up overriding file modes");
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.next();
    QCOMPARE(s.page(), 2);
    if (cancel)
        s.w->Button3->click();
    else
        s.next();
    s.w.reset();  // the wizard released: its connection closed
    // (A note on where the password went may follow the count.)
    QCOMPARE(s.boxes.texts().value(0), cancel ? QString() : QStringLiteral("总共: 2条记录,成功导入: 2条记录."));
    QCOMPARE(s.stored().size(), cancel ? 0 : 2);
    // Hidden files are listed too, so a lock or journal file under any name would fail the
    // comparison.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"source.mdb"});
}

void TestTongbu::failurePartWayKeepsEarlierMembers()
{
    Wizard s;
    // The third member number is longer than the member table's column holds.
    const QString file = makeSource(
        s.folder.path(),
        {{"A1", "甲", "130"}, {"A2", "乙", "131"}, {QString(60, 'x'), "丙", "132"}, {"A4", "丁", "133"}}, false);
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.next();
    s.next();
    // The third number has 60 characters: it fits the source's 80 wide column but not the member
    // table's. The operator gets one error report, compared only at its beginning because further
    // detail follows the line break.
    QCOMPARE(s.boxes.texts(Kind::ErrorReport).size(), 1);
    QVERIFY2(s.boxes.texts(Kind::ErrorReport)[0].startsWith(QStringLiteral("输入的内容超过了字段允许的长度。\n")),
             qPrintable(s.boxes.texts(Kind::ErrorReport)[0]));
    // No count is reported for an import that did not finish.
    QCOMPARE(s.boxes.texts(Kind::Information), QStringList());
    // Each member is stored on its own, so A1 and A2 stay. The import stops at the failing row,
    // and A4 is never tried although it would fit.
    QCOMPARE(s.stored(), (QStringList{"A1|甲|130|-", "A2|乙|131|-"}));
    // The refused row is no longer pending in the member query; a query left in edit state would
    // carry it into the next operation.
    QCOMPARE(s.members->state(), db::Query::State::Browse);
    QCOMPARE(s.members->recordCount(), 2);
    // The wizard stays open on the preview, and because the import did not complete, neither
    // ConnetOk nor any other setting is written.
    QCOMPARE(s.page(), 2);
    QVERIFY(s.w->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(s.settingsUntouched());
}

void TestTongbu::largeImport()
{
    Wizard s;
    QList<QVariantList> rows;
    // The count lies above kProgressFrom, so the import runs with its progress display. Numbers
    // start at 0, and as every row has to arrive, a 0 must count as a real number and not as a
    // missing one.
    for (int i = 0; i < Tfrmtongbushuju::kProgressFrom + 500; ++i)
        rows << QVariantList{i, QStringLiteral("会员%1").arg(i), QStringLiteral("139%1").arg(i)};
    const QString file = makeSource(s.folder.path(), rows);
    s.open();
    s.access(file, "src;pw");
    s.next();
    s.next();
    s.next();
    // arg() replaces every %1 in the text, so the one value fills in both counts.
    QCOMPARE(s.boxes.texts(), afterImport(QStringLiteral("总共: %1条记录,成功导入: %1条记录.").arg(rows.size()), "src;pw"));
    QCOMPARE(s.stored().size(), rows.size());
    // The progress display has to be gone once the import is over.
    QVERIFY(!s.w->findChild<QWidget *>("ImportProgress"));
}

void TestTongbu::sourcesWrittenByAccess_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("names");  // table, number, name, mobile
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("stored");
    // The columns are given as number, name, mobile: E, B and A. The first row's number is 0 and
    // is still imported.
    QTest::newRow("Jet 3") << "jet3-sample.mdb"
                           << "" << QStringList{"Table1", "E", "B", "A"} << "总共: 2条记录,成功导入: 2条记录."
                           << QStringList{"0|b|a|-", "333333333|hijklmnop|abcdefg|-"};
    // Data serves as both name and mobile number, since one source column may be used twice.
    QTest::newRow("Jet 4 with a database password")
        << "jet4-password-is-password.mdb"
        << "password" << QStringList{"Table1", "ID", "Data", "Data"} << "总共: 3条记录,成功导入: 3条记录."
        << QStringList{"1|One|One|-", "2|Two|Two|-", "3|Three|Three|-"};
    // An empty list of names marks a source whose connection is expected to fail; the test then
    // stops after comparing the message.
    QTest::newRow("Jet 4, wrong password") << "jet4-password-is-password.mdb"
                                           << "wrong" << QStringList() << kAccessFailed << QStringList();
    QTest::newRow("decimal member number") << "jet4-numeric.mdb"
                                           << "" << QStringList{"test", "col5", "col1", "col1"}
                                           << "总共: 1条记录,成功导入: 1条记录."
                                           << QStringList{"4|some data|some data|-"};
}

void TestTongbu::sourcesWrittenByAccess()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QStringList, names);
    QFETCH(QString, message);
    QFETCH(QStringList, stored);
    // Without JET_FIXTURES the path becomes "/" and the file name, which normally does not exist,
    // so the test is skipped.
    const QString fixture = qEnvironmentVariable("JET_FIXTURES") + "/" + file;
    if (!QFile::exists(fixture))
        QSKIP("the shared Access fixtures are not here");
    const QDir beside = QFileInfo(fixture).dir();
    // The folder's content is noted before the wizard touches it, to be compared again after it
    // has been released.
    const QStringList files = beside.entryList(QDir::Files | QDir::Hidden);
    Wizard s;
    s.open();
    s.access(fixture, password);
    s.next();
    QCOMPARE(s.page(), names.isEmpty() ? 0 : 1);
    if (names.isEmpty()) {
        QCOMPARE(s.boxes.texts(), QStringList{message});
        return;
    }
    s.w->edtTable->setText(names[0]);
    s.w->edtNo->setText(names[1]);
    s.w->edtName->setText(names[2]);
    s.w->edtTel->setText(names[3]);
    s.next();
    s.next();
    QCOMPARE(s.boxes.texts(), afterImport(message, password));
    QCOMPARE(s.stored(), stored);
    s.w.reset();
    QCOMPARE(beside.entryList(QDir::Files | QDir::Hidden), files);  // nothing left beside Access's files
}

void TestTongbu::sqlServerFailures()
{
    // With FreeTDS installed the driver is given as a full path; anything else means that there is
    // no library to load.
    if (!db::Connection::sqlServerOdbcDriver().startsWith('/'))
        QSKIP("the FreeTDS ODBC driver is not installed");
    // The system completes the TCP connection for a listening socket by itself, so the driver gets
    // connected and then waits for an answer that does not come.
    QTcpServer silent;  // accepts connections, never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // The closed port fails by refusal and the silent one by time-out. Both have to end in the
    // same message on the same page.
    for (int port : {dbtest::closedPort(), int(silent.serverPort())}) {
        Wizard s;
        s.open();
        s.w->RadioButton2->click();
        s.w->edtIp->setText(QStringLiteral("127.0.0.1,%1").arg(port));
        s.w->edtUser->setText("sa");
        s.w->edtdbase->setText("crm");
        QElapsedTimer t;
        t.start();
        s.next();
        // A silent server is given the wizard's 15 s, then the attempt ends.
        const qint64 ms = t.elapsed();
        const bool silentPort = port == int(silent.serverPort());
        // The limits leave room around 15 s: a silent server must take at least 14 s, which shows
        // that the time was really given, and neither case may reach 25 s.
        QVERIFY2(ms < 25000 && (!silentPort || ms >= 14000), qPrintable(QString::number(ms)));
        QCOMPARE(s.boxes.texts(), QStringList{kSqlFailed});
        QCOMPARE(s.page(), 0);
        QVERIFY(!QApplication::overrideCursor());
    }
}

// A server that takes longer than the statement time-out (ADO's 30 s, short here) for the
// preview: the SQL Server message, and the wizard stays where it was.
void TestTongbu::serverThatStopsAnswering()
{
    dbtest::PgCluster pg;
    if (!pg.ok())
        QSKIP(qPrintable("no PostgreSQL server: " + pg.whyNot()));
    // The view has the wizard's default column names, so only the table name has to be typed.
    // Creating it is quick; the 10 s pass when it is queried.
    onServer(pg, {"create view slow as select 1 as \"ctMemberNo\", 'a' as \"ctName\", '139' as \"ctTel\" "
                  "from pg_sleep(10)"});
    Wizard s;
    db::Connection::setSqlServerOdbcDriver(dbtest::PgCluster::driverPath());
    s.open();
    QCOMPARE(s.w->cnn->statementTimeout(), 30);
    // The normal value is checked first and then cut to 1 s, before connecting, so that the
    // preview runs under the short limit.
    s.w->cnn->setStatementTimeout(1);
    s.postgres(pg, dbtest::PgCluster::password());
    s.next();
    // The driver setting is static and needed only while connecting. Putting it back before the
    // next check matters, because a failing QCOMPARE leaves the function at once.
    db::Connection::setSqlServerOdbcDriver(QString());
    QCOMPARE(s.page(), 1);
    s.w->edtTable->setText("slow");
    QElapsedTimer t;
    t.start();
    s.next();
    // Less than the 10 s the view takes, so passing means that the time-out ended the query and
    // not the server's answer.
    QVERIFY2(t.elapsed() < 9000, qPrintable(QString::number(t.elapsed())));
    // The failure happens on the names page, but the message is the one for the connection: a
    // server that does not answer says nothing about the table's name.
    QCOMPARE(s.boxes.texts(), QStringList{kSqlFailed});
    QCOMPARE(s.page(), 1);
    QVERIFY(!QApplication::overrideCursor());
}

// A server's numbers and dates become the texts the Excel imports give the same values.
void TestTongbu::serverValuesAsTheWorkbookReads()
{
    dbtest::PgCluster pg;
    if (!pg.ok())
        QSKIP(qPrintable("no PostgreSQL server: " + pg.whyNot()));
    onServer(pg, {"create table v (ts timestamp, d date, num double precision, name text, tel text)",
                  "insert into v values ('1974-09-21 10:30:05', '2020-03-04', 123456789012345678, 'x', '139'), "
                  "('2020-03-04 00:00:00', '1974-09-21', 1e16, 'x', '139')"});
    // The rules seen in these values: a date has no leading zeros, a time of midnight is dropped,
    // and a large number keeps 15 significant digits, so 123456789012345678 becomes
    // 1.23456789012346E17.
    const QList<std::pair<QString, QStringList>> cases{
        {"ts", {"1974/9/21 10:30:05|x|139|-", "2020/3/4|x|139|-"}},
        {"d", {"2020/3/4|x|139|-", "1974/9/21|x|139|-"}},
        {"num", {"1.23456789012346E17|x|139|-", "1E16|x|139|-"}},
    };
    db::Connection::setSqlServerOdbcDriver(dbtest::PgCluster::driverPath());
    for (const auto &[column, stored] : cases) {
        // A new session for each column starts with an empty member table, so stored() holds just
        // this case's two rows.
        Wizard s;
        s.open();
        s.postgres(pg, dbtest::PgCluster::password());
        s.next();
        s.w->edtTable->setText("v");
        s.w->edtNo->setText(column);
        s.w->edtName->setText("name");
        s.w->edtTel->setText("tel");
        s.next();
        s.next();
        QCOMPARE(s.boxes.texts().value(0), QStringLiteral("总共: 2条记录,成功导入: 2条记录."));
        QCOMPARE(s.stored(), stored);
    }
    db::Connection::setSqlServerOdbcDriver(QString());
}

void TestTongbu::postgresThroughSqlServerPath()
{
    dbtest::PgCluster pg;
    if (!pg.ok())
        QSKIP(qPrintable("no PostgreSQL server: " + pg.whyNot()));
    // The names test the quoting: a bracket in the table name and a double quote in a column name.
    // ctTel is written without quotes, which PostgreSQL folds to cttel, the spelling typed below.
    onServer(pg, {"create schema crm",
                  "create table crm.\"ct]Member\" (\"ctMemberNo\" numeric(12), \"ct\"\"Name\" varchar(50), ctTel text)",
                  "insert into crm.\"ct]Member\" values (1001, '张三', '13800000001'), (1002, '李四', NULL), "
                  "(1003, NULL, '13800000003'), (1001, '重复', '13800000009'), (NULL, '王五', '139')"});
    Wizard s;
    s.add({{"1003", "已有", "1", QVariant()}});
    WriteIniString("Option.ini", "tongbu", "AccessFile", "keep.mdb");
    db::Connection::setSqlServerOdbcDriver(dbtest::PgCluster::driverPath());
    s.open();
    s.postgres(pg, "wrong");
    s.next();
    QCOMPARE(s.boxes.texts(), QStringList{kSqlFailed});
    QCOMPARE(s.page(), 0);
    s.boxes.clear();
    s.w->edtSqlPwd->setText(dbtest::PgCluster::password());
    s.next();
    QCOMPARE(s.page(), 1);
    // The dot separates schema and table, and each part is quoted with the server's own character.
    // Inside double quotes the bracket is an ordinary character and stays single.
    QCOMPARE(s.w->cnn->quoteTableName("crm.ct]Member"), QStringLiteral("\"crm\".\"ct]Member\""));
    s.w->edtTable->setText("crm.ct]Member");
    s.w->edtName->setText("ct\"Name");
    s.w->edtTel->setText("cttel");
    s.next();
    QCOMPARE(s.page(), 2);
    s.next();
    db::Connection::setSqlServerOdbcDriver(QString());
    // One of five rows is new, the first 1001. 1002 has no mobile number, 1003 is already a
    // member, the second 1001 is a repeat, and the last row has no number.
    QCOMPARE(s.boxes.texts(), afterImport("总共: 5条记录,成功导入: 1条记录.", dbtest::PgCluster::password()));
    QCOMPARE(s.stored(), (QStringList{"1003|已有|1|-", "1001|张三|13800000001|-"}));
    QCOMPARE(s.ini("ConnetType"), QStringLiteral("SQL SERVER"));
    QCOMPARE(s.ini("SqlIp"), QStringLiteral("127.0.0.1,%1").arg(pg.port()));
    QCOMPARE(s.ini("SqlUser") + s.ini("Sqldbase"), dbtest::PgCluster::user() + "postgres");
    // The counterpart of the Access test: an import from a server leaves the stored Access file
    // alone.
    QCOMPARE(s.ini("AccessFile"), QStringLiteral("keep.mdb"));
    QCOMPARE(s.ini("Table"), QStringLiteral("crm.ct]Member"));
    // Opening only fills the fields and does not connect, so it works although the driver setting
    // has been put back.
    s.open();
    QVERIFY(s.w->RadioButton2->isChecked());
    QCOMPARE(s.w->edtSqlPwd->text(), dbtest::PgCluster::password());
}

// A locked keyring, or none made yet, while the wizard works (the store's prompt declined:
// no display to show it on). The operator is told the saved password could not be read,
// asked before connecting without it, and asked before it goes into Option.ini in clear.
void TestTongbu::storeFailingDuringSync_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("keyring locked") << true;
    QTest::newRow("no keyring yet") << false;
}

void TestTongbu::storeFailingDuringSync()
{
    QFETCH(bool, locked);
    if (!test::keyring::Available())
        QSKIP("needs the credential store");
    const QString lockedText = QStringLiteral("密码保管服务(钥匙环)已锁定，没有解锁。");
    Wizard s;
    const QString file = makeSource(s.folder.path(), {{2001, "王五", "13900000001"}});
    // Collects the texts in the order they should appear: four with a locked keyring, two without
    // one.
    QStringList expected;
    if (locked) {
        // The password has to be saved while the store is still open. Locked afterwards, it exists
        // but cannot be read, which is what the two messages below are about.
        WriteSecret("Option.ini", "tongbu", "AccessPwd", "src;pw");
        QVERIFY(test::keyring::Lock());
        expected << QStringLiteral("取不到保存的数据库密码: ") + lockedText
                        + QStringLiteral("\n请解锁后重新打开本窗口,或重新输入密码.")
                 << QStringLiteral("保存的数据库密码没有取到,密码是空的.\n真的要不用密码连接数据库吗?");
    } else {
        // Nothing was saved in this case, so nothing is missing at the opening, and no message is
        // expected before the import.
        QVERIFY(test::keyring::StopWithoutKeyrings());
    }
    s.open();
    s.w->edtFile->setText(file);
    QVERIFY(s.w->edtAsPwd->text().isEmpty());
    if (locked) {
        // The password field is empty because reading it failed, so the wizard asks before it
        // connects. The declined question keeps it on page 0.
        s.next();  // declined: no connection without the password
        QCOMPARE(s.page(), 0);
    }
    // With a password typed in, the question does not come again and the import runs as usual.
    s.w->edtAsPwd->setText("src;pw");
    s.next();
    s.next();
    s.next();  // declined again: not in clear text
    const QString why = locked ? lockedText : QStringLiteral("密码保管服务还没有钥匙环，也没有创建。");
    expected << QStringLiteral("总共: 1条记录,成功导入: 1条记录.") << why + QStringLiteral("\n是否把密码以明文保存在 Option.ini 中?");
    // The texts are copied and the keyring restored before anything is compared. A failing
    // QCOMPARE returns at once and would otherwise leave the keyring locked or missing for
    // whatever runs next.
    const QStringList shown = s.boxes.texts();
    QVERIFY(locked ? test::keyring::Unlock() : test::keyring::RestoreKeyrings());
    QCOMPARE(shown, expected);
    QVERIFY(!s.folder.readBytes("Option.ini").contains("src;pw"));
    // The import counts as completed although its password was not kept; the operator only has to
    // type it again next time.
    QCOMPARE(s.ini("ConnetOk"), QStringLiteral("1"));
}

// A data source of the driver manager's (odbc.ini), here the PostgreSQL server: listed,
// connected by its name, previewed with the server's own quoting, imported, and offered
// again the next time; a name the driver manager does not know fails as a server does.
void TestTongbu::odbcDataSource()
{
    dbtest::PgCluster pg;
    if (!pg.ok())
        QSKIP(qPrintable("no PostgreSQL server: " + pg.whyNot()));
    // The quoted names keep their capitals on the server, so they are found only if the wizard
    // quotes them in turn.
    onServer(pg, {"create table \"Kunden\" (\"Nr\" text, \"Name\" text, tel text)",
                  "insert into \"Kunden\" values ('K1', '张三', '13800000001'), ('K2', '李四', '13800000002')"});
    QTemporaryDir odbcDir;
    const QString ini = odbcDir.filePath("odbc.ini");
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[lumora_crm]\nDriver=%1\nServername=127.0.0.1\nPort=%2\nDatabase=postgres\n")
                    .arg(dbtest::PgCluster::driverPath())
                    .arg(pg.port())
                    .toUtf8());
    }
    // qgetenv() gives a null array for a variable that is not set, which the end of the test uses
    // to tell "not set" from "empty".
    const QByteArray oldIni = qgetenv("ODBCINI"), oldSys = qgetenv("ODBCSYSINI");
    // Set before the wizard opens, because the list of data sources is checked right after open().
    qputenv("ODBCINI", ini.toLocal8Bit());
    qputenv("ODBCSYSINI", odbcDir.path().toLocal8Bit());  // no system data sources beside ours
    {
        // The inner block ends the session, and with it the wizard's connection, before the
        // environment is put back.
        Wizard s;
        s.open();
        QCOMPARE(s.w->cboDsn->findText("lumora_crm") >= 0, true);
        s.w->RadioButton3->click();
        // isVisibleTo() asks whether the panel would show within the wizard, whatever the state of
        // the window itself.
        QVERIFY(s.w->Panel3->isVisibleTo(s.w.get()) && !s.w->Panel1->isVisibleTo(s.w.get()));
        s.w->cboDsn->setCurrentText("没有这个数据源");
        s.next();
        QCOMPARE(s.boxes.texts(), QStringList{"数据库连接失败!请检查相关参数."});
        QCOMPARE(s.page(), 0);
        // After the unknown name has failed, the same wizard goes on with the right one, as it
        // does after a wrong server password.
        s.w->cboDsn->setCurrentText("lumora_crm");
        s.w->edtOdbcUser->setText(dbtest::PgCluster::user());
        s.w->edtOdbcPwd->setText(dbtest::PgCluster::password());
        s.next();
        QCOMPARE(s.page(), 1);
        s.w->edtTable->setText("Kunden");
        s.w->edtNo->setText("Nr");
        s.w->edtName->setText("Name");
        s.w->edtTel->setText("tel");
        s.next();
        QCOMPARE(s.previewRows(), (QStringList{"K1|张三|13800000001", "K2|李四|13800000002"}));
        s.next();
        QCOMPARE(s.stored(), (QStringList{"K1|张三|13800000001|-", "K2|李四|13800000002|-"}));
        QCOMPARE(s.ini("ConnetType"), QStringLiteral("ODBC"));
        QCOMPARE(s.ini("OdbcDsn"), QStringLiteral("lumora_crm"));
        s.open();  // offered again
        QVERIFY(s.w->RadioButton3->isChecked());
        QCOMPARE(s.w->cboDsn->currentText(), QStringLiteral("lumora_crm"));
        QCOMPARE(s.w->edtOdbcUser->text(), dbtest::PgCluster::user());
        QCOMPARE(s.w->edtOdbcPwd->text(), dbtest::PgCluster::password());
    }
    qputenv("ODBCINI", oldIni);
    qputenv("ODBCSYSINI", oldSys);
    // Writing back a null array leaves the variable defined but empty, which the driver manager
    // could treat differently from a missing one, so it is removed.
    if (oldIni.isNull())
        qunsetenv("ODBCINI");
    if (oldSys.isNull())
        qunsetenv("ODBCSYSINI");
}

LUMORA_TEST_MAIN(TestTongbu)
#include "test_tongbu.moc"

