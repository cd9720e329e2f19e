#include "filelock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
// The lock file's words: the change counter, then when a process waiting for a lock last
// tried (monotonic clock, ns; 0 when nobody waits).
constexpr size_t kCounterWord = 0, kWaitingWord = 1;
constexpr int64_t kRecentNs = 2'000'000;                   // a wait stamp older than this is stale
constexpr auto kCourtesy = std::chrono::milliseconds(10);  // a writer defers to a waiter at most this long

uint64_t monotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000ull + uint64_t(t.tv_nsec);
}

int lockOperation(FileLock::Mode m) {
    switch (m) {
    case FileLock::Mode::Shared: return LOCK_SH;
    case FileLock::Mode::Exclusive: return LOCK_EX;
    default: return LOCK_UN;
    }
}

}  // namespace

FileLock::FileLock(const std::string& dbPath, std::chrono::milliseconds timeout)
    : dbPath_(dbPath), timeout_(timeout) {
    openFile(false);
}

// Readers never create the lock file (a folder of read-only samples stays as it is); the
// first writer does. While it is absent every lock call looks for it again.
void FileLock::openFile(bool create) {
    if (fd_ >= 0) return;
    const std::string path = pathFor(dbPath_);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    writable_ = fd_ >= 0;
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    // The counter is read and bumped by every statement: mapped, that costs no system call.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size < kMapSize && writable_) (void)!::ftruncate(fd_, kMapSize);
    if (::fstat(fd_, &st) == 0 && st.st_size >= kMapSize) {
        void* m = ::mmap(nullptr, kMapSize, writable_ ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) map_ = static_cast<uint64_t*>(m);
    }
}

void FileLock::create() { openFile(true); }

FileLock::~FileLock() {
    if (map_) ::munmap(map_, kMapSize);
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

bool FileLock::setLock(Mode m) {
    while (::flock(fd_, lockOperation(m) | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        throw Error(Errc::Io, "Could not lock the database '" + dbPath_ + "': " + std::strerror(errno) + ".");
    }
    return true;
}

bool FileLock::tryLock(Mode m) {
    if (!active() && mode_ == Mode::None && m != Mode::None) openFile(false);
    if (!active() || m == mode_) {
        mode_ = m;
        return true;
    }
    if (m == Mode::Exclusive && mode_ == Mode::Shared) setLock(Mode::None);  // no upgrade deadlocks
    if (!setLock(m)) {
        mode_ = Mode::None;  // a failed conversion has dropped the lock held before
        return false;
    }
    mode_ = m;
    return true;
}

// A writer going back to the exclusive lock while another process waits lets that process
// in first (flock has no queue: a process writing statement after statement would otherwise
// keep readers and other writers out until they give up).
void FileLock::lock(Mode m) {
    if (m == Mode::Exclusive && mode_ == Mode::None && waitingStamp()) {
        const auto until = std::chrono::steady_clock::now() + kCourtesy;
        while (someoneWaits() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    auto pause = std::chrono::microseconds(50);
    bool waited = false;
    while (!tryLock(m)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            if (waited) stampWaiting(0);
            throw Error(Errc::Io, "The database '" + dbPath_ + "' is locked by another program.");
        }
        stampWaiting(monotonicNs());
        waited = true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    if (waited) stampWaiting(0);
}

uint64_t* FileLock::waitingStamp() const { return map_ && writable_ ? map_ + kWaitingWord : nullptr; }

bool FileLock::someoneWaits() const {
    uint64_t* w = waitingStamp();
    if (!w) return false;
    uint64_t at = __atomic_load_n(w, __ATOMIC_RELAXED);
    return at != 0 && int64_t(monotonicNs() - at) < kRecentNs;
}

void FileLock::stampWaiting(uint64_t at) {
    if (uint64_t* w = waitingStamp()) __atomic_store_n(w, at, __ATOMIC_RELAXED);
}

uint64_t FileLock::counter() const {
    if (map_) return __atomic_load_n(map_ + kCounterWord, __ATOMIC_SEQ_CST);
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
        __atomic_store_n(map_ + kCounterWord, v, __ATOMIC_SEQ_CST);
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
