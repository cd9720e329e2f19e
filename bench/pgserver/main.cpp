// The main database on a private PostgreSQL server against the local file, in the same run:
// queueing 10,000 numbers (one insert per number, as the queue channel does), each side the
// median of three runs.
// Usage: bench_pgserver [folder]   (default /tmp; the disk of the local file)
#include "pgcluster.h"

#include "pgsetup.h"

#include "connection.h"
#include "dialect.h"
#include "publicunit.h"
#include "shippeddb.h"
#include "smsqueue.h"
#include "ui/application.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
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
    return 0;
}
