// Journals that must not be replayed: a crashed writer's journal put beside another copy of
// the same database, the same journal with one bit flipped, a journal of an older format.
// None may change the file; each is kept aside and reported once.
#include <gtest/gtest.h>

#include <random>
#include <sys/wait.h>

#include "check.h"
#include "engine.h"
#include "journal.h"
#include "test_durab_support.h"

namespace {

using durab::readFile;
using durab::writeFile;

// The shipped database: a queue table with a few rows.
std::string shipped(const std::string& dir) {
    std::string db = dir + "/shipped.mdb";
    jet::Database::create(db, "", {durab::queueTable()});
    {
        auto d = jet::Database::open(db);
        for (int i = 0; i < 30; ++i) d->table("SmsTable").insert(durab::queueRow(i, i));
    }
    return readFile(db);
}

// A writer on `db` (starting from `bytes`) that dies at its crashAt-th write or sync: statements
// of five inserts, grouped or not. Returns the journal it leaves and the file.
std::pair<std::string, std::string> crashedWriter(const std::string& db, const std::string& bytes, int crashAt,
                                                  bool grouped) {
    for (const char* suffix : {"", "-journal", "-lock"}) std::remove((db + suffix).c_str());
    writeFile(db, bytes);
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            auto d = jet::Database::open(db);
            if (grouped) d->setSyncMode(jet::SyncMode::Grouped);
            static_cast<jet::DatabaseImpl&>(*d).pager().injectWriteFailure(crashAt, -1);
            for (int s = 0; s < 40; ++s) {
                d->begin();
                for (int i = 0; i < 5; ++i) d->table("SmsTable").insert(durab::queueRow(1000 + s * 5 + i, s + i));
                d->commit();
            }
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {readFile(jet::Journal::pathFor(db)), readFile(db)};
}

std::vector<std::string> problemsOf(const std::string& db) {
    auto d = jet::Database::open(db);
    return jet::checkDatabase(*d);
}

// Opens `db` beside `journal`: true when the journal was refused, which must leave the file
// as it was, keep the journal's bytes aside and say so.
bool refused(const std::string& db, const std::string& journal) {
    const std::string aside = jet::Journal::pathFor(db) + "-rejected";
    std::remove(aside.c_str());
    std::remove((db + "-lock").c_str());
    writeFile(jet::Journal::pathFor(db), journal);
    const std::string before = readFile(db);
    try {
        jet::Database::open(db);
        return false;
    } catch (const jet::Error& e) {
        EXPECT_EQ(e.code(), jet::Errc::Corrupt) << e.what();
        EXPECT_NE(std::string(e.what()).find(aside), std::string::npos) << e.what();
        EXPECT_TRUE(readFile(db) == before) << "a refused journal changed the file";
        EXPECT_TRUE(readFile(aside) == journal);
        EXPECT_FALSE(jet::Journal::hot(db));
    }
    return true;
}

TEST(DurabForeign, JournalOfAnotherCopyIsKeptAsideAndTheCopyLeftAsItWas) {
    std::string dir = durab::tempDir("durab_foreign"), a = dir + "/a.mdb", b = dir + "/b.mdb";
    const std::string ship = shipped(dir);
    // B: the shipped file restored and given one new member.
    writeFile(b, ship);
    {
        auto d = jet::Database::open(b);
        d->table("SmsTable").insert(durab::queueRow(500, 7));
    }
    const std::string restored = readFile(b);
    int hot = 0;
    for (int crashAt : {3, 4, 5, 6, 8, 9, 11, 14, 17, 23, 29, 36}) {
        for (bool grouped : {false, true}) {
            SCOPED_TRACE("crash at call " + std::to_string(crashAt) + (grouped ? ", grouped" : ""));
            std::string journal = crashedWriter(a, ship, crashAt, grouped).first;
            writeFile(b, restored);
            if (!jet::Journal::hot(a)) continue;
            ++hot;
            EXPECT_TRUE(refused(b, journal));
            EXPECT_TRUE(readFile(b) == restored);
            auto rows = durab::queueContents(*jet::Database::open(b));
            EXPECT_EQ(rows.size(), 31u);
            EXPECT_TRUE(rows.count(500)) << "B's own member is gone";
            EXPECT_TRUE(problemsOf(b).empty());
        }
    }
    EXPECT_GE(hot, 12);
}

// One flipped bit in a crashed writer's journal: the journal is refused, with the file as it
// was, or replayed to a sound file; never a damaged one.
TEST(DurabForeign, FlippedBitNeverLeavesADamagedFile) {
    std::string dir = durab::tempDir("durab_flip"), a = dir + "/a.mdb", c = dir + "/c.mdb";
    const std::string ship = shipped(dir);
    std::mt19937 rng(11);
    int flips = 0, refusals = 0;
    for (int crashAt : {9, 17, 26, 40}) {
        auto [journal, file] = crashedWriter(a, ship, crashAt, true);
        if (journal.size() < 512) continue;
        // A crash during the page writes leaves the file itself mid-statement: refusing the
        // journal then leaves it so, as found.
        writeFile(c, file);
        std::remove(jet::Journal::pathFor(c).c_str());
        const bool foundSound = problemsOf(c).empty();
        for (int k = 0; k < 75; ++k, ++flips) {
            size_t bit = rng() % (journal.size() * 8);
            SCOPED_TRACE("crash at call " + std::to_string(crashAt) + ", bit " + std::to_string(bit));
            std::string flipped = journal;
            flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
            writeFile(c, file);
            bool wasRefused = refused(c, flipped);
            refusals += wasRefused;
            std::vector<std::string> problems = problemsOf(c);
            if (!wasRefused || foundSound) ASSERT_TRUE(problems.empty()) << problems.front();
        }
    }
    EXPECT_GE(flips, 300);
    EXPECT_GT(refusals, 0);
}

TEST(DurabForeign, JournalOfAnOlderFormatIsKeptAside) {
    std::string dir = durab::tempDir("durab_older"), db = dir + "/t.mdb";
    writeFile(db, shipped(dir));
    std::string old = "LumJrnl2" + std::string(600, '\x11');
    EXPECT_TRUE(refused(db, old));
    EXPECT_TRUE(problemsOf(db).empty());
}

}  // namespace
