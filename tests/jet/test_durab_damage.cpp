// Damaged journals of each kind (a durable statement, a grouped window, a window of write
// chunks) as a writer killed in its last statement's page writes leaves them: a 512-byte block
// zeroed at each place, the journal cut at each length. Every case either recovers to what the
// sound journal gives (or, when only the last statement's records are hit, to the state before
// it, as a kill before they were whole leaves), or is refused: the database byte for byte as it
// was, the journal's bytes kept aside, Error(Corrupt).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "engine.h"
#include "journal.h"
#include "test_durab_support.h"

namespace {

using durab::readFile;
using durab::writeFile;

enum class Kind { Durable, Grouped, Batch };

const char* nameOf(Kind k) { return k == Kind::Durable ? "durable" : k == Kind::Grouped ? "grouped" : "batch"; }

// The files a writer killed in the middle of its last statement's page writes leaves. The
// window before the last one is closed, so the last window's records start after its records.
struct Scene {
    std::string db, journal;
    std::string dbBefore, journalBefore;  // just before the last statement
};

void insertRows(jet::Table& t, int from, int to) {
    for (int seq = from; seq < to; ++seq) t.insert(durab::queueRow(seq, seq));
}

void setState(jet::Table& t, int seq, int value) {
    std::vector<jet::Value> row;
    jet::RowId id = t.lookup(t.def().columnIndex("Seq"), jet::Value::integer(seq))[0];
    t.read(id, row);
    row[size_t(t.def().columnIndex("State"))] = jet::Value::text(durab::stateText(value));
    t.update(id, row);
}

// Durable: single inserts, each its own window. Grouped: inserts, then a window of updates
// and a delete that leave the file's size as it was. Batch: chunks of inserts (engine
// transactions in grouped windows, as a write batch commits them).
[[noreturn]] void writer(const std::string& path, Kind kind) {
    try {
        auto d = jet::Database::open(path);
        jet::Table& t = d->table("SmsTable");
        if (kind != Kind::Durable) d->setSyncMode(jet::SyncMode::Grouped);
        auto chunk = [&](int from, int to) {
            d->begin();
            insertRows(t, from, to);
            d->commit();
        };
        // Before the last statement: the files as a kill then would leave them.
        auto crashNow = [&](int call) {
            writeFile(path + ".before", readFile(path));
            writeFile(path + ".before-journal", readFile(jet::Journal::pathFor(path)));
            static_cast<jet::DatabaseImpl&>(*d).pager().injectWriteFailure(call, -1);
        };
        // The last statement dies past its journal writes (and sync), in its page writes.
        if (kind == Kind::Durable) {
            insertRows(t, 1, 4);
            crashNow(5);
            t.insert(durab::queueRow(500, 7));
        } else if (kind == Kind::Grouped) {
            insertRows(t, 1, 14);
            d->flush();
            for (int seq = 1; seq <= 8; ++seq) setState(t, seq, seq + 1);
            t.remove(t.lookup(t.def().columnIndex("Seq"), jet::Value::integer(4))[0]);
            crashNow(4);
            t.insert(durab::queueRow(500, 7));
        } else {
            chunk(1, 40);
            d->flush();
            chunk(40, 80);
            chunk(80, 120);
            crashNow(5);
            chunk(120, 160);
        }
        ::_exit(0);
    } catch (const std::exception& e) {
        fprintf(stderr, "writer: %s\n", e.what());
        ::_exit(2);
    }
}

Scene killedWriter(const std::string& dir, Kind kind) {
    std::string db = dir + "/w.mdb";
    for (const char* suffix : {"", "-journal", "-lock", ".before", ".before-journal"}) ::unlink((db + suffix).c_str());
    jet::Database::create(db, "", {durab::queueTable()});
    pid_t pid = ::fork();
    if (pid == 0) writer(db, kind);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 77) throw std::runtime_error("the writer did not crash");
    return {readFile(db), readFile(jet::Journal::pathFor(db)), readFile(db + ".before"), readFile(db + ".before-journal")};
}

uint64_t le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}

// The last window's records, read from their heads (type, payload length, batch; 32 bytes;
// records padded to 8 bytes), and where they end.
struct Record {
    size_t at, size;
    uint32_t batch;
};

std::vector<Record> recordsOf(const std::string& journal) {
    std::vector<Record> out;
    size_t at = size_t(le(journal, 32, 8));  // the header's records region
    while (at + 32 <= journal.size()) {
        uint32_t type = uint32_t(le(journal, at, 4));
        if (type < 1 || type > 3) break;
        size_t size = 32 + size_t((le(journal, at + 4, 4) + 7) & ~uint64_t(7));
        out.push_back({at, size, uint32_t(le(journal, at + 8, 4))});
        at += size;
    }
    return out;
}

std::string zeroed(std::string journal, size_t at) {
    size_t n = std::min<size_t>(512, journal.size() - at);
    return journal.replace(at, n, n, '\0');
}

struct Outcome {
    bool refused = false;
    std::string db, rejected;
};

// Recovers a copy of `db` beside `journal`. A refusal must say Corrupt and leave no journal.
Outcome recover(const std::string& dir, const std::string& db, const std::string& journal) {
    std::string path = dir + "/c.mdb", jpath = jet::Journal::pathFor(path), rejected = jpath + "-rejected";
    ::unlink(rejected.c_str());
    writeFile(path, db);
    writeFile(jpath, journal);
    Outcome out;
    int fd = ::open(path.c_str(), O_RDWR);
    try {
        jet::Journal::recover(path, fd);
    } catch (const jet::Error& e) {
        out.refused = true;
        EXPECT_EQ(e.code(), jet::Errc::Corrupt) << e.what();
        EXPECT_NE(std::string(e.what()).find(rejected), std::string::npos) << e.what();
    }
    ::close(fd);
    out.db = readFile(path);
    out.rejected = readFile(rejected);
    EXPECT_FALSE(jet::Journal::hot(path));
    return out;
}

// A scene, the state its sound journal recovers to, and the state before its last statement
// (what a kill before that statement's records were whole leaves).
struct Recovered {
    Scene scene;
    std::string sound, before;
};

// A scene whose last window follows an earlier one's records and, grouped, holds several
// batches. A grouped window lasts a tenth of a second: on a busy machine one may close early,
// and the writer runs again.
Scene shapedScene(const std::string& dir, Kind kind) {
    for (int attempt = 1;; ++attempt) {
        Scene s = killedWriter(dir, kind);
        std::vector<Record> records = recordsOf(s.journal);
        bool shaped = records.size() >= 2 && records.front().at > 512 && (kind == Kind::Durable || records.back().batch > 1);
        if (shaped || attempt == 5) return s;
    }
}

Recovered recovered(const std::string& dir, Kind kind) {
    Scene s = shapedScene(dir, kind);
    Outcome sound = recover(dir, s.db, s.journal), before = recover(dir, s.dbBefore, s.journalBefore);
    EXPECT_FALSE(sound.refused || before.refused);
    EXPECT_NE(sound.db, s.db) << "the sound journal repairs the file";
    EXPECT_TRUE(jet::checkDatabase(*jet::Database::open(dir + "/c.mdb")).empty());
    return {s, sound.db, before.db};
}

// Refused, with the file as it was and the journal's bytes kept.
bool refusedWhole(const Outcome& o, const Scene& s, const std::string& journal) {
    return o.refused && o.db == s.db && o.rejected == journal;
}

TEST(DurabDamage, ZeroedBlockOrCutJournalIsAppliedWholeOrRefused) {
    for (Kind kind : {Kind::Durable, Kind::Grouped, Kind::Batch}) {
        SCOPED_TRACE(nameOf(kind));
        std::string dir = durab::tempDir("durab_damage");
        Recovered r = recovered(dir, kind);
        const std::string& journal = r.scene.journal;
        std::vector<Record> records = recordsOf(journal);
        ASSERT_GE(records.size(), 2u);
        const size_t region = records.front().at;
        ASSERT_GT(region, 512u) << "the last window follows an earlier one's records";
        int refusals = 0;
        auto expectWholeOrRefused = [&](const std::string& what, const std::string& damaged) {
            Outcome o = recover(dir, r.scene.db, damaged);
            refusals += o.refused;
            if (o.refused)
                EXPECT_TRUE(refusedWhole(o, r.scene, damaged)) << what << ": refused, but the file changed or no copy was kept";
            else
                EXPECT_TRUE(o.db == r.sound || o.db == r.before) << what << ": applied, to a state no statement left";
        };
        for (size_t at = 0; at < journal.size(); at += 512) expectWholeOrRefused("zeroed at " + std::to_string(at), zeroed(journal, at));
        // Inside the header, before the records region, at and between record boundaries.
        std::vector<size_t> cuts = {4, 8, 63, 64, 512, region - 8};
        for (const Record& rec : records) cuts.insert(cuts.end(), {rec.at, rec.at + 8, rec.at + rec.size / 2});
        for (size_t n : cuts) expectWholeOrRefused("cut at " + std::to_string(n), journal.substr(0, n));
        EXPECT_GT(refusals, 0);
    }
}

// After a restart, records written since the last sync may be missing anywhere; a record that
// a sync covered may not. The window's first records are synced before any page is written,
// so a later batch's sound record proves them durable: damage there is refused. Damage in the
// last batch alone is a power loss before its sync, which its pages never followed.
TEST(DurabDamage, AfterARestartOnlyRecordsNoSyncCoveredMayBeMissing) {
    struct Restart {
        Restart() { jet::Journal::assumeRestartForTests(true); }
        ~Restart() { jet::Journal::assumeRestartForTests(false); }
    } restart;
    for (Kind kind : {Kind::Grouped, Kind::Batch}) {
        SCOPED_TRACE(nameOf(kind));
        std::string dir = durab::tempDir("durab_damage_restart");
        Recovered r = recovered(dir, kind);
        std::vector<Record> records = recordsOf(r.scene.journal);
        ASSERT_GT(records.back().batch, 1u);
        for (const Record& rec : records) {
            SCOPED_TRACE("record at " + std::to_string(rec.at) + ", batch " + std::to_string(rec.batch));
            std::string damaged = zeroed(r.scene.journal, rec.at);
            Outcome o = recover(dir, r.scene.db, damaged);
            if (rec.batch == 1)
                EXPECT_TRUE(refusedWhole(o, r.scene, damaged)) << "damage in synced records was taken for a power loss";
            else if (rec.batch == records.back().batch)
                EXPECT_TRUE(!o.refused && o.db == r.before) << "a power loss before the last statement's sync";
        }
    }
}

}  // namespace
