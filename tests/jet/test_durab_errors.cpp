// Writes the system refuses: a full disk (a small tmpfs when we may mount one, the file-size
// limit otherwise), a read-only file and a read-only folder. Each raises Error(Io/ReadOnly)
// naming the database and leaves the file byte for byte as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

#include "check.h"
#include "filelock.h"
#include "journal.h"
#include "test_durab_support.h"

namespace {

void expectNamesFile(const jet::Error& e, const std::string& db) {
    EXPECT_TRUE(e.code() == jet::Errc::Io || e.code() == jet::Errc::ReadOnly) << e.what();
    EXPECT_NE(std::string(e.what()).find(db), std::string::npos) << e.what();
}

// Inserts big rows until a write fails; returns the number that went in. `cause`: what the
// refusal is to a program's user.
int fillUntilRefused(const std::string& db, jet::SyncMode mode, jet::Cause cause) {
    auto d = jet::Database::open(db);
    d->setSyncMode(mode);
    jet::Table& t = d->table("SmsTable");
    for (int i = 0; i < 100000; ++i) {
        std::string before = durab::readFile(db);
        try {
            t.insert(durab::queueRow(i, i * 5));  // every row carries a memo of several KB
        } catch (const jet::Error& e) {
            expectNamesFile(e, db);
            EXPECT_EQ(e.cause(), cause) << e.what();
            EXPECT_TRUE(durab::readFile(db) == before) << "the refused insert changed the file";
            return i;
        }
    }
    ADD_FAILURE() << "no write was refused";
    return -1;
}

void expectSound(const std::string& db, size_t rows) {
    auto d = jet::Database::open(db);
    std::vector<std::string> problems = jet::checkDatabase(*d);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(durab::queueContents(*d).size(), rows);
}

TEST(DurabErrors, FullDiskRefusesTheWriteAndKeepsTheFile) {
    for (jet::SyncMode mode : {jet::SyncMode::Full, jet::SyncMode::Grouped}) {
        SCOPED_TRACE(mode == jet::SyncMode::Full ? "full syncs" : "grouped syncs");
        std::string dir = durab::tempDir("durab_full");
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=600k") == 0) {
            std::string db = dir + "/db.mdb";
            jet::Database::create(db, "", {durab::queueTable()});
            int rows = fillUntilRefused(db, mode, jet::Cause::DiskFull);
            EXPECT_GT(rows, 0);
            expectSound(db, size_t(rows));
            ::umount2(dir.c_str(), MNT_DETACH);
        }
        // Without a mount: the file-size limit refuses growth the same way.
        std::string db = dir + "/limit.mdb";
        jet::Database::create(db, "", {durab::queueTable()});
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = rlim_t(durab::readFile(db).size() + 200 * 1024);
        ::setrlimit(RLIMIT_FSIZE, &small);
        int rows = fillUntilRefused(db, mode, jet::Cause::Other);  // "File too large"
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_GT(rows, 0);
        expectSound(db, size_t(rows));
    }
}

// Makes `path` unwritable even for root (immutable attribute); false when not possible here.
bool makeImmutable(const std::string& path, bool on) {
    if (::geteuid() != 0) return ::chmod(path.c_str(), on ? 0555 : 0755) == 0;
    std::string cmd = std::string("chattr ") + (on ? "+i '" : "-i '") + path + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

TEST(DurabErrors, ReadOnlyFileOrFolderRefusesWritesAndKeepsTheFile) {
    struct Case {
        const char* what;
        bool folder;
    };
    for (Case c : {Case{"read-only file", false}, Case{"read-only folder", true}}) {
        SCOPED_TRACE(c.what);
        std::string dir = durab::tempDir("durab_ro"), db = dir + "/db.mdb";
        jet::Database::create(db, "", {durab::queueTable()});
        std::string before = durab::readFile(db);
        std::string target = c.folder ? dir : db;
        // As shipped: no journal or lock file beside the database yet.
        ::unlink(jet::Journal::pathFor(db).c_str());
        ::unlink(jet::FileLock::pathFor(db).c_str());
        if (!makeImmutable(target, true)) GTEST_SKIP() << "cannot make " << target << " read-only here";
        try {
            auto d = jet::Database::open(db);  // a read-only file fails here already
            EXPECT_EQ(durab::queueContents(*d).size(), 0u) << "reading works";
            d->table("SmsTable").insert(durab::queueRow(1, 1));
            ADD_FAILURE() << "the write went through";
        } catch (const jet::Error& e) {
            expectNamesFile(e, db);
        }
        makeImmutable(target, false);
        EXPECT_TRUE(durab::readFile(db) == before) << "the file changed";
        expectSound(db, 0);
    }
}

}  // namespace
