// Another program holding the database's lock: a statement that waits past its time-out
// fails as Locked (not as any other failure of locking), and a program can ask beforehand
// whether a statement would wait, without disturbing the locks this database holds itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "filelock.h"
#include "jet.h"
#include "test_durab_support.h"

namespace {

// The other program: a lock on the lock file through an open file of its own.
class OtherProgram {
public:
    OtherProgram(const std::string& db, int mode) : fd_(::open(jet::FileLock::pathFor(db).c_str(), O_RDWR)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, mode | LOCK_NB), 0);
    }
    ~OtherProgram() { ::close(fd_); }
    bool locks(int mode) const { return ::flock(fd_, mode | LOCK_NB) == 0; }

private:
    int fd_;
};

jet::Cause causeOf(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::Errc::Io) << e.what();
        return e.cause();
    }
    return jet::Cause::Other;
}

TEST(ShareBusy, AStatementKeptOutPastItsTimeOutFailsAsLocked) {
    const std::string file = durab::tempDir("share_busy") + "/db.mdb";
    jet::Database::create(file, "", {durab::queueTable()});
    jet::OpenOptions options;
    options.lockTimeout = std::chrono::milliseconds(100);
    auto db = jet::Database::open(file, options);
    jet::Table& t = db->table("SmsTable");
    t.insert(durab::queueRow(1, 1));  // makes the lock file
    auto write = [&] { t.insert(durab::queueRow(2, 2)); };
    auto read = [&] { jet::ReadScope hold(*db); };
    struct Case {
        const char* other;
        int mode;
        bool readWaits;
    };
    for (const Case& c : {Case{"a reader", LOCK_SH, false}, Case{"a writer", LOCK_EX, true}}) {
        SCOPED_TRACE(c.other);
        OtherProgram other(file, c.mode);
        EXPECT_TRUE(db->fileBusy(true));
        EXPECT_EQ(db->fileBusy(false), c.readWaits);
        EXPECT_EQ(causeOf(write), jet::Cause::Locked);
        EXPECT_EQ(causeOf(read), c.readWaits ? jet::Cause::Locked : jet::Cause::Other);
    }
    EXPECT_FALSE(db->fileBusy(true));
    EXPECT_FALSE(db->fileBusy(false));
    // While this database reads, asking neither waits nor lets its shared lock go.
    jet::ReadScope hold(*db);
    EXPECT_FALSE(db->fileBusy(true));
    OtherProgram reader(file, LOCK_SH);
    EXPECT_FALSE(reader.locks(LOCK_EX)) << "the read's lock was given up";
}

}  // namespace
