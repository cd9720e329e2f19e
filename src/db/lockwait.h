// Waiting for the Access file while another program (the modem-side service, another copy
// of this program) holds it. Without a waiter the engine waits inside the statement, up to
// its lock time-out (20 s), and the program's window freezes meanwhile. With one installed,
// a statement or read that would wait asks the waiter instead: begin(), then wait(elapsed)
// again and again (each call lets the program go on drawing for a moment) until the file is
// free, then the statement runs; when wait() returns false the statement fails with
// ErrorKind::Locked. done() follows every begin(), either way. A wait may begin inside
// another's wait() (a timer's statement), and ends before it.
//
// The file is asked once without waiting before each statement and read (nothing is asked
// while this program holds the file itself); another program that takes the file in the
// moment between that question and the statement still makes the engine wait.
#pragma once

#include <QtGlobal>

struct sqlite3;

namespace db {

class LockWaiter {
public:
    virtual ~LockWaiter() = default;
    virtual void begin() = 0;
    // Some 50 ms of the program's own events (or a pause); false gives up.
    virtual bool wait(qint64 elapsedMs) = 0;
    virtual void done() = 0;
};

// Installs `waiter` (not owned); nullptr leaves waiting to the engine.
void setLockWaiter(LockWaiter* waiter);

namespace detail {
// Before a statement (or read) on `db` that needs the file: waits through the installed
// waiter while another program holds it. Throws Error(ErrorKind::Locked) when it gives up.
void waitForFile(sqlite3* db, bool write);
}  // namespace detail

}  // namespace db
