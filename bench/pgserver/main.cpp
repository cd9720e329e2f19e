// The main database on a private PostgreSQL server against the local file, in the same run:
//  - queueing 10,000 numbers (one insert per number, as the queue channel does), each side
//    the median of three runs;
//  - opening the member list ("select * from Teltb where :qy in(-1, AreaId)", all members)
//    over many members in a grid: the time until its first page is painted, and the memory
//    it holds then and once every row is read (the allocator's bytes in use).
// Usage: bench_pgserver [folder] [members]   (default /tmp, 1000000)
#include "pgcluster.h"

#include "pgsetup.h"

#include "connection.h"
#include "dialect.h"
#include "publicunit.h"
#include "shippeddb.h"
#include "smsqueue.h"
#include "ui/application.h"

#include "dbgrid.h"
#include "query.h"

#include <QApplication>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <jet.h>

#include <cstdio>
#include <functional>
#include "../support/benchmemory.h"
#include "../support/benchstats.h"

using namespace lumora;

namespace {

const int kNumbers = 10000;

QStringList numbers()
{
    QStringList tels;
    for (int i = 0; i < kNumbers; ++i)
        tels << QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
    return tels;
}

double queueing(db::Connection &c)
{
    const QStringList tels = numbers();
    return bench::median({bench::seconds([&] { QueueMessages(c, QStringLiteral("尊敬的会员，本周六全场八折。"), tels, "not"); }),
                          bench::seconds([&] { QueueMessages(c, QStringLiteral("尊敬的会员，本周六全场八折。"), tels, "not"); }),
                          bench::seconds([&] { QueueMessages(c, QStringLiteral("尊敬的会员，本周六全场八折。"), tels, "not"); })});
}

void addMembers(const QString &file, int count)
{
    jet::OpenOptions options;
    options.password = "pw";
    auto db = jet::Database::open(file.toStdString(), options);
    jet::Table &t = db->table("Teltb");
    db->begin();
    for (int i = 0; i < count; ++i)
        t.insert({jet::Value::text(QStringLiteral("M%1").arg(i, 7, 10, QLatin1Char('0')).toStdString()),
                  jet::Value::text(QStringLiteral("会员%1").arg(i).toStdString()),
                  jet::Value::text(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')).toStdString()),
                  jet::Value::integer(i % 10 + 1)});
    db->commit();
}

struct ListFigures {
    double first = 0;   // seconds until its first page is painted
    double opened = 0;  // megabytes held then (on the server: the driver's copy of every row)
    double full = 0;    // megabytes held once every row is read, as after scrolling to its end
};

ListFigures openMemberList(db::Connection &c)
{
    const double before = bench::heapMegabytes();
    auto *q = new db::Query(&c, QStringLiteral("select * from Teltb where :qy in(-1, AreaId)"));
    q->setParam(QStringLiteral("qy"), -1);
    db::DBGrid grid;
    grid.addColumn(QStringLiteral("mNo"), QStringLiteral("会员号"), 80);
    grid.addColumn(QStringLiteral("mName"), QStringLiteral("姓名"), 100);
    grid.addColumn(QStringLiteral("mTel"), QStringLiteral("电话"), 150);
    grid.setQuery(q);
    grid.resize(400, 360);
    QElapsedTimer timer;
    timer.start();
    q->open();
    grid.show();
    grid.repaint();
    QApplication::processEvents();
    ListFigures f;
    f.first = double(timer.nsecsElapsed()) / 1e9;
    f.opened = bench::heapMegabytes() - before;
    q->fetchAll();
    f.full = bench::heapMegabytes() - before;
    grid.setQuery(nullptr);
    delete q;
    return f;
}

ListFigures medianOfThree(db::Connection &c)
{
    const ListFigures a = openMemberList(c), b = openMemberList(c), d = openMemberList(c);
    return {bench::median({a.first, b.first, d.first}), bench::median({a.opened, b.opened, d.opened}),
            bench::median({a.full, b.full, d.full})};
}

} // namespace

int main(int argc, char **argv)
{
    ui::Application app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_pgserver_XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("db.mdb"));
    makeShippedDatabase(file.toStdString(), "pw", "x");
    db::Connection local;
    local.setConnectionString(JetConnectionString(file, QStringLiteral("pw")));
    local.open();

    dbtest::PgCluster pg;
    if (!pg.ok()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(pg.whyNot()));
        return 1;
    }
    db::Connection server;
    server.setConnectionString(db::postgresOdbcText(pg.server(QStringLiteral("postgres"))));
    server.open();
    pgsetup::copyInto(local, server, false);

    const double onFile = queueing(local), onServer = queueing(server);
    bench::figure("queue_10k_local_file_s", onFile, "s");
    bench::figure("queue_10k_postgresql_s", onServer, "s");
    bench::ratio("queue_10k_postgresql_vs_local_file", onServer / onFile, 3);

    const int members = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000000;
    local.close();
    addMembers(file, members);
    local.open();
    server.execute(QStringLiteral("insert into teltb (mno, mname, mtel, areaid) select 'M' || lpad(i::text, 7, '0'), "
                                  "'会员' || i, '139' || lpad(i::text, 8, '0'), i % 10 + 1 "
                                  "from generate_series(0, :n - 1) as i"),
                   {{QStringLiteral("n"), members}});
    const ListFigures fileList = medianOfThree(local), serverList = medianOfThree(server);
    bench::figure("member_list_first_page_painted_local_file_s", fileList.first, "s");
    bench::figure("member_list_first_page_painted_postgresql_s", serverList.first, "s");
    bench::figure("member_list_memory_opened_local_file_mb", fileList.opened, "MB", 1);
    bench::figure("member_list_memory_opened_postgresql_mb", serverList.opened, "MB", 1);
    bench::figure("member_list_memory_read_whole_local_file_mb", fileList.full, "MB", 1);
    bench::figure("member_list_memory_read_whole_postgresql_mb", serverList.full, "MB", 1);
    bench::ratio("member_list_memory_postgresql_vs_local_file", serverList.full / std::max(fileList.full, 0.1), 1.5);
    return 0;
}
