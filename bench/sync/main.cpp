// The synchronisation wizard and the classification window at scale, offscreen:
//  - 100,000 source rows (an Access file) into a member table of 100,000 members, half of
//    them already there; against a bare engine scan of both tables;
//  - the same source rows from a private PostgreSQL server through ODBC (the SQL Server
//    path); against the Access-source run;
//  - 10,000 selected members moved into a category in one move; against the engine's own
//    grouped-sync update of the same rows.
// Each figure is the median of three runs, both sides measured in the same run.
// Usage: bench_sync [rows] [sync|access|classify]   (both parts unless one is named; access:
// the Access-source sync alone, without the PostgreSQL server)
#include "testdatabase.h"

#include "dmunit.h"
#include "guilei.h"
#include "pgcluster.h"
#include "publicunit.h"
#include "tongbushuju.h"
#include "ui/application.h"
#include "ui/recordingdialogs.h"

#include "connection.h"
#include "dbgrid.h"
#include "dblookupcombobox.h"
#include "query.h"

#include <jet.h>
#include <tdefbuild.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include "../support/benchstats.h"

using namespace lumora;

using bench::figure;
using bench::median;
using bench::ratio;
using bench::seconds;

namespace {

// The semicolon separates the fields of a connection string, so this password gets through one
// only when it is quoted there.
const char *kSourcePassword = "src;pw";

// Pads the number to seven digits, so 42 becomes M0000042. Target and source rows both get their
// key here, which is what makes equal numbers meet in the sync.
QString memberNo(int i)
{
    return QStringLiteral("M%1").arg(i, 7, 10, QLatin1Char('0'));
}

std::unique_ptr<jet::Database> openJet(const QString &path, const std::string &password)
{
    jet::OpenOptions o;
    o.password = password;
    return jet::Database::open(path.toStdString(), o);
}

// Members 0..count-1; the first `unclassified` of them without a category.
void addMembers(const QString &path, int count, int unclassified)
{
    auto db = openJet(path, test::defaultDatabasePassword());
    jet::Table &t = db->table("Teltb");
    // One transaction spans the inserts, so the preparation does not pay for a commit per row.
    db->begin();
    // Beyond `unclassified` the category cycles through 1, 2 and 3: with 20,000 unclassified,
    // member 19,999 has none and member 20,000 gets 1 + 20000 % 3 = 3.
    for (int i = 0; i < count; ++i)
        t.insert({jet::Value::text(memberNo(i).toStdString()), jet::Value::text(QStringLiteral("会员%1").arg(i).toStdString()),
                  jet::Value::text(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')).toStdString()),
                  i < unclassified ? jet::Value::null() : jet::Value::integer(1 + i % 3)});
    db->commit();
}

// Source rows first..first+count-1 (so half of them overlap members 0..count-1).
void makeSource(const QString &path, int first, int count)
{
    using jet::Type;
    jet::Database::create(path.toStdString(), kSourcePassword,
                          {{"ctMember",
                            {jet::columnSpec("ctMemberNo", Type::Text, 20), jet::columnSpec("ctName", Type::Text, 50),
                             jet::columnSpec("ctTel", Type::Text, 20)},
                            {}}});
    auto db = openJet(path, kSourcePassword);
    jet::Table &t = db->table("ctMember");
    db->begin();
    // i is the member number itself, not an offset. With first 50,000 and count 100,000 it runs to
    // 149,999, so against 100,000 members half the rows meet an existing one and half are new.
    for (int i = first; i < first + count; ++i)
        t.insert({jet::Value::text(memberNo(i).toStdString()), jet::Value::text(QStringLiteral("源%1").arg(i).toStdString()),
                  jet::Value::text(QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')).toStdString())});
    db->commit();
}

void fillPostgres(const dbtest::PgCluster &pg, int first, int count)
{
    db::Connection c;
    c.setConnectionString(QStringLiteral("Provider=MSDASQL;") + pg.odbcText());
    c.open();
    // PostgreSQL folds unquoted names to lower case; the wizard fields filled in main use the same
    // lower-case spelling.
    c.execute(QStringLiteral("create table ctmember (ctmemberno varchar(20), ctname varchar(50), cttel varchar(20))"));
    // The outer loop has no step of its own: the inner one advances i and ends a batch at 2,000
    // rows or at the end of the range. So 4,500 rows go out as 2,000, 2,000 and 500, and a count
    // of zero sends none.
    for (int i = first; i < first + count;) {
        QStringList values;
        for (int n = 0; n < 2000 && i < first + count; ++n, ++i)
            values << QStringLiteral("('%1', '源%2', '138%3')").arg(memberNo(i)).arg(i).arg(i, 8, 10, QLatin1Char('0'));
        c.execute(QStringLiteral("insert into ctmember values ") + values.join(QLatin1Char(',')));
    }
}

// A fresh copy of the prepared member database as the program's DATA/db.mdb.
struct Run {
    // Members are destroyed in reverse order, so data goes before the folder that holds its
    // database file. The two queries have data as their parent and are not deleted here.
    test::TestFolder folder;
    ui::RecordingDialogs boxes;
    std::unique_ptr<Tdm> data;
    db::Query *members = nullptr, *scratch = nullptr;

    explicit Run(const QString &templatePath)
    {
        // QFile::copy neither creates directories nor overwrites a file, so DATA has to exist
        // first and must not hold a db.mdb yet.
        QDir().mkpath(folder.path() + QStringLiteral("DATA"));
        QFile::copy(templatePath, DatabasePath());
        data = std::make_unique<Tdm>();
        data->MainConn->setConnectionString(JetConnectionString(DatabasePath(), DatabasePassword()));
        data->MainConn->open();
        members = new db::Query(data->MainConn, QStringLiteral("select * from Teltb where :qy in(-1, AreaId)"), data.get());
        members->setParam(QStringLiteral("qy"), -1);
        members->open();
        scratch = new db::Query(data->MainConn, QString(), data.get());
    }

    // Connect, preview and import; returns the count message.
    QString sync(const std::function<void(Tfrmtongbushuju &)> &fill)
    {
        Tfrmtongbushuju w(members, scratch);
        w.show();
        fill(w);
        // One button drives the wizard through its steps, so the three clicks have to come after
        // `fill` has set the source fields.
        for (int i = 0; i < 3; ++i)
            w.Button1->click();
        return boxes.texts().value(0);
    }
};

// Adds up the number of values in every row, which gives the loop a result that is used
// afterwards. Opening the file happens in here too and so counts in the time main takes.
void scanAll(const QString &path, const std::string &password, const char *table)
{
    auto db = openJet(path, password);
    size_t n = 0;
    for (auto c = db->table(table).scan(); c->next();)
        n += c->values().size();
    if (n == 0)
        std::fprintf(stderr, "empty scan\n");
}

// The least any synchronisation through the engine does: each source row looked up by member
// number and the new ones inserted, all in one engine transaction, no SQL, no Qt.
void engineFloorSync(const QString &source, const QString &target)
{
    auto from = openJet(source, kSourcePassword);
    auto to = openJet(target, test::defaultDatabasePassword());
    jet::Table &members = to->table("Teltb");
    to->begin();
    // Rows whose number is already there are left as they are. At the default size that means
    // 100,000 lookups and 50,000 inserts, the new members without a category.
    for (auto c = from->table("ctMember").scan(); c->next();) {
        const auto &v = c->values();
        if (members.lookup(0, v[0]).empty())
            members.insert({v[0], v[1], v[2], jet::Value::null()});
    }
    to->commit();
}


} // namespace

// Prepares one template database and one source file, then gives each Run a private copy, so that
// no run sees rows imported or moved by an earlier one. Access source, PostgreSQL source and
// category move follow in that order.
int main(int argc, char **argv)
{
    // Qt reads this variable while the application object is being built, so it has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    // atoi gives 0 for text that is not a number, which max raises to 100 rows. The part is the
    // second argument, so naming one takes a row count before it.
    const int rows = argc > 1 ? std::max(100, atoi(argv[1])) : 100000;
    const int moved = rows / 10;
    const QString part = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    // The prepared files: members 0..rows-1, source rows rows/2..rows/2+rows-1.
    test::TestFolder prep;
    test::DatabaseContent content;
    content.users = {{"admin", "x"}};
    content.categories = {"东区", "西区", "南区"};
    test::makeDatabase(prep.path(), content);
    const QString templatePath = prep.path() + QStringLiteral("members.mdb");
    QFile::rename(DatabasePath(), templatePath);
    addMembers(templatePath, rows, 2 * moved);
    const QString source = prep.path() + QStringLiteral("source.mdb");
    makeSource(source, rows / 2, rows);

    std::vector<double> accessRuns, scanRuns, floorRuns;
    QString message;
    for (int r = 0; r < 3 && part != QLatin1String("classify"); ++r) {
        Run run(templatePath);
        // The clock covers building, showing and filling the wizard and the three clicks. Copying
        // the template and opening the database were done by Run beforehand.
        accessRuns.push_back(seconds([&] {
            message = run.sync([&](Tfrmtongbushuju &w) {
                w.edtFile->setText(source);
                w.edtAsPwd->setText(QString::fromLatin1(kSourcePassword));
            });
        }));
        scanRuns.push_back(seconds([&] {
            scanAll(source, kSourcePassword, "ctMember");
            scanAll(DatabasePath(), test::defaultDatabasePassword(), "Teltb");
        }));
        Run fresh(templatePath);
        // Deletes the queries along with their parent, so the program's layer has let go before
        // the engine writes to the copy. Their pointers dangle from here on: sync() must not be
        // called on this Run.
        fresh.data.reset();
        floorRuns.push_back(seconds([&] { engineFloorSync(source, DatabasePath()); }));
    }
    // The same test as in the loop above: without runs the vectors are empty, and median() would
    // index into nothing.
    if (part != QLatin1String("classify")) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        const double access = median(accessRuns);
        figure("sync_access_100k_s", access, "s");
        figure("engine_scan_both_s", median(scanRuns), "s");
        ratio("sync_access_vs_engine_scan", access / median(scanRuns), 3);
        // What the engine alone needs for the same work, against the same scan.
        figure("engine_floor_sync_100k_s", median(floorRuns), "s");
        ratio("engine_floor_vs_engine_scan", median(floorRuns) / median(scanRuns), 3);
    }

    std::unique_ptr<dbtest::PgCluster> pgServer;
    if (part != QLatin1String("classify") && part != QLatin1String("access"))
        pgServer = std::make_unique<dbtest::PgCluster>();
    // The empty branch is for a part that wants no server; one that was wanted but is not usable
    // gets a message instead. pg stays in scope through the final else.
    if (!pgServer) {
    } else if (const dbtest::PgCluster &pg = *pgServer; !pg.ok()) {
        std::fprintf(stderr, "no PostgreSQL server (%s): ODBC figures left out\n", qPrintable(pg.whyNot()));
    } else {
        fillPostgres(pg, rows / 2, rows);
        db::Connection::setSqlServerOdbcDriver(dbtest::PgCluster::driverPath());
        std::vector<double> pgRuns, accessAgain;
        // Each round pairs a PostgreSQL sync with a new Access one, so the ratio compares
        // neighbours in time rather than the earlier runs. The inner block ends the first Run
        // before the second is built.
        for (int r = 0; r < 3; ++r) {
            {
                Run run(templatePath);
                pgRuns.push_back(seconds([&] {
                    message = run.sync([&](Tfrmtongbushuju &w) {
                        w.RadioButton2->click();
                        // SQL Server's address form puts a comma, not a colon, before the port.
                        w.edtIp->setText(QStringLiteral("127.0.0.1,%1").arg(pg.port()));
                        w.edtUser->setText(dbtest::PgCluster::user());
                        w.edtSqlPwd->setText(dbtest::PgCluster::password());
                        w.edtdbase->setText(QStringLiteral("postgres"));
                        w.edtTable->setText(QStringLiteral("ctmember"));
                        w.edtNo->setText(QStringLiteral("ctmemberno"));
                        w.edtName->setText(QStringLiteral("ctname"));
                        w.edtTel->setText(QStringLiteral("cttel"));
                    });
                }));
            }
            Run run(templatePath);
            accessAgain.push_back(seconds([&] {
                run.sync([&](Tfrmtongbushuju &w) {
                    w.edtFile->setText(source);
                    w.edtAsPwd->setText(QString::fromLatin1(kSourcePassword));
                });
            }));
        }
        std::fprintf(stderr, "%s\n", qPrintable(message));
        figure("sync_postgres_odbc_100k_s", median(pgRuns), "s");
        ratio("sync_postgres_vs_access", median(pgRuns) / median(accessAgain), 2);
    }

    if (part == QLatin1String("sync") || part == QLatin1String("access"))
        return 0;
    std::vector<double> moveRuns, engineRuns;
    for (int r = 0; r < 3; ++r) {
        {
            Run run(templatePath);
            TfrmGuilei w(run.data->MainConn);
            w.show();
            const int i = w.DBLookupComboBox1->findText(QStringLiteral("西区"));
            w.DBLookupComboBox1->setCurrentIndex(i);
            // setCurrentIndex does not emit activated, which Qt keeps for choices made by the
            // user, so the signal is raised by hand.
            emit w.DBLookupComboBox1->activated(i);
            // The selection below spans rows 0 to moved - 1, up to 9,999 at the default size, so
            // those rows have to be fetched first.
            w.aqyLeft->fetchAll();
            w.DBGridEh1->selectionModel()->select(
                QItemSelection(w.DBGridEh1->model()->index(0, 0), w.DBGridEh1->model()->index(moved - 1, 0)),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            moveRuns.push_back(seconds([&] { w.Button3->click(); }));
            if (w.aqyRight->recordCount() < moved)
                std::fprintf(stderr, "the move left members behind\n");
        }
        Run run(templatePath);
        run.data.reset();
        auto db = openJet(DatabasePath(), test::defaultDatabasePassword());
        jet::Table &t = db->table("Teltb");
        // Row ids and values are collected before the clock starts, which leaves the updates and
        // GroupedSync as the timed part.
        std::vector<std::pair<jet::RowId, std::vector<jet::Value>>> targets;
        for (auto c = t.scan(); c->next() && int(targets.size()) < moved;)
            if (c->values()[3].isNull())
                targets.emplace_back(c->rowId(), c->values());
        engineRuns.push_back(seconds([&] {
            jet::GroupedSync sync(*db);
            for (auto &[id, values] : targets) {
                values[3] = jet::Value::integer(2);
                t.update(id, values);
            }
            sync.finish();
        }));
    }
    figure("classify_10k_s", median(moveRuns), "s");
    figure("engine_grouped_update_10k_s", median(engineRuns), "s");
    ratio("classify_vs_engine_update", median(moveRuns) / median(engineRuns), 1.5);
    return 0;
}
