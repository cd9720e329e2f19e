// Sharing one database file between processes of ours: flock() locks (they belong to the
// open file description, and cost about half of an fcntl lock, which every statement pays)
// on the sidecar "<db>-lock" (a shared lock while a statement reads, an exclusive one while
// a statement writes) and a change counter in that file, bumped by every write statement,
// so a process can tell cheaply whether its cached pages are still good, and when a process
// waiting for the lock last tried, so that a writer lets it in between two statements. The
// database file itself is never locked or written for this: Access's own lock protocol lives
// there.
//
// Only writers create the lock file; a folder we cannot write to gets none, and locking is
// then off (nobody can journal a write there either, so the file cannot change under us
// through this engine).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace jet {

class FileLock {
public:
    enum class Mode { None, Shared, Exclusive };

    // Opens the lock file when it exists; never throws (locking is off while there is none).
    explicit FileLock(const std::string& dbPath,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Creates the lock file if it is missing (before a write; fails silently in a folder
    // we cannot write to).
    void create();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    static std::string pathFor(const std::string& dbPath) { return dbPath + "-lock"; }
    bool active() const { return fd_ >= 0; }
    Mode mode() const { return mode_; }

    // Waits up to the timeout; throws Error(Io) naming the database when another process
    // keeps the lock. A Shared -> Exclusive change releases the shared lock first.
    void lock(Mode m);
    void unlock() { lock(Mode::None); }
    // Tries once; false when another process holds a conflicting lock.
    bool tryLock(Mode m);

    // The change counter (0 when locking is off). Read under a lock.
    uint64_t counter() const;
    // Under the exclusive lock: counts one more change and returns the new value.
    uint64_t bump();

private:
    bool setLock(Mode m);
    void openFile(bool create);
    uint64_t* waitingStamp() const;
    bool someoneWaits() const;
    void stampWaiting(uint64_t at);

    std::string dbPath_;
    int fd_ = -1;
    uint64_t* map_ = nullptr;  // the counter, mapped (host byte order)
    bool writable_ = false;
    Mode mode_ = Mode::None;
    std::chrono::milliseconds timeout_;
};

// Holds a lock for a scope; nests (an inner shared scope under an exclusive one is a no-op).
class LockScope {
public:
    LockScope(FileLock& l, FileLock::Mode m);
    ~LockScope();
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    FileLock& lock_;
    FileLock::Mode previous_;
};

}  // namespace jet
