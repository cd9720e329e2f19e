// The mass send of 10,000 numbers, each figure the median of three or five runs, both sides of a
// ratio measured in the same run:
//  - on the queue channel, against the engine's own grouped-sync insert of the same rows;
//  - on the gateway channel against the simulator on loopback (two requests in all),
//    against one bare HTTP round trip of the same request size.
// Usage: bench_sms [folder]   (default /tmp; use the disk the program runs from)
#include "connection.h"
#include "dmunit.h"
#include "duanxinwarning.h"
#include "gatewaysim.h"
#include "jet.h"
#include "masssend.h"
#include "publicunit.h"
#include "sendhistory.h"
#include "shippeddb.h"
#include "smsqueue.h"
#include "ui/application.h"
#include "ui/recordingdialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>
#include "../support/benchstats.h"

using namespace lumora;

using bench::median;
using bench::seconds;

namespace {

const int kNumbers = 10000;
const QString kText = QStringLiteral("尊敬的会员，本周六全场八折，欢迎光临。");

double median3(const std::function<double()> &run)
{
    return median({run(), run(), run()});
}

QStringList numbers()
{
    QStringList tels;
    for (int i = 0; i < kNumbers; ++i)
        tels << QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
    return tels;
}

void setSms(const QString &key, const QString &value)
{
    WriteIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), key, value);
}

// A program folder with a fresh shipped database, connected as at start-up.
class Program {
public:
    explicit Program(const QString &base) : dir_(base + QStringLiteral("/bench_sms_XXXXXX"))
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
        SetAppFolder(dir_.path() + QLatin1Char('/'));
        QDir().mkpath(dir_.path() + QStringLiteral("/DATA"));
        makeShippedDatabase(DatabasePath().toStdString(), DatabasePassword().toStdString(), "x");
        data_ = std::make_unique<Tdm>();
        data_->MainConn->setConnectionString(JetConnectionString(DatabasePath(), DatabasePassword()));
        data_->MainConn->open();
    }
    ~Program()
    {
        data_.reset();
        SetAppFolder(QString());
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Tdm> data_;
};

// The operator confirms in the dialog and in the question box.
void massSend(const QStringList &tels)
{
    ui::RecordingDialogs boxes;
    boxes.scripts.push_back([](QDialog &d) { dynamic_cast<TfrmduanxinWarning &>(d).SpeedButton1->click(); });
    boxes.answers.push_back(true);
    MassSend(tels, kText, true, nullptr);
    const QStringList shown = boxes.texts();
    if (shown.isEmpty() || !shown.last().startsWith(QStringLiteral("成功")))
        throw std::runtime_error("the mass send did not succeed: " + shown.join('|').toStdString());
}

double queueSend(const QString &base, const QStringList &tels)
{
    Program program(base);
    setSms(QStringLiteral("Sendsms"), QStringLiteral("2"));
    return seconds([&] { massSend(tels); });
}

// The rows alone, without the dialogs and the saved message.
double queueRows(const QString &base, const QStringList &tels)
{
    Program program(base);
    return seconds([&] { QueueMessages(*dm->MainConn, kText, tels, QString::fromLatin1(kMassSendShopNo)); });
}

double engineInsert(const QString &base)
{
    QTemporaryDir dir(base + QStringLiteral("/bench_sms_XXXXXX"));
    const std::string path = (dir.path() + QStringLiteral("/db.mdb")).toStdString();
    makeShippedDatabase(path, "", "x");
    auto db = jet::Database::open(path);
    jet::Table &q = db->table("SmsTable");
    const std::string text = kText.toStdString();
    return seconds([&] {
        jet::GroupedSync group(*db);
        for (int i = 0; i < kNumbers; ++i) {
            char tel[16];
            std::snprintf(tel, sizeof tel, "139%08d", i);
            q.insert({jet::Value::null(), jet::Value::text(text), jet::Value::text(tel), jet::Value::text("未发送"),
                      jet::Value::dateTime(46000.5 + i / 86400.0), jet::Value::text("MainForm.Workername"),
                      jet::Value::text("not")});
        }
        group.finish();
    });
}

// The bare round trip: the send's own request bytes, posted once on a fresh connection.
double bareRoundTrip(const QString &url, const QByteArray &body)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=\"utf-8\""));
    request.setRawHeader("SOAPAction", "\"GYsmsSDK/Of_SendSms\"");
    return seconds([&] {
        QNetworkReply *reply = network.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error("bare round trip failed");
        reply->deleteLater();
    });
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    try {
        const QStringList tels = numbers();

        // The two sides alternate, so that a change in the machine's load falls on both.
        std::vector<double> queueRuns, rowRuns, engineRuns;
        for (int r = 0; r < 5; ++r) {
            queueRuns.push_back(queueSend(base, tels));
            rowRuns.push_back(queueRows(base, tels));
            engineRuns.push_back(engineInsert(base));
        }
        const double queue = median(queueRuns);
        const double engine = median(engineRuns);
        std::printf("queue_mass_send_10000: %.3f s\n", queue);
        std::printf("queue_rows_only_10000: %.3f s\n", median(rowRuns));
        std::printf("engine_grouped_insert_10000: %.3f s\n", engine);
        std::printf("queue_vs_engine: ratio %.2f (goal 1.5)\n", queue / engine);

        Program program(base);
        sim::GatewaySimulator gateway;
        if (!gateway.listen())
            throw std::runtime_error("the simulator cannot listen on loopback");
        gateway.accounts.insert(QStringLiteral("demo"), {QStringLiteral("pw"), qint64(1) << 30});
        setSms(QStringLiteral("GatewayUrl"), gateway.url());
        setSms(QStringLiteral("Sendsms"), QStringLiteral("1"));
        setSms(QStringLiteral("User"), QStringLiteral("demo"));
        setSms(QStringLiteral("Pwd"), QStringLiteral("pw"));
        int requests = 0;
        QByteArray sendBody;
        const double send = median3([&] {
            gateway.requests.clear();
            const double t = seconds([&] { massSend(tels); });
            requests = int(gateway.requests.size());
            const QByteArray &r = gateway.requests.last();
            sendBody = r.mid(r.indexOf("\r\n\r\n") + 4);
            return t;
        });
        // The delivery alone (login, then one send with every number), without the dialogs.
        const double delivery = median3([&] {
            return seconds([&] {
                if (!SendThroughGateway(tels.join(QLatin1Char(',')), kText).sent())
                    throw std::runtime_error("the gateway send failed");
            });
        });
        const double bare = median3([&] { return bareRoundTrip(gateway.url(), sendBody); });
        std::printf("gateway_requests_10000: %d requests\n", requests);
        std::printf("gateway_mass_send_10000: %.4f s\n", send);
        std::printf("gateway_delivery_10000: %.4f s\n", delivery);
        std::printf("bare_round_trip_%lld_bytes: %.4f s\n", static_cast<long long>(sendBody.size()), bare);
        std::printf("gateway_delivery_vs_round_trip: ratio %.2f (goal 2)\n", delivery / bare);

        // The send history: a mass send of 100,000 numbers through the gateway (its record
        // included), against writing that record alone, in this run.
        QStringList many;
        for (int i = 0; i < 100000; ++i)
            many << QStringLiteral("13%1").arg(i, 9, 10, QLatin1Char('0'));
        const double bigSend = median3([&] { return seconds([&] { massSend(many); }); });
        SendRecord record = NewSendRecord(*dm->MainConn, QStringLiteral("管理员"), QStringLiteral("群发"), kText, many);
        NoteGatewayOutcome(GatewayOutcome{true, true, 100000, {}, false}, record);
        const double recordAlone = median3([&] { return seconds([&] { RecordSend(*dm->MainConn, record); }); });
        std::printf("gateway_mass_send_100000_recorded: %.4f s\n", bigSend);
        std::printf("send_record_100000_alone: %.4f s\n", recordAlone);
        std::printf("send_record_vs_gateway_send_without_it: ratio %.3f (goal 0.1)\n", recordAlone / (bigSend - recordAlone));
        // The floor of the record: the engine alone writing the same row (its 1.2 MB of
        // numbers in one memo) durably, on a file of its own.
        const double engineRecord = median3([&] {
            QTemporaryDir dir(base + QStringLiteral("/bench_sms_XXXXXX"));
            const std::string path = (dir.path() + QStringLiteral("/db.mdb")).toStdString();
            makeShippedDatabase(path, "", "x");
            {
                db::Connection c;
                c.setConnectionString(JetConnectionString(QString::fromStdString(path), QString()));
                c.open();
                EnsureSendLogTable(c);
            }
            auto db = jet::Database::open(path);
            jet::Table &log = db->table("SendLog");
            std::vector<jet::Value> row(log.def().columns.size(), jet::Value::null());
            row[size_t(log.def().columnIndex("Tels"))] = jet::Value::text(many.join(QLatin1Char(',')).toStdString());
            row[size_t(log.def().columnIndex("SmsText"))] = jet::Value::text(kText.toStdString());
            return seconds([&] { log.insert(row); });
        });
        std::printf("engine_insert_of_the_record: %.4f s\n", engineRecord);
        std::printf("send_record_vs_engine_insert: ratio %.2f (goal 1.2)\n", recordAlone / engineRecord);
        setSms(QStringLiteral("Sendsms"), QStringLiteral("2"));
        const double bigQueue = median3([&] { return seconds([&] { massSend(many); }); });
        std::printf("queue_mass_send_100000_recorded: %.4f s\n", bigQueue);
        std::printf("send_record_vs_queue_send_without_it: ratio %.3f (goal 0.1)\n", recordAlone / (bigQueue - recordAlone));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sms benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
