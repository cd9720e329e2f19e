#include "filelock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "jet.h"

namespace jet {

namespace {

constexpr off_t kMapSize = 4096;
// The lock file's words: the change counter; when a reader waiting for the shared lock last
// tried (older versions stamp it for any wait); whether a writer holds the pending lock; when
// a writer waiting for the pending lock last tried. Stamps: monotonic clock, ns; 0 when
// nobody waits.
constexpr size_t kCounterWord = 0, kReaderWaitWord = 1, kPendingWord = 2, kWriterWaitWord = 3;
constexpr int64_t kRecentNs = 5'000'000;                   // a wait stamp older than this is stale
constexpr auto kCourtesy = std::chrono::milliseconds(20);  // a writer gives way at most this long

uint64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
}

// One flock() call without waiting: false when another open file holds a conflicting lock.
bool flockNow(int fd, int op, const std::string& dbPath) {
    while (::flock(fd, op | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        throw Error(Errc::Io, "Could not lock the database '" + dbPath + "': " + std::strerror(errno) + ".");
    }
    return true;
}

// How many FileLock objects of this process hold a lock of each lock file (by inode). A
// process reading through a second open of a file it already holds must not queue behind a
// writer that waits for its own first hold. A forked child starts with none.
struct ProcessHolds {
    std::mutex m;
    std::map<std::pair<dev_t, ino_t>, std::unique_ptr<std::atomic<int>>> byFile;
};

ProcessHolds*& processHolds() {
    static ProcessHolds* holds = [] {
        ::pthread_atfork(nullptr, nullptr, [] { processHolds() = new ProcessHolds; });
        return new ProcessHolds;
    }();
    return holds;
}

std::atomic<int>* holdsOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    ProcessHolds* holds = processHolds();
    std::lock_guard<std::mutex> guard(holds->m);
    auto& n = holds->byFile[{st.st_dev, st.st_ino}];
    if (!n) n = std::make_unique<std::atomic<int>>(0);
    return n.get();
}

}  // namespace

FileLock::FileLock(const std::string& dbPath, std::chrono::milliseconds timeout)
    : dbPath_(dbPath), timeout_(timeout) {
    openFile(false);
}

// Readers never create the lock files (a folder of read-only samples stays as it is); the
// first writer does. While they are absent every lock call looks for them again.
void FileLock::openFile(bool create) {
    if (fd_ >= 0) {
        if (create && pendingFd_ < 0) openPending(true);
        return;
    }
    const std::string path = pathFor(dbPath_);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    writable_ = fd_ >= 0;
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    processHolds_ = holdsOf(fd_);
    openPending(create);
    // The counter is read and bumped by every statement: mapped, that costs no system call.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size < kMapSize && writable_) (void)!::ftruncate(fd_, kMapSize);
    if (::fstat(fd_, &st) == 0 && st.st_size >= kMapSize) {
        void* m = ::mmap(nullptr, kMapSize, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) map_ = static_cast<uint64_t*>(m);
    }
}

void FileLock::openPending(bool create) {
    pendingFd_ = ::open(pendingPathFor(dbPath_).c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
}

void FileLock::create() { openFile(true); }

FileLock::~FileLock() {
    setMode(Mode::None);
    if (pending_) setWord(kPendingWord, 0);
    if (map_) ::munmap(map_, kMapSize);
    if (pendingFd_ >= 0) ::close(pendingFd_);
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void FileLock::setMode(Mode m) {
    const bool holds = m != Mode::None && fd_ >= 0 && processHolds_;
    if (holds != counted_) processHolds_->fetch_add(holds ? 1 : -1, std::memory_order_relaxed);
    counted_ = holds;
    mode_ = m;
}

// The changes that need no waiting: locking off, the mode already held, unlocking, most
// downgrades. False when `m` is still to be taken (from Mode::None).
bool FileLock::changeAtOnce(Mode m) {
    if (!active() && mode_ == Mode::None && m != Mode::None) openFile(false);
    if (!active() || m == mode_) {
        mode_ = m;
        return true;
    }
    if (m == Mode::None) {
        release();
        return true;
    }
    if (m == Mode::Shared && mode_ == Mode::Exclusive) return downgrade();
    if (mode_ == Mode::Shared) {  // an upgrade gives up the shared lock first: no upgrade deadlocks
        (void)flockNow(fd_, LOCK_UN, dbPath_);
        setMode(Mode::None);
    }
    return false;
}

bool FileLock::tryLock(Mode m) {
    if (changeAtOnce(m) || attempt(m)) return true;
    giveUp();
    return false;
}

void FileLock::lock(Mode m) {
    if (changeAtOnce(m)) return;
    if (m == Mode::Exclusive) giveWay();
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    auto pause = std::chrono::microseconds(50);
    while (!attempt(m)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            giveUp();
            throw Error(Errc::Io, "The database '" + dbPath_ + "' is locked by another program.");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
}

bool FileLock::attempt(Mode m) { return m == Mode::Shared ? attemptShared() : attemptExclusive(); }

// A reader queues behind a writer that holds the pending lock: it can take the pending lock
// shared only when no writer holds it, and holds it no longer than its try for the shared
// lock, so it never keeps a writer waiting behind it.
bool FileLock::attemptShared() {
    const bool queue = mustQueue();
    if (queue && !flockNow(pendingFd_, LOCK_SH, dbPath_)) {
        stampWait(kReaderWaitWord);
        return false;
    }
    const bool in = flockNow(fd_, LOCK_SH, dbPath_);
    if (queue) {
        // No writer holds the pending lock now: a mark still set is a killed writer's.
        if (word(kPendingWord)) setWord(kPendingWord, 0);
        (void)flockNow(pendingFd_, LOCK_UN, dbPath_);
    }
    if (!in) {  // a writer of an older version, which knows no pending lock
        stampWait(kReaderWaitWord);
        return false;
    }
    setMode(Mode::Shared);
    endWait();
    return true;
}

// A writer that finds the file free and nobody queued goes straight in. Otherwise it takes
// the pending lock, marks it, and keeps it while the readers inside finish; not while this
// process holds the file through another open, though: that hold may be the one it waits
// for, and other processes' readers must not wait for it too.
bool FileLock::attemptExclusive() {
    if (!pending_ && map_ && word(kPendingWord) == 0 && flockNow(fd_, LOCK_EX, dbPath_)) {
        setMode(Mode::Exclusive);
        return true;
    }
    if (pendingFd_ >= 0 && !pending_ && !holdsElsewhere()) {
        if (!flockNow(pendingFd_, LOCK_EX, dbPath_)) {
            stampWait(kWriterWaitWord);
            return false;
        }
        pending_ = true;
        setWord(kPendingWord, 1);
        endWait();
    }
    if (!flockNow(fd_, LOCK_EX, dbPath_)) return false;
    setMode(Mode::Exclusive);
    return true;
}

// Whether a reader must pass through the pending lock: a writer holds it (by the mark; a
// lock file that cannot be mapped has none, so always), unless this process already holds
// the file through another open (queueing would wait for itself).
bool FileLock::mustQueue() {
    if ((map_ && word(kPendingWord) == 0) || holdsElsewhere()) return false;
    if (pendingFd_ < 0) openPending(false);  // made by a writer after this file was opened
    return pendingFd_ >= 0;
}

bool FileLock::holdsElsewhere() const {
    return processHolds_ && processHolds_->load(std::memory_order_relaxed) > (counted_ ? 1 : 0);
}

// Exclusive -> shared: readers may come in once the pending lock goes.
bool FileLock::downgrade() {
    const bool shared = flockNow(fd_, LOCK_SH, dbPath_);  // fails only against a writer of an older version
    setMode(shared ? Mode::Shared : Mode::None);
    dropPending();
    return shared;
}

void FileLock::release() {
    (void)flockNow(fd_, LOCK_UN, dbPath_);
    setMode(Mode::None);
    dropPending();
}

// The mark goes before the lock: only the pending lock's holder sets it.
void FileLock::dropPending() {
    if (!pending_) return;
    setWord(kPendingWord, 0);
    (void)flockNow(pendingFd_, LOCK_UN, dbPath_);
    pending_ = false;
}

void FileLock::giveUp() {
    dropPending();
    endWait();
}

// A writer going for the lock lets in first a writer that waits for the pending lock (the
// two take turns) and a reader that waits for the shared lock, each until it is in (it then
// clears its stamp) but no longer than kCourtesy: flock has no queue, and a process writing
// statement after statement would otherwise take the lock back before they try again.
void FileLock::giveWay() const {
    if (!othersWait(kWriterWaitWord) && !othersWait(kReaderWaitWord)) return;
    const auto until = std::chrono::steady_clock::now() + kCourtesy;
    while ((othersWait(kWriterWaitWord) || othersWait(kReaderWaitWord)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

uint64_t FileLock::word(size_t i) const { return map_ ? __atomic_load_n(map_ + i, __ATOMIC_SEQ_CST) : 0; }

void FileLock::setWord(size_t i, uint64_t v) const {
    if (map_ && writable_) __atomic_store_n(map_ + i, v, __ATOMIC_SEQ_CST);
}

bool FileLock::othersWait(size_t stampWord) const {
    const uint64_t at = word(stampWord);
    return at != 0 && at != stamp_ && int64_t(monotonicNs() - at) < kRecentNs;
}

void FileLock::stampWait(size_t stampWord) {
    stamp_ = monotonicNs();
    stampWord_ = stampWord;
    setWord(stampWord, stamp_);
}

// A reader that got in clears the readers' stamp (the writer giving way to it may go on;
// readers still waiting stamp it again); a writer clears only its own.
void FileLock::endWait() {
    if (!stamp_) return;
    if (stampWord_ == kReaderWaitWord) {
        setWord(stampWord_, 0);
    } else if (map_ && writable_) {
        uint64_t mine = stamp_;
        __atomic_compare_exchange_n(map_ + stampWord_, &mine, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    stamp_ = 0;
}

uint64_t FileLock::counter() const {
    if (map_) return word(kCounterWord);
    uint8_t b[8] = {};
    if (fd_ < 0 || ::pread(fd_, b, sizeof b, 0) != ssize_t(sizeof b)) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

uint64_t FileLock::bump() {
    if (fd_ < 0 || !writable_) return 0;
    uint64_t v = counter() + 1;
    if (map_) {
        setWord(kCounterWord, v);
        return v;
    }
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    if (::pwrite(fd_, b, sizeof b, 0) != ssize_t(sizeof b))
        throw Error(Errc::Io, "Could not write file '" + pathFor(dbPath_) + "': " + std::strerror(errno) + ".");
    return v;
}

LockScope::LockScope(FileLock& l, FileLock::Mode m) : lock_(l), previous_(l.mode()) {
    if (previous_ == FileLock::Mode::Exclusive || previous_ == m) return;
    lock_.lock(m);
}

LockScope::~LockScope() {
    if (lock_.mode() == previous_) return;
    try {
        lock_.lock(previous_);
    } catch (...) {
    }
}

}  // namespace jet
