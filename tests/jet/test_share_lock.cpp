// The inter-process lock: shared and exclusive modes exclude each other across open files
// (two FileLock objects behave like two processes), the wait is bounded, the counter is
// shared, and a folder without write permission turns locking off instead of failing. A
// writer that waits keeps new readers out (other processes', not those of a process that
// already holds the file), and one that dies leaves nobody out.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "filelock.h"
#include "jet.h"
#include "test_durab_support.h"

namespace {

using Mode = jet::FileLock::Mode;

std::string tempDir() { return durab::tempDir("share_lock"); }

// Another process that takes a lock of `db` (waiting as long as it must), says so, and keeps
// it until let go; or, with `keep` false, lets it go at once and ends.
class Holder {
public:
    Holder(const std::string& db, Mode m, bool keep = true) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ != 0) return;
        jet::FileLock l(db, std::chrono::seconds(20));
        l.lock(m);
        char c = 'y';
        if (::write(ready_[1], &c, 1) != 1) ::_exit(1);
        if (keep && ::read(release_[0], &c, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    ~Holder() { kill(); }
    // Whether it has taken the lock within the time.
    bool has(std::chrono::milliseconds within) {
        pollfd p{ready_[0], POLLIN, 0};
        return ::poll(&p, 1, int(within.count())) == 1;
    }
    void letGo() { end(false); }
    void kill() { end(true); }

private:
    void end(bool kill) {
        if (pid_ <= 0) return;
        if (kill) ::kill(pid_, SIGKILL);
        else (void)!::write(release_[1], "g", 1);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    int ready_[2], release_[2];
    pid_t pid_ = 0;
};

// Whether a new reader in a fresh process finds itself kept out (within 5 s).
bool newReaderWaits(const std::string& db) {
    pid_t pid = ::fork();
    if (pid == 0) {
        jet::FileLock probe(db);
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            if (!probe.tryLock(Mode::Shared)) ::_exit(0);
            probe.unlock();
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string lockedDb() {
    std::string db = tempDir() + "/t.mdb";
    jet::FileLock(db).create();
    return db;
}

TEST(ShareLock, ModesExcludeEachOtherAndTheCounterIsShared) {
    std::string db = tempDir() + "/t.mdb";
    jet::FileLock a(db), b(db, std::chrono::milliseconds(100));
    EXPECT_FALSE(a.active()) << "only a writer creates the lock file";
    a.create();
    ASSERT_TRUE(a.active());
    a.lock(Mode::Shared);
    EXPECT_TRUE(b.tryLock(Mode::Shared));
    EXPECT_FALSE(a.tryLock(Mode::Exclusive)) << "two readers: no writer";
    EXPECT_EQ(a.mode(), Mode::None) << "a failed upgrade leaves no lock behind";
    b.unlock();
    a.lock(Mode::Exclusive);
    EXPECT_FALSE(b.tryLock(Mode::Shared));
    try {
        b.lock(Mode::Exclusive);
        ADD_FAILURE() << "lock must time out";
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::Errc::Io);
        EXPECT_NE(std::string(e.what()).find(db), std::string::npos);
    }
    uint64_t before = b.counter();
    EXPECT_EQ(a.bump(), before + 1);
    a.lock(Mode::Shared);  // downgrade keeps readers in, writers out
    EXPECT_TRUE(b.tryLock(Mode::Shared));
    EXPECT_EQ(b.counter(), before + 1);
    b.unlock();
    a.unlock();
    {
        jet::LockScope w(b, Mode::Exclusive);
        jet::LockScope r(b, Mode::Shared);  // nested: stays exclusive
        EXPECT_EQ(b.mode(), Mode::Exclusive);
        EXPECT_FALSE(a.tryLock(Mode::Shared));
    }
    EXPECT_EQ(b.mode(), Mode::None);
    EXPECT_TRUE(a.tryLock(Mode::Exclusive));
}

// Readers back to back never leave a gap for a writer: once one waits, new readers wait
// behind it while the reader inside finishes; the writer then has the file.
TEST(ShareLock, AWaitingWriterKeepsNewReadersOut) {
    const std::string db = lockedDb();
    jet::FileLock probe(db, std::chrono::milliseconds(100));
    Holder reader(db, Mode::Shared);
    ASSERT_TRUE(reader.has(std::chrono::seconds(5)));
    Holder writer(db, Mode::Exclusive);
    EXPECT_TRUE(newReaderWaits(db)) << "a reader came in ahead of a waiting writer";
    EXPECT_FALSE(writer.has(std::chrono::milliseconds(50)));
    reader.letGo();
    EXPECT_TRUE(writer.has(std::chrono::seconds(5)));
    EXPECT_FALSE(probe.tryLock(Mode::Shared));
    writer.letGo();
    EXPECT_TRUE(probe.tryLock(Mode::Shared));
}

// The queue's head dies with its process: a writer killed while it waits keeps nobody out.
TEST(ShareLock, AKilledWaitingWriterKeepsNobodyOut) {
    const std::string db = lockedDb();
    Holder reader(db, Mode::Shared);
    ASSERT_TRUE(reader.has(std::chrono::seconds(5)));
    Holder writer(db, Mode::Exclusive);
    ASSERT_TRUE(newReaderWaits(db));
    writer.kill();
    jet::FileLock probe(db, std::chrono::milliseconds(100));
    EXPECT_NO_THROW(probe.lock(Mode::Shared));
    probe.unlock();
    reader.letGo();
    EXPECT_NO_THROW(probe.lock(Mode::Exclusive));
}

// A process that holds the shared lock is not queued behind a writer waiting for that very
// lock: a second open of the file reads at once, and an upgrade gives the shared lock up and
// waits its turn after the writer instead of deadlocking with it.
TEST(ShareLock, AProcessHoldingTheFileIsNotQueuedBehindItself) {
    const std::string db = lockedDb();
    jet::FileLock held(db, std::chrono::seconds(5)), second(db, std::chrono::milliseconds(100));
    held.lock(Mode::Shared);
    Holder writer(db, Mode::Exclusive, false);
    ASSERT_TRUE(newReaderWaits(db));
    EXPECT_TRUE(second.tryLock(Mode::Shared)) << "a second open waited for a writer that waits for the first";
    second.unlock();
    EXPECT_NO_THROW(held.lock(Mode::Exclusive));
    EXPECT_TRUE(writer.has(std::chrono::milliseconds(0))) << "the upgrade went ahead of the waiting writer";
}

TEST(ShareLock, ReadOnlyFolderTurnsLockingOff) {
    if (::geteuid() == 0) {
        // root ignores permissions; a read-only bind is not available everywhere
        std::string dir = tempDir();
        std::string db = dir + "/sub/t.mdb";  // folder that does not exist: no lock file
        jet::FileLock l(db);
        l.create();
        EXPECT_FALSE(l.active());
        EXPECT_NO_THROW(l.lock(Mode::Exclusive));
        EXPECT_EQ(l.counter(), 0u);
        return;
    }
    std::string dir = tempDir(), db = dir + "/t.mdb";
    ::chmod(dir.c_str(), 0555);
    jet::FileLock l(db);
    l.create();
    EXPECT_FALSE(l.active());
    EXPECT_NO_THROW(l.lock(Mode::Exclusive));
    ::chmod(dir.c_str(), 0755);
}

}  // namespace
