#pragma once
// The program's way of waiting while another program holds the database file (see
// db::LockWaiter): a wait cursor at once, after a second the notice that the database is
// in use by another program, the windows drawn meanwhile (no input reaches them, so
// nothing the operator does starts halfway), and after the engine's lock time-out the
// failure, reported as a database in use.
#include "lockwait.h"

#include <chrono>

namespace lumora::ui {

class DatabaseWait : public db::LockWaiter {
public:
    void begin() override;
    bool wait(qint64 elapsedMs) override;
    void done() override;

    // Installs the program's waiter (the application object does, at start-up).
    static void install();
    // How long to wait before giving up (the engine's 20 s unless a test says otherwise).
    static void setLimit(std::chrono::milliseconds limit);

private:
    int depth_ = 0;     // waits under way (one may begin inside another's events)
    int noticeOf_ = 0;  // the depth of the wait that put the notice up; 0: none is shown
};

// The notice shown while the program waits for the database.
QString DatabaseInUseNotice();

}  // namespace lumora::ui
