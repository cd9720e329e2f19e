/*
 * Brings up a disposable PostgreSQL server with the system's own initdb and pg_ctl, and builds the
 * ODBC text that reaches it. Construction does the whole setup in order: find the programs and the
 * driver, prepare the scratch folder, create the cluster, start it, then launch a watcher process.
 * Server commands go through run(), which leaves the reason for a failure in whyNot_; ok_ turns
 * true only after a successful start and gates stopping and restarting.
 */
#include "pgcluster.h"

#include <odbc.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

namespace dbtest {

namespace {

// Only the file name part of a pattern may hold wildcards. Within one folder the reversed name
// order makes the last name win; between patterns the earlier one wins.
QString findFirst(const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        const QFileInfo info(pattern);
        const QStringList hits = info.dir().entryList({info.fileName()}, QDir::Files, QDir::Name | QDir::Reversed);
        if (!hits.isEmpty())
            return info.dir().filePath(hits.first());
    }
    return QString();
}

// PostgreSQL's own programs, newest version first.
QString pgBin()
{
    const QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Compares as numbers, since as text "9" would sort above "16". A name such as "9.6" converts
    // to 0 and so comes last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/initdb")) && QFileInfo::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

// Listening on port 0 makes the system pick a port. The socket closes on return, so the port is
// free but not reserved. Returns 0 when listening fails.
int freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

}  // namespace

int closedPort()
{
    return freePort();
}

QString PgCluster::driverPath()
{
    return findFirst({QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"),
                      QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so"),
                      QStringLiteral("/usr/lib/odbc/psqlodbcw.so")});
}

// As root the program runs through runuser, whose "--" keeps the program's own options from being
// read as runuser's. A program that cannot start, crashes, exceeds 60 seconds or exits nonzero
// counts as failed.
bool PgCluster::run(const QString& program, const QStringList& args, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (root_)
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                            bin_ + QLatin1Char('/') + program}
                    + args);
    else
        p.start(bin_ + QLatin1Char('/') + program, args);
    const bool done = p.waitForFinished(60000);
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        whyNot_ = program + QStringLiteral(" failed: ") + out.trimmed();
        return false;
    }
    return true;
}

PgCluster::PgCluster()
{
    bin_ = pgBin();
    if (bin_.isEmpty()) {
        whyNot_ = QStringLiteral("PostgreSQL is not installed");
        return;
    }
    if (driverPath().isEmpty()) {
        whyNot_ = QStringLiteral("the PostgreSQL ODBC driver is not installed");
        return;
    }
    // Must be set before the first run(), which chooses the account by it.
    root_ = geteuid() == 0;
    const QString base = dir_.path();
    if (root_ && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), base}) != 0) {
        whyNot_ = QStringLiteral("the folder could not be given to the postgres user");
        return;
    }
    const QString pwfile = base + QStringLiteral("/pw");
    {
        // The inner scope closes the file, so the password is on disk before initdb reads it.
        QFile f(pwfile);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(password().toUtf8() + "\n");
    }
    if (root_)
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), pwfile});
    const QString data = base + QStringLiteral("/data");
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), user(), QStringLiteral("-A"),
              QStringLiteral("scram-sha-256"), QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")}))
        return;
    // Another process may take the port between freePort() and the server's start, so each attempt
    // picks a new one.
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
        port_ = freePort();
        // The Unix socket goes into the scratch folder too, and fsync is off because the data need
        // not survive a crash.
        const QString options =
            QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(port_).arg(base);
        ok_ = run(QStringLiteral("pg_ctl"),
                  {QStringLiteral("-D"), data, QStringLiteral("-o"), options, QStringLiteral("-w"),
                   QStringLiteral("-l"), base + QStringLiteral("/server.log"), QStringLiteral("start")});
    }
    if (ok_)
        watch(data);
}

// A program killed before its end (a test time-out) would leave the server running: a
// watcher outside it stops the server and removes its folder once the program is gone.
void PgCluster::watch(const QString& data)
{
    const QString stop = QStringLiteral("%1'%2/pg_ctl' -D '%3' -m immediate -w stop")
                             .arg(root_ ? QStringLiteral("runuser -u postgres -- ") : QString(), bin_, data);
    // Polls the process id once a second. After a normal end the stop command finds no server and
    // fails silently; the ';' lets the removal run regardless.
    const QString script =
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; %2 >/dev/null 2>&1; rm -rf '%3'")
            .arg(QCoreApplication::applicationPid())
            .arg(stop, dir_.path());
    QProcess::startDetached(QStringLiteral("sh"), {QStringLiteral("-c"), script});
}

PgCluster::~PgCluster()
{
    // Runs before dir_ is destroyed, so the server is down when its folder is removed.
    if (ok_)
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dir_.path() + QStringLiteral("/data"), QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool PgCluster::restart()
{
    // pg_ctl restart reuses the options of the previous start, which keeps the port and socket
    // folder without passing them again.
    return ok_
        && run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), dir_.path() + QStringLiteral("/data"), QStringLiteral("-m"), QStringLiteral("fast"),
                QStringLiteral("-w"), QStringLiteral("-l"), dir_.path() + QStringLiteral("/server.log"),
                QStringLiteral("restart")});
}

QString PgCluster::odbcText() const
{
    // The password contains ';', which would end the PWD value early if it were not quoted.
    return QStringLiteral("Driver=%1;Server=127.0.0.1;Port=%2;Database=postgres;UID=%3;PWD=%4")
        .arg(driverPath())
        .arg(port_)
        .arg(user(), db::detail::odbcValue(password()));
}

}  // namespace dbtest
