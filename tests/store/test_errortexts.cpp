// The database failures an operator can act on reach the general error report in Chinese,
// the engine's own text after them, whichever layer raised them (the engine under SQL, the
// engine at the open, the program's own wait for the file); Qt's own texts are Chinese too.
// The engine's inner headers first: they name members "slots", which Qt's headers define.
#include "engine.h"
#include "jet.h"
#include "pager.h"

#include "../app/support/filemodes.h"
#include "../app/support/testdatabase.h"
#include "../app/support/testmain.h"

#include "connection.h"
#include "publicunit.h"
#include "ui/databasewait.h"
#include "ui/dialogs.h"
#include "ui/recordingdialogs.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace lumora;
using jet::Value;

namespace {

std::string databaseFile(const test::TestFolder &folder)
{
    return (folder.path() + QStringLiteral("DATA/db.mdb")).toStdString();
}

// Members must name a category that exists (as Access enforces a relationship).
void relateMembersToCategories(const std::string &file)
{
    // Writes the relationship straight into the system catalog through the engine. The database
    // closes when this function returns, before the case's own connection opens the file, so that
    // connection meets the new rule from its start.
    auto db = jet::Database::open(file, {test::defaultDatabasePassword()});
    jet::Table &t = db->table("MSysRelationships");
    // One value for each column of the catalog table, in the order of its definition. Columns not
    // named below keep a default Value.
    std::vector<Value> row(t.def().columns.size());
    auto set = [&](const char *name, Value v) { row[size_t(t.def().columnIndex(name))] = std::move(v); };
    set("szRelationship", Value::text("AreatbTeltb"));
    set("grbit", Value::integer(0));  // enforced, no cascades
    set("ccolumn", Value::integer(1));
    set("icolumn", Value::integer(0));
    set("szObject", Value::text("Teltb"));
    set("szColumn", Value::text("AreaId"));
    set("szReferencedObject", Value::text("Areatb"));
    set("szReferencedColumn", Value::text("Auid"));
    t.insert(row);
}

// Bytes that are no table definition where Teltb's definition was.
void damageMemberTable(const std::string &file)
{
    uint32_t page = 0;
    {
        // The inner block closes the database before the raw write below, so the engine has no
        // open copy of the page while the file changes under it.
        auto db = jet::Database::open(file, {test::defaultDatabasePassword(), true});
        page = db->table("Teltb").def().tdefPage;
    }
    const int fd = ::open(file.c_str(), O_WRONLY);
    const std::string junk(64, '\x7f');
    // A page number times 4096 is the page's offset in bytes: page 5 would start at 20480. The
    // junk covers the first 64 bytes of the page, and the rest stays as it was.
    QCOMPARE(::pwrite(fd, junk.data(), junk.size(), off_t(page) * 4096), ssize_t(junk.size()));
    ::close(fd);
}

// The first line of the report (the operator's words) and whether the engine's own text
// followed it.
struct Report {
    QString words;
    bool detailed = false;
};

// Any count of reports other than one, none included, comes back as a sentence with that count. It
// matches no expected wording, so the case fails and shows what was reported.
Report reportOf(const ui::RecordingDialogs &boxes)
{
    const QStringList reports = boxes.texts(ui::RecordingDialogs::Kind::ErrorReport);
    if (reports.size() != 1)
        return {QStringLiteral("%1 reports: %2").arg(reports.size()).arg(reports.join('|')), false};
    const QStringList lines = reports.front().split(QLatin1Char('\n'));
    // Detailed means exactly two lines, the second longer than 10 characters and ending in a full
    // stop. The engine's wording itself is not compared.
    return {lines.front(), lines.size() == 2 && lines[1].size() > 10 && lines[1].endsWith(QLatin1Char('.'))};
}

}  // namespace

class TestErrorTexts : public QObject {
    Q_OBJECT

private slots:
    void databaseFailuresInTheOperatorsWords()
    {
        // A null `before` leaves the new database as made. A null `failing` means the open itself
        // has to fail, as for the damaged and the read-only file.
        struct Case {
            const char *what;
            std::function<void(const std::string &file)> before;  // with the file closed
            std::function<void(db::Connection &c)> failing;
            QString words;
        };
        auto run = [](const char *sql) { return [sql](db::Connection &c) { c.execute(QString::fromUtf8(sql)); }; };
        const QString tooLong =
            QStringLiteral("insert into Areatb (Area) values ('%1')").arg(QString(51, QLatin1Char('x')));
        test::FileModesApply modes;  // the read-only file refuses root too
        QVERIFY(modes.active());
        const Case cases[] = {
            {"text too long", nullptr, [&](db::Connection &c) { c.execute(tooLong); },
             QStringLiteral("输入的内容超过了字段允许的长度。")},
            {"key taken", nullptr,
             [](db::Connection &c) {
                 // The first insert takes key 5 and has to succeed; the second meets it and
                 // throws, which leaves the loop with a single error to report.
                 for (int i = 0; i < 2; ++i)
                     c.execute(QStringLiteral("insert into OptionTable (olnyId, boolValue) values (5, 0)"));
             },
             QStringLiteral("已有相同的记录，不能重复保存。")},
            {"key missing", nullptr, run("insert into OptionTable (olnyId, boolValue) values (null, 0)"),
             QStringLiteral("必须填写的字段没有填写。")},
            {"no related record", relateMembersToCategories, run("insert into Teltb (mTel, AreaId) values ('139', 99)"),
             QStringLiteral("该记录与其他表中的相关记录不符，不能添加、修改或删除。")},
            {"disk full", nullptr,
             [&](db::Connection &c) {
                 // Armed after the open, so the failure meets the insert's writes and not those of
                 // opening. The cast to a reference throws if the connection's engine is of
                 // another class.
                 dynamic_cast<jet::DatabaseImpl &>(*c.engine()).pager().injectWriteFailure(1, ENOSPC);
                 c.execute(QStringLiteral("insert into Areatb (Area) values ('a')"));
             },
             QStringLiteral("磁盘空间不足，数据没有保存。请清理磁盘后再试。")},
            {"damaged file", damageMemberTable, nullptr, QStringLiteral("数据库文件已损坏。")},
            {"read-only file", [](const std::string &file) { ::chmod(file.c_str(), 0444); }, nullptr,
             QStringLiteral("数据库文件是只读的，不能保存修改。")},
            {"in use by another program", nullptr,
             [&](db::Connection &c) {
                 // Another program writes: it holds the lock file's lock.
                 const int other = ::open((c.engine()->path() + "-lock").c_str(), O_RDWR);
                 // flock belongs to the open file description, so this separate open conflicts
                 // with the engine's own lock even within one process. LOCK_NB makes a lock
                 // already held fail the check at once instead of hanging the test.
                 QVERIFY(other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0);
                 // The select below is expected to throw, so the lock is released by a destructor.
                 // Closing the descriptor gives the lock up.
                 struct Close {
                     int fd;
                     ~Close()
                     {
                         ::close(fd);
                     }
                 } closing{other};
                 c.execute(QStringLiteral("select * from Teltb"));
             },
             QStringLiteral("数据库正被其他程序使用。")},
        };
        // Bounds the wait for a file in use, so that the last case comes to its report after about
        // 300 ms.
        ui::DatabaseWait::setLimit(std::chrono::milliseconds(300));
        for (const Case &c : cases) {
            // A new folder and database for each case, since several of them leave the file
            // damaged, read-only or with a changed catalog.
            test::TestFolder folder;
            test::makeDatabase(folder.path(), {});
            const std::string file = databaseFile(folder);
            if (c.before)
                c.before(file);
            ui::RecordingDialogs boxes;
            db::Connection connection;
            // Guard turns what is thrown inside into the report that `boxes` records, so `boxes`
            // has to exist before it. A throw from open() skips the failing step.
            ui::Guard([&] {
                connection.setConnectionString(JetConnectionString(
                    QString::fromStdString(file), QString::fromStdString(test::defaultDatabasePassword())));
                connection.open();
                if (c.failing)
                    c.failing(connection);
            });
            const Report report = reportOf(boxes);
            QVERIFY2(report.words == c.words, qPrintable(QStringLiteral("%1: %2").arg(c.what, report.words)));
            QVERIFY2(report.detailed, c.what);
        }
        ui::DatabaseWait::setLimit(std::chrono::seconds(20));
    }

    void qtSpeaksChinese()
    {
        // translate() gives the source text back when no translation is loaded, so a missing Qt
        // catalog would show here as "Cancel".
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }
};

LUMORA_TEST_MAIN(TestErrorTexts)
#include "test_errortexts.moc"
