#pragma once
// Tdm: the data module. It owns the one connection to the local database, MainConn, used
// by every window. Created once at start-up; the instance is reachable as `dm`.
#include <QObject>

namespace db { class Connection; }

namespace lumora {

class Tdm : public QObject {
    Q_OBJECT
public:
    explicit Tdm(QObject *parent = nullptr);
    ~Tdm() override;

    // Not connected at creation; no login prompt. The engine opens the file shared, so the
    // modem-side service can use it at the same time.
    db::Connection *MainConn;
};

// The data module of this run; nullptr before it is created.
extern Tdm *dm;

} // namespace lumora
