#pragma once
// A program folder for SMS tests: a database shaped like the shipped one, the data module
// connected to it, the scripted operator, and a gateway simulator on a free loopback port
// that Option.ini points the program at.
#include "dmunit.h"
#include "gatewaysim.h"
#include "testdatabase.h"
#include "ui/recordingdialogs.h"

#include <QDateTime>
#include <QString>

class QWidget;

#include <memory>
#include <vector>

namespace lumora::test {

struct QueueRow {
    QString text, tel, state, userNo, shopNo;
    QDateTime date;
    bool shopNoNull = false;  // no value at all, as opposed to an empty text
};

class SmsSession {
public:
    SmsSession();
    ~SmsSession();

    TestFolder folder;
    ui::RecordingDialogs boxes;
    sim::GatewaySimulator gateway;
    std::unique_ptr<Tdm> data;

    // Option.ini [SMS] key := value.
    void setSms(const QString &key, const QString &value) const;
    QString sms(const QString &key) const;
    // OptionTable row 2 (false in a fresh file); `present` false deletes the row.
    void setModem(bool detected, bool present = true) const;
    // The gateway channel with a verified account "demo"/"pw" (Pwd as an older installation
    // kept it, in Option.ini) and `balance`.
    void useGateway(qint64 balance = 1000);
    // The queue channel.
    void useQueue() const;
    // The database made again with SmsTel of `chars` characters, as older files have it.
    void remakeWithSmsTel(int chars);
    // SmsTable read through the engine, in storage order.
    std::vector<QueueRow> queue() const;
    // Requests the simulator received for `operation`.
    int requests(const QString &operation) const;
};

// The rows of `table` as mdb-export writes them (CSV with a header), or "" when
// mdb-export is not installed.
QString mdbExport(const QString &databaseFile, const QString &table);

// The show event the window system sends when the operator restores a minimised window.
void RestoreAfterMinimising(QWidget &window);

} // namespace lumora::test
