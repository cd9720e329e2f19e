// The service's own work per message (claim, encode, the durable marks) against
// libgammu's sends alone, for the same messages: over 1,000 queued rows through
// libgammu's dummy phone, and over --sim-rows rows through the simulated modem
// on a pseudo-terminal, which answers at once (libgammu's AT driver itself
// pauses 0.7 s per message there). Both sides include opening the modem;
// medians of --runs runs. Preloading tests/modem/quickpauses (LD_PRELOAD=
// build/tests/modem/quickpauses.so) takes libgammu's fixed pauses out of both
// sides, so that the simulated modem's figures show the service's own work.
//   bench_modem [--rows N] [--sim-rows N] [--runs N]
#include "../support/benchstats.h"

#include "encode.h"
#include "lumora_config.h"
#include "modemservice.h"
#include "phone.h"
#include "publicunit.h"
#include "servicelog.h"
#include "shippeddb.h"
#include "smsqueue.h"

#include "connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <string>

using namespace lumora;

namespace {

QString kText() {
  return QString::fromUtf8(
      "您好，您预约的体检安排在明天上午九点，请带好身份证。");
}

QStringList numbers(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i)
    out << QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
  return out;
}

struct Target {
  QString device, connection, model;
};

// A fresh installation folder with `rows` rows queued by the desktop's queue
// code.
std::unique_ptr<QTemporaryDir> folderWithRows(int rows) {
  auto dir = std::make_unique<QTemporaryDir>();
  QDir(dir->path()).mkpath("DATA");
  QDir(dir->path()).mkpath("phone");
  const QString db = dir->filePath("DATA/db.mdb");
  makeShippedDatabase(db.toStdString(), LUMORA_DB_PASSWORD_DEFAULT, "x");
  db::Connection c;
  c.setConnectionString(
      JetConnectionString(db, QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT)));
  c.open();
  QueueMessages(c, kText(), numbers(rows), QStringLiteral("not"));
  return dir;
}

double serviceRun(const Target &target, int rows) {
  auto dir = folderWithRows(rows);
  modem::ModemSettings s;
  s.device = target.device.isEmpty() ? dir->filePath("phone") : target.device;
  s.connection = target.connection;
  s.model = target.model;
  s.once = true;
  s.name = QStringLiteral("bench");
  s.databasePath = dir->filePath("DATA/db.mdb");
  s.databasePassword = QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT);
  modem::ServiceLog log(dir->filePath("modem.log"));
  std::atomic<bool> stop{false};
  modem::ModemService service(s, log, stop);
  int code = 0;
  const double t = bench::seconds([&] { code = service.run(); });
  if (code != 0)
    qFatal("the service ended with %d", code);
  return t;
}

double gammuRun(const Target &target, int rows) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("phone");
  const QStringList to = numbers(rows);
  const auto parts = modem::EncodeText(kText(), 1);
  modem::GammuPhone phone(modem::PhoneConfig{
      target.device.isEmpty() ? dir.filePath("phone") : target.device,
      target.connection, target.model, QString(), 30});
  return bench::seconds([&] {
    QString why;
    if (!phone.open(why))
      qFatal("%s", qPrintable(why));
    for (const QString &number : to)
      if (phone.send(parts->SMS[0], number).outcome !=
          modem::SendOutcome::Accepted)
        qFatal("a send was not accepted");
    phone.close();
  });
}

void measure(const char *name, const Target &target, int rows, int runs) {
  std::vector<double> service, gammu;
  for (int i = 0; i < runs; ++i) {
    service.push_back(serviceRun(target, rows));
    gammu.push_back(gammuRun(target, rows));
  }
  const double s = bench::median(service), g = bench::median(gammu);
  bench::figure((std::string(name) + "_service_rate").c_str(), rows / s,
                "messages/s", 1);
  bench::figure((std::string(name) + "_gammu_sends_rate").c_str(), rows / g,
                "messages/s", 1);
  bench::figure((std::string(name) + "_service_per_message").c_str(),
                1000 * (s - g) / rows, "ms beyond the sends", 3);
  bench::ratio((std::string(name) + "_service_vs_gammu_sends").c_str(), s / g,
               1.2);
}

int option(const QStringList &args, const QString &name, int fallback) {
  const int i = args.indexOf(name);
  return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int rows = option(args, "--rows", 1000),
            simRows = option(args, "--sim-rows", 1000);
  const int runs = option(args, "--runs", 3);
  measure("modem_dummy", Target{QString(), "none", "dummy"}, rows, runs);
  if (simRows > 0) {
    QTemporaryDir dir;
    QProcess sim;
    const QString link = dir.filePath("modem");
    sim.start(QStringLiteral(LUMORA_MODEMSIM),
              {"--link", link, "--record", dir.filePath("received.txt")});
    if (!sim.waitForReadyRead(10000))
      qFatal("the simulated modem did not start");
    measure("modem_simulated", Target{link, "at115200", QString()}, simRows,
            runs);
    sim.terminate();
    sim.waitForFinished();
  }
  return 0;
}
