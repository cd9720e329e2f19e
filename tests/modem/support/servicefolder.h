#pragma once
// A folder laid out as an installation of the service: Option.ini, DATA/db.mdb shaped like
// the shipped database, and a folder for libgammu's dummy phone. Rows are queued by the
// desktop program's own queue code.
#include "modemsettings.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace db {
class Connection;
}

namespace lumora::modemtest {

struct Row {
    qint64 id = 0;
    QString tel, state;
};

struct AcceptedPart {
    qint64 id = 0;
    QString tel;
    int part = 0, parts = 0;
};

class ServiceFolder {
public:
    // On the runs with the main database on a server (serverdb.h) the file is copied there,
    // Option.ini [DB] points at it and the folder is the program's folder while this lives.
    ServiceFolder();
    ~ServiceFolder();
    QString path() const;  // with trailing separator
    QString file(const QString &name) const
    {
        return path() + name;
    }
    QString databasePath() const
    {
        return file(QStringLiteral("DATA/db.mdb"));
    }

    // Settings for an in-process run against the dummy phone, once.
    modem::ModemSettings dummySettings() const;
    // Option.ini := `text` (and the server's [DB] on a server run).
    void writeIni(const QString &text) const;

    std::unique_ptr<db::Connection> connect() const;
    // One SmsTable row per entry of `tels`, through the desktop's queue code. Returns the ids.
    std::vector<qint64> queue(const QString &text, const QStringList &tels) const;
    std::vector<Row> rows() const;
    QString state(qint64 id) const;
    std::vector<AcceptedPart> acceptedParts() const;
    // OptionTable row 2: -1 when missing, else 0/1.
    int modemFlag() const;
    void execute(const QString &sql) const;

private:
    QTemporaryDir dir_;
    QByteArray serverIni_;  // [DB] naming the server, kept by writeIni
};

// Runs the service in this process with `settings`; returns its exit code and the log.
int RunService(const modem::ModemSettings &settings, QString *log = nullptr);

}  // namespace lumora::modemtest
