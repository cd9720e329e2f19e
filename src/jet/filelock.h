// Sharing one database file between processes of ours: flock() locks (they belong to the
// open file description, and cost about half of an fcntl lock, which every statement pays)
// on the sidecar "<db>-lock" (a shared lock while a statement reads, an exclusive one while
// a statement writes) and a change counter in that file, bumped by every write statement,
// so a process can tell cheaply whether its cached pages are still good.
//
// flock keeps no queue, so readers taking the shared lock back to back would keep a writer
// out for good. A second flock, on "<db>-lock-pending", is the queue's head (as SQLite's
// PENDING lock): a writer takes it exclusively before it waits for the exclusive lock, and a
// reader passes through it (takes it shared for a moment) before it takes the shared lock,
// so once a writer waits, new readers wait behind it while those inside finish. Both locks
// die with their process, so a crashed writer never leaves the queue closed. A word in the
// lock file says a writer holds the pending lock, so readers pay for the second lock only
// then; two more say when a waiting reader and a waiting writer last tried, so that a writer
// going back to the lock lets them in first and two writers take turns.
//
// Only writers create the lock files; a folder we cannot write to gets none, and locking is
// then off (nobody can journal a write there either, so the file cannot change under us
// through this engine). The database file itself is never locked or written for this:
// Access's own lock protocol lives there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace jet {

class FileLock {
public:
    enum class Mode { None, Shared, Exclusive };

    // Opens the lock files when they exist; never throws (locking is off while there are none).
    explicit FileLock(const std::string& dbPath,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Creates the lock files if they are missing (before a write; fails silently in a folder
    // we cannot write to).
    void create();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    static std::string pathFor(const std::string& dbPath) { return dbPath + "-lock"; }
    static std::string pendingPathFor(const std::string& dbPath) { return dbPath + "-lock-pending"; }
    bool active() const { return fd_ >= 0; }
    Mode mode() const { return mode_; }

    // Waits up to the timeout; throws Error(Io) naming the database when another process
    // keeps the lock. A Shared -> Exclusive change releases the shared lock first, and then
    // queues as any writer does (holding nothing, it cannot deadlock against one that waits).
    void lock(Mode m);
    void unlock() { lock(Mode::None); }
    // Tries once; false when another process holds a conflicting lock or a writer waits
    // ahead of a reader.
    bool tryLock(Mode m);

    // The change counter (0 when locking is off). Read under a lock.
    uint64_t counter() const;
    // Under the exclusive lock: counts one more change and returns the new value.
    uint64_t bump();

private:
    void openFile(bool create);
    void openPending(bool create);
    bool changeAtOnce(Mode m);
    bool attempt(Mode m);
    bool attemptShared();
    bool attemptExclusive();
    bool mustQueue();
    bool holdsElsewhere() const;
    bool downgrade();
    void release();
    void dropPending();
    void giveUp();
    void giveWay() const;
    void setMode(Mode m);

    uint64_t word(size_t i) const;
    void setWord(size_t i, uint64_t v) const;
    bool othersWait(size_t stampWord) const;
    void stampWait(size_t stampWord);
    void endWait();

    std::string dbPath_;
    int fd_ = -1;
    int pendingFd_ = -1;       // "<db>-lock-pending" (-1: none; readers then go straight in)
    uint64_t* map_ = nullptr;  // the lock file's words, mapped (host byte order)
    bool writable_ = false;
    Mode mode_ = Mode::None;
    bool pending_ = false;          // this object holds the pending lock
    bool counted_ = false;          // this object's lock is counted in processHolds_
    uint64_t stamp_ = 0;            // the last wait stamp this object wrote (0: none)
    size_t stampWord_ = 0;          // and where
    std::atomic<int>* processHolds_ = nullptr;  // this process's objects holding a lock of the file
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
