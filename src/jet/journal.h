// Crash safety for page writes: the journal "<db>-journal" beside the database file.
//
// Statements are grouped into sync windows. For each window the journal holds
//  - the header: a fresh random salt, the database size when the window opened, where the
//    window's records start, a hash of the first sector of page 0, whether the window groups
//    statements, and the machine's boot id;
//  - IMG records: the window-start image of every existing page the window changes, made
//    durable (fdatasync) before that page is overwritten in the database file;
//  - STMT records: each statement's changes (runs of changed 8-byte words per page, a check
//    of the page's new contents: the sum of its 64-byte blocks' hashes, kept per page for the
//    window so a statement rehashes only the blocks it changed; and the file size after it),
//    written before the database pages change.
// Every record carries a check of its head and one of its payload, both seeded by the salt
// and its place. Replay restores the IMG images, then re-applies the complete STMT records in
// order, so a crash at any moment (kill, power loss) leaves the state after the last complete
// statement of the window, or, after a power loss in grouped mode, at least the state of the
// last sync.
// A journal is replayed only onto the file whose interrupted state it describes: page 0's
// first sector must be one the window knows, and every page the window touched must be, sector
// by sector, in a state the journal explains (window-start image, or the result of a recorded
// statement). Only a grouped window of an earlier boot may have lost records whose pages
// reached the disk; there the page states are not required. A journal that fails these rules,
// or is damaged, or is of an older format, is not applied: the database stays as it is, the
// journal's bytes are kept in "<journal>-rejected[-N]", the journal is cleared and
// Error(Corrupt) says so. Damaged: a header lost or failing its check, records that end before
// the first statement's (the header is written after them), or a sound record of the window
// after one that fails its checks (a crash only tears the end). After a restart, writes since
// the last sync may be missing anywhere, but not what a sync covered: a later batch's sound
// record proves the syncs before it returned.
// A window ends with fdatasync of the journal (when something is unsynced) and of the
// database, then the header is cleared. The database file itself holds a sound file between
// statements, so readers that know nothing of the journal (mdbtools) are not affected.
//
// Consecutive windows write their records in different regions of the journal until the new
// header is durable, so a header that did not reach the disk never points at records that
// were half overwritten. A statement that changes page 0 syncs its record first, so page 0
// on disk is always one the journal knows.
//
// All calls that change the database file must run under the exclusive FileLock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet.h"

namespace jet {

// 64-bit hash of a byte range (integrity checks, not cryptography).
uint64_t journalHash(const void* data, size_t n, uint64_t seed = 0);

class Journal {
public:
    struct Page {
        uint32_t pgno;
        const uint8_t* data;           // pageSize bytes: the page's new contents
        const uint8_t* old = nullptr;  // its current contents when the caller has them
    };

    // dbFd: the database file opened read-write (not owned).
    Journal(const std::string& dbPath, int dbFd, uint32_t pageSize);
    ~Journal();  // closes an open window, never throws
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    static std::string pathFor(const std::string& dbPath) { return dbPath + "-journal"; }
    // True when a journal with a valid header lies beside the database (a crashed writer, or
    // another process's open window).
    static bool hot(const std::string& dbPath);
    // Brings the database to the last complete statement of a journal left behind, syncs it
    // and clears the journal. Call under the exclusive lock, before reading any page.
    // Returns true when the database file was changed. Throws Error(Io/ReadOnly) naming the
    // file when it cannot write.
    static bool recover(const std::string& dbPath, int dbFd);
    // Fuzzing: journal bytes made to pass every integrity check (a valid header naming the
    // database whose first page is `page0`, 512 bytes; records re-sealed where they lie), so
    // that mutated records reach the replay itself. Page checks are left as they are.
    static std::string sealedForFuzzing(std::string bytes, const uint8_t* page0);
    // Tests of simulated power loss: replay as if the machine had restarted since every
    // journal was written (writes the kernel had accepted may be lost).
    static void assumeRestartForTests(bool on);

    void setGrouped(bool grouped, std::chrono::milliseconds window = std::chrono::milliseconds(100));
    bool grouped() const { return grouped_; }

    // One statement, under the exclusive lock: journals `pages` (new contents), writes them
    // to the database file and syncs as the mode requires. `oldSize`/`newSize`: database file
    // size in bytes before/after. On failure the database file is put back as it was and
    // Error(Io) naming the file is thrown.
    void commit(const std::vector<Page>& pages, uint64_t oldSize, uint64_t newSize);

    // Ends the open window now: everything committed is durable afterwards.
    void sync();
    // Ends the window when the grouping period is over (call after commit, also when idle).
    void syncIfDue();
    // Call under the exclusive lock before a statement: a window of another process (or a
    // crashed one) is replayed/closed first. True when the database file changed under us.
    bool takeOver();
    bool windowOpen() const { return open_; }
    // Under the exclusive lock, when no window is open: empties the journal file (closing).
    void shrinkIfIdle();

    // Fault injection for tests: the nth following write/sync call on either file fails
    // with the given errno (0 = off); a negative errno ends the process there instead
    // (_exit), like a kill at that moment.
    void failAfter(int calls, int err) { failCountdown_ = calls; failErrno_ = err; }
    // Tests: every write and sync of either file as it is issued (power-loss simulation).
    struct IoEvent {
        bool journal;  // else the database
        bool sync;     // else a write of `bytes` at `at`
        uint64_t at;
        std::string bytes;
    };
    void traceIo(std::function<void(const IoEvent&)> trace) { trace_ = std::move(trace); }

private:
    bool openFile(bool create);
    [[noreturn]] void ioFailure(const std::string& what);
    void writeAt(int fd, const std::string& what, const void* p, size_t n, uint64_t at);
    void syncFd(int fd, const std::string& what);
    void truncateDb(uint64_t size);
    void readDbPage(uint32_t pgno, uint64_t size, std::vector<uint8_t>& out);
    size_t beginRecord(std::string& batch, uint32_t type);
    void endRecord(std::string& batch, size_t head, uint64_t at);
    void restore(const std::vector<Page>& pages, const std::vector<const uint8_t*>& old,
                 uint64_t oldSize, const char* stmtHead, uint64_t stmtAt);
    void voidStatement(const char* head, uint64_t stmtAt);
    void clearHeader();
    void forgetWindow();
    bool headerIsOurs();
    bool injectFailure();
    bool rawWrite(int fd, const void* p, size_t n, uint64_t at);
    bool rawSync(int fd);

    std::string dbPath_, path_;
    std::string journalWhat_;  // names the journal in error messages
    int dbFd_;
    int fd_ = -1;
    uint32_t pageSize_;
    bool grouped_ = false;
    std::chrono::milliseconds window_{100};

    // The open window.
    bool open_ = false;
    bool unsynced_ = false;  // journal records not yet fdatasync'ed
    uint64_t salt_ = 0, startSize_ = 0, regionStart_ = 0, end_ = 0;
    uint64_t prevStart_ = 0, prevEnd_ = 0;  // region of the previous window
    uint32_t batches_ = 0;                  // commits tried in the open window
    std::set<uint32_t> imaged_;
    std::unordered_map<uint32_t, uint64_t> sums_;  // page sums as this window last wrote them

    // Buffers of commit(), kept from one statement to the next.
    std::vector<const uint8_t*> old_;
    std::vector<std::vector<uint8_t>> read_;
    std::vector<size_t> newlyImaged_;  // positions in `pages`
    std::vector<uint64_t> newSums_;
    std::vector<std::pair<uint32_t, uint32_t>> runs_;
    std::string stmt_, batch_;
    std::vector<uint32_t> likely_, ahead_;  // pages of the last window; those imaged ahead now
    std::vector<uint8_t> pageScratch_;
    std::chrono::steady_clock::time_point openedAt_;
    int writebacks_ = 0;  // writebacks started in the open window

    int failCountdown_ = 0, failErrno_ = 0;
    std::function<void(const IoEvent&)> trace_;
};

}  // namespace jet
