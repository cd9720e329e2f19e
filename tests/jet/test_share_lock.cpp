// The inter-process lock: shared and exclusive modes exclude each other across open files
// (two FileLock objects behave like two processes), the wait is bounded, the counter is
// shared, and a folder without write permission turns locking off instead of failing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "filelock.h"
#include "jet.h"
#include "test_durab_support.h"

namespace {

using Mode = jet::FileLock::Mode;

std::string tempDir() { return durab::tempDir("share_lock"); }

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
