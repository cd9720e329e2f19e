// The journal on a plain file of pages: crashes at every write/sync call, failed writes,
// damaged database pages after a crash, and two writers handing the journal over.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "journal.h"
#include "test_durab_support.h"

namespace {

constexpr uint32_t kPage = 512;
constexpr uint32_t kPages = 8;

using durab::readFile;
using durab::writeFile;

std::string tempDir() { return durab::tempDir("durab_journal"); }

// Statement k changes pages first + k % spread and first + (k * 3 + 1) % spread and
// appends one page.
struct Script {
    std::vector<std::string> states;  // file contents before statement 0, after each
    uint32_t spread, first;

    explicit Script(int statements, uint32_t spread = kPages, uint32_t first = 0) : spread(spread), first(first) {
        std::string f;
        for (uint32_t p = 0; p < kPages; ++p) f += std::string(kPage, char('a' + p));
        states.push_back(f);
        for (int k = 0; k < statements; ++k) {
            for (uint32_t pg : pagesOf(k)) f.replace(size_t(pg) * kPage + 7 * k % 400, 40, std::string(40, char('A' + k)));
            f += std::string(kPage, char('0' + k % 10));
            states.push_back(f);
        }
    }
    std::vector<uint32_t> pagesOf(int k) const {
        uint32_t a = first + k % spread, b = first + (k * 3 + 1) % spread;
        return a == b ? std::vector<uint32_t>{a} : std::vector<uint32_t>{std::min(a, b), std::max(a, b)};
    }
    // Runs statement k against the file through the journal.
    void run(jet::Journal& j, int k) const {
        const std::string& after = states[size_t(k) + 1];
        std::vector<jet::Journal::Page> pages;
        for (uint32_t pg : pagesOf(k)) pages.push_back({pg, reinterpret_cast<const uint8_t*>(after.data()) + size_t(pg) * kPage});
        uint32_t appended = uint32_t(after.size() / kPage) - 1;
        pages.push_back({appended, reinterpret_cast<const uint8_t*>(after.data()) + size_t(appended) * kPage});
        j.commit(pages, states[size_t(k)].size(), after.size());
    }
};

int openRw(const std::string& p) {
    int fd = ::open(p.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("open " + p);
    return fd;
}

bool recoverFile(const std::string& db) {
    int fd = openRw(db);
    bool changed = jet::Journal::recover(db, fd);
    ::close(fd);
    return changed;
}

// Index of the state the file holds, -1 when it matches none.
int stateOf(const Script& s, const std::string& file) {
    for (size_t i = 0; i < s.states.size(); ++i)
        if (s.states[i] == file) return int(i);
    return -1;
}

TEST(DurabJournal, CrashAtEveryWriteOrSyncLeavesAStatementBoundary) {
    const int statements = 4;
    Script s(statements);
    int crashes = 0;
    for (bool grouped : {false, true}) {
        for (int n = 1; n <= 40; ++n) {
            SCOPED_TRACE((grouped ? "grouped, crash at call " : "full, crash at call ") + std::to_string(n));
            std::string dir = tempDir(), db = dir + "/t.mdb";
            writeFile(db, s.states[0]);
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                int fd = openRw(db);
                jet::Journal j(db, fd, kPage);
                j.setGrouped(grouped, std::chrono::hours(1));
                j.failAfter(n, -1);
                for (int k = 0; k < statements; ++k) {
                    s.run(j, k);
                    char c = char(k + 1);
                    if (::write(fds[1], &c, 1) != 1) ::_exit(3);
                }
                ::_exit(0);  // no destructor: the window stays open, like a kill
            }
            ::close(fds[1]);
            int done = 0;
            char c;
            while (::read(fds[0], &c, 1) == 1) done = c;
            ::close(fds[0]);
            int status = 0;
            ::waitpid(pid, &status, 0);
            crashes += WIFEXITED(status) && WEXITSTATUS(status) == 77;
            recoverFile(db);
            int st = stateOf(s, readFile(db));
            ASSERT_GE(st, done) << "a completed statement was lost";
            ASSERT_LE(st, std::min(done + 1, statements));
            EXPECT_FALSE(jet::Journal::hot(db));
            EXPECT_FALSE(recoverFile(db)) << "a second recovery must change nothing";
        }
    }
    EXPECT_GT(crashes, 30);
}

// Simulated power loss: every write issued before a file's last completed sync is on
// disk; of the writes after it, any subset is, sectors torn apart. Recovery must land on a
// statement boundary no older than the last sync (every statement, with full syncs).
TEST(DurabJournal, PowerLossAtAnyMomentLeavesAStatementNoOlderThanTheLastSync) {
    const int statements = 10;
    std::mt19937 rng(7);
    // A power loss is a restart of the machine: grouped windows may have lost records.
    struct Restart {
        Restart() { jet::Journal::assumeRestartForTests(true); }
        ~Restart() { jet::Journal::assumeRestartForTests(false); }
    } restart;
    // Statements over two pages only: after a window's first statement nothing new needs
    // an image, so their records are synced when the window closes (or page 0 changes).
    struct Config {
        uint32_t spread, first;
        bool grouped;
    };
    for (Config cfg : {Config{2, 1, true}, Config{2, 0, true}, Config{8, 0, true}, Config{8, 0, false}}) {
        bool grouped = cfg.grouped;
        SCOPED_TRACE(std::string(grouped ? "grouped" : "full") + ", pages from " + std::to_string(cfg.first) +
                     ", spread " + std::to_string(cfg.spread));
        Script s(statements, cfg.spread, cfg.first);
        std::string dir = tempDir(), db = dir + "/t.mdb", sim = dir + "/sim.mdb";
        writeFile(db, s.states[0]);
        struct Event {
            jet::Journal::IoEvent io;
            int completed, synced;  // statements returned / known durable when it was issued
        };
        std::vector<Event> log;
        int completed = 0, synced = 0;
        int fd = openRw(db);
        {
            jet::Journal j(db, fd, kPage);
            j.setGrouped(grouped, std::chrono::hours(1));
            j.traceIo([&](const jet::Journal::IoEvent& e) { log.push_back({e, completed, synced}); });
            for (int k = 0; k < statements; ++k) {
                s.run(j, k);
                completed = k + 1;
                if (!grouped) synced = completed;
                if (grouped && k % 4 == 3) {
                    j.sync();
                    synced = completed;
                }
            }
            j.traceIo(nullptr);
        }
        ::close(fd);
        for (int trial = 0; trial < 400; ++trial) {
            size_t cut = rng() % (log.size() + 1);  // the power fails before event `cut`
            int done = cut < log.size() ? log[cut].completed : completed;
            int durable = cut < log.size() ? log[cut].synced : synced;
            std::string files[2] = {s.states[0], ""};  // database, journal
            size_t lastSync[2] = {0, 0};
            for (size_t i = 0; i < cut; ++i)
                if (log[i].io.sync) lastSync[log[i].io.journal] = i + 1;
            for (size_t i = 0; i < cut; ++i) {
                const jet::Journal::IoEvent& e = log[i].io;
                if (e.sync) continue;
                std::string& f = files[e.journal];
                bool surely = i < lastSync[e.journal];
                for (size_t off = 0; off < e.bytes.size(); off += 512) {  // sector by sector
                    if (!surely && rng() % 2) continue;
                    size_t n = std::min<size_t>(512, e.bytes.size() - off);
                    if (f.size() < e.at + off + n) f.resize(e.at + off + n, '\0');
                    f.replace(e.at + off, n, e.bytes, off, n);
                }
            }
            writeFile(sim, files[0]);
            writeFile(jet::Journal::pathFor(sim), files[1]);
            recoverFile(sim);
            int st = stateOf(s, readFile(sim));
            ASSERT_GE(st, durable) << "trial " << trial << ", cut " << cut << " of " << log.size();
            ASSERT_LE(st, done + 1) << "trial " << trial << ", cut " << cut;
        }
    }
}

TEST(DurabJournal, FailedWriteLeavesTheFileAsItWasAndNamesIt) {
    Script s(2);
    for (bool grouped : {false, true}) {
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE("failure at call " + std::to_string(n));
            std::string dir = tempDir(), db = dir + "/t.mdb";
            writeFile(db, s.states[0]);
            int fd = openRw(db);
            {
                jet::Journal j(db, fd, kPage);
                j.setGrouped(grouped);
                s.run(j, 0);
                j.failAfter(n, ENOSPC);
                try {
                    s.run(j, 1);
                    // The failure fell after the statement (a later window sync): still whole.
                    EXPECT_EQ(readFile(db), s.states[2]);
                    continue;
                } catch (const jet::Error& e) {
                    EXPECT_EQ(e.code(), jet::Errc::Io);
                    EXPECT_NE(std::string(e.what()).find(db), std::string::npos) << e.what();
                }
                EXPECT_EQ(readFile(db), s.states[1]);
                j.failAfter(0, 0);
                s.run(j, 1);  // works once the disk has room again
                EXPECT_EQ(readFile(db), s.states[2]);
            }
            ::close(fd);
            EXPECT_FALSE(recoverFile(db));
        }
    }
}

TEST(DurabJournal, HotJournalRedoesDamagedPagesOfTheWindow) {
    Script s(3);
    std::string dir = tempDir(), db = dir + "/t.mdb", copy = dir + "/c.mdb";
    writeFile(db, s.states[0]);
    int fd = openRw(db);
    jet::Journal j(db, fd, kPage);
    j.setGrouped(true, std::chrono::hours(1));
    for (int k = 0; k < 3; ++k) s.run(j, k);
    ASSERT_TRUE(j.windowOpen());
    const std::string journal = readFile(jet::Journal::pathFor(db));
    struct Case {
        const char* what;
        std::string file;
    };
    // A page of the last statement torn (sectors of the old and new contents): kPage is one
    // sector here, so the tear is across the two pages of the statement.
    std::string torn = s.states[3];
    uint32_t tornPage = s.pagesOf(2)[1];
    torn.replace(size_t(tornPage) * kPage, kPage, s.states[2], size_t(tornPage) * kPage, kPage);
    std::vector<Case> cases = {
        {"pages of the last statement torn", torn},
        {"window-start file with the new pages lost", s.states[0]},
        {"file shorter than the window made it", s.states[3].substr(0, s.states[2].size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(copy, c.file);
        writeFile(jet::Journal::pathFor(copy), journal);
        EXPECT_TRUE(recoverFile(copy));
        EXPECT_TRUE(readFile(copy) == s.states[3]);
    }
    // Files the journal does not describe: another database copied over the file, a page
    // the window touched in a state no statement made, the file longer than the window made
    // it. The journal is not applied but kept aside, and the error says so.
    std::string other = s.states[3], damaged = s.states[3], longer = s.states[3] + std::string(kPage, 'z');
    other[5] ^= 0x40;
    damaged.replace(size_t(s.pagesOf(2)[0]) * kPage, kPage, std::string(kPage, '\x55'));
    for (const Case& c : std::vector<Case>{{"another database", other}, {"a page no statement made", damaged},
                                           {"a longer file", longer}}) {
        SCOPED_TRACE(c.what);
        std::string rejected = jet::Journal::pathFor(copy) + "-rejected";
        ::unlink(rejected.c_str());
        writeFile(copy, c.file);
        writeFile(jet::Journal::pathFor(copy), journal);
        try {
            recoverFile(copy);
            ADD_FAILURE() << "the journal was applied";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), jet::Errc::Corrupt);
            EXPECT_NE(std::string(e.what()).find(rejected), std::string::npos) << e.what();
        }
        EXPECT_TRUE(readFile(copy) == c.file);
        EXPECT_TRUE(readFile(rejected) == journal);
        EXPECT_FALSE(jet::Journal::hot(copy));
        EXPECT_FALSE(recoverFile(copy));
    }
    j.sync();
    ::close(fd);
}

// A window whose first statement failed (its record voided, its pages put back) and whose
// next statement a kill tore while its records were being written: the void record ends the
// first batch, so the journal is not taken for one cut short; the file stays as it is.
TEST(DurabJournal, KillAfterAFailedFirstStatementIsATornEndNotDamage) {
    Script s(2);
    for (bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "full");
        std::string dir = tempDir(), db = dir + "/t.mdb", copy = dir + "/c.mdb";
        writeFile(db, s.states[0]);
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = openRw(db);
            jet::Journal j(db, fd, kPage);
            j.setGrouped(grouped, std::chrono::hours(1));
            j.failAfter(4, ENOSPC);  // journal write, header, sync, the first page write
            try {
                s.run(j, 0);
                ::_exit(3);
            } catch (const jet::Error&) {
            }
            writeFile(db + ".failed", std::to_string(readFile(jet::Journal::pathFor(db)).size()));
            j.failAfter(3, -1);  // journal write, sync (a new page's image), the first page write
            s.run(j, 1);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77);
        ASSERT_TRUE(readFile(db) == s.states[0]);
        const std::string journal = readFile(jet::Journal::pathFor(db));
        const size_t failed = std::stoul(readFile(db + ".failed"));
        ASSERT_GT(journal.size(), failed);
        for (size_t cut = failed; cut <= journal.size(); cut += 8) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            writeFile(copy, s.states[0]);
            writeFile(jet::Journal::pathFor(copy), journal.substr(0, cut));
            EXPECT_NO_THROW(recoverFile(copy));
            EXPECT_TRUE(readFile(copy) == s.states[0] || cut == journal.size());
        }
    }
}

TEST(DurabJournal, TwoWritersHandTheWindowOver) {
    Script s(4);
    std::string dir = tempDir(), db = dir + "/t.mdb";
    writeFile(db, s.states[0]);
    int fa = openRw(db), fb = openRw(db);
    {
        jet::Journal a(db, fa, kPage), b(db, fb, kPage);
        a.setGrouped(true, std::chrono::hours(1));
        b.setGrouped(true, std::chrono::hours(1));
        EXPECT_FALSE(a.takeOver());
        s.run(a, 0);
        EXPECT_FALSE(b.takeOver()) << "an idle window of a live writer replays to the same file";
        s.run(b, 1);
        EXPECT_FALSE(a.takeOver());  // b's window is replayed (a no-op here) and closed
        s.run(a, 2);
        b.takeOver();
        s.run(b, 3);
        EXPECT_EQ(readFile(db), s.states[4]);
    }
    ::close(fa);
    ::close(fb);
    EXPECT_FALSE(jet::Journal::hot(db));
    EXPECT_FALSE(recoverFile(db));
}

}  // namespace
