#include "pager.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {

namespace {

std::string osError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno) + ".";
}

// Takes the inter-process lock. When the wait fails and the lock is still held elsewhere,
// the failure is the lock's time-out (Cause::Locked), which a program tells its user as
// "in use by another program"; any other failure of locking stays as it came.
void takeLock(FileLock& lock, FileLock::Mode m) {
    try {
        lock.lock(m);
    } catch (const Error& e) {
        if (e.code() != Errc::Io || e.cause() != Cause::Other || !lock.active()) throw;
        if (lock.tryLock(m)) return;
        throw Error(Errc::Io, Cause::Locked, e.what());
    }
}

}  // namespace

Pager::Pager(const std::string& path, bool writable, std::chrono::milliseconds lockTimeout)
    : path_(path), writable_(writable), lockTimeout_(lockTimeout) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw Error(Errc::NotFound, "Could not find file '" + path + "'.");
        throw Error(Errc::Io, osError("Could not open file", path));
    }
    if (!S_ISREG(st.st_mode)) throw Error(Errc::NotAccess, "Unrecognized database format '" + path + "'.");
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) {
        if (writable && (errno == EACCES || errno == EROFS))
            throw Error(Errc::ReadOnly, osError("The file is read-only", path));
        throw Error(Errc::Io, osError("Could not open file", path));
    }
    try {
        recoverAtOpen();  // durability: an interrupted write is undone before anything is read
    } catch (...) {
        ::close(fd_);
        throw;
    }
    if (::fstat(fd_, &st) == 0) fileSize_ = uint64_t(st.st_size);
    setPageSize(pageSize_);
}

Pager::~Pager() {
    // Durability: a grouped window still open is synced and the idle journal emptied (under
    // the lock, as another process may have taken the journal over meanwhile).
    if (journal_) {
        try {
            lock_->lock(FileLock::Mode::Exclusive);
            journal_->sync();
            journal_->shrinkIfIdle();
        } catch (...) {
        }
    }
    journal_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void Pager::setPageSize(uint32_t size) {
    if (journal_ && size != pageSize_ && !journal_->windowOpen()) journal_.reset();  // durability
    pageSize_ = size;
    pageCount_ = uint32_t(fileSize_ / size);
    dropCache();
}

std::vector<uint8_t> Pager::readPrefix(size_t n) {
    std::vector<uint8_t> buf(n);
    ssize_t got = ::pread(fd_, buf.data(), n, 0);
    if (got < 0) throw Error(Errc::Io, osError("Could not read file", path_));
    buf.resize(size_t(got));
    return buf;
}

PageRef Pager::loadFromFile(uint32_t pgno) {
    auto buf = std::make_shared<PageBuf>(pageSize_);
    off_t at = off_t(uint64_t(pgno) * pageSize_);
    size_t done = 0;
    while (done < pageSize_) {
        ssize_t got = ::pread(fd_, buf->data() + done, pageSize_ - done, at + off_t(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Error(Errc::Io, osError("Could not read file", path_));
        }
        if (got == 0) break;  // appended page not yet in the file: zeros
        done += size_t(got);
    }
    return buf;
}

void Pager::remember(uint32_t pgno, const PageRef& p) {
    auto old = cache_.find(pgno);
    if (old != cache_.end()) {  // a page written again: replaced where it is, made newest
        PageRef previous = std::move(old->second.first);
        old->second.first = p;
        if (old->second.second != lru_.begin()) lru_.splice(lru_.begin(), lru_, old->second.second);
        recycle(std::move(previous));
        return;
    }
    lru_.push_front(pgno);
    cache_[pgno] = {p, lru_.begin()};
    while (cache_.size() > cacheLimit_ && !lru_.empty()) {
        auto last = cache_.find(lru_.back());
        PageRef evicted = std::move(last->second.first);
        cache_.erase(last);
        lru_.pop_back();
        recycle(std::move(evicted));
    }
}

// Keeps the buffer of a page version that only the cache held (every page buffer is made
// non-const, so taking it over is sound).
void Pager::recycle(PageRef&& old) {
    if (old && old.use_count() == 1 && old->size() == pageSize_ && spare_.size() < 16)
        spare_.push_back(std::move(const_cast<PageBuf&>(*old)));
}

PageBuf Pager::copyOf(uint32_t pgno) {
    PageRef p = page(pgno);
    if (spare_.empty()) return *p;
    PageBuf out = std::move(spare_.back());
    spare_.pop_back();
    out.assign(p->begin(), p->end());
    return out;
}

PageRef Pager::page(uint32_t pgno) {
    if (pgno >= pageCount_)
        throw Error(Errc::Corrupt, "Page " + std::to_string(pgno) + " is outside the file '" + path_ + "'.");
    if (!dirty_.empty()) {
        auto d = dirty_.find(pgno);
        if (d != dirty_.end()) return d->second;
    }
    auto c = cache_.find(pgno);
    if (c != cache_.end()) {
        if (c->second.second != lru_.begin()) lru_.splice(lru_.begin(), lru_, c->second.second);
        return c->second.first;
    }
    PageRef p = loadFromFile(pgno);
    remember(pgno, p);
    return p;
}

void Pager::beginStatement() {
    // Durability: the outermost statement holds the inter-process lock to its end.
    if (savepoints_.empty()) {
        acquire(writable_);
        statementLocked_ = true;
    }
    savepoints_.push_back({{}, pageCount_});
}

void Pager::noteWrite(uint32_t pgno) {
    auto& undo = savepoints_.back().undo;
    if (undo.count(pgno)) return;
    auto d = dirty_.find(pgno);
    undo.emplace(pgno, d != dirty_.end() ? d->second : PageRef());
}

void Pager::write(uint32_t pgno, const PageBuf& bytes) { write(pgno, PageBuf(bytes)); }

void Pager::write(uint32_t pgno, PageBuf&& bytes) {
    if (!writable_) throw Error(Errc::ReadOnly, "The database '" + path_ + "' is opened read-only.");
    if (!inStatement()) throw Error(Errc::Io, "Page write outside a statement.");
    if (pgno >= pageCount_ || bytes.size() != pageSize_)
        throw Error(Errc::Corrupt, "Page write outside the file (page " + std::to_string(pgno) + ").");
    noteWrite(pgno);
    dirty_[pgno] = std::make_shared<PageBuf>(std::move(bytes));
}

uint32_t Pager::appendPage() {
    if (!writable_) throw Error(Errc::ReadOnly, "The database '" + path_ + "' is opened read-only.");
    if (!inStatement()) throw Error(Errc::Io, "Page write outside a statement.");
    if (uint64_t(pageCount_ + 1) * pageSize_ > (uint64_t(2) << 30))
        throw Error(Errc::Constraint, "The database '" + path_ + "' has reached its maximum size.");
    uint32_t pgno = pageCount_++;
    noteWrite(pgno);
    dirty_[pgno] = std::make_shared<PageBuf>(pageSize_);
    return pgno;
}

void Pager::commitStatement() {
    if (savepoints_.empty()) return;
    if (savepoints_.size() > 1) {  // inner statement: its pages stay with the outer one,
        Savepoint inner = std::move(savepoints_.back());
        savepoints_.pop_back();
        auto& outer = savepoints_.back().undo;  // which can still undo them
        for (auto& [pgno, before] : inner.undo) outer.try_emplace(pgno, std::move(before));
        return;
    }
    savepoints_.pop_back();
    struct Unlock {  // durability: the statement's lock ends with it, also on failure
        Pager& p;
        ~Unlock() {
            if (p.statementLocked_) {
                p.statementLocked_ = false;
                p.release();
            }
        }
    } unlock{*this};
    writeDirtyPages();
}

void Pager::rollbackStatement() {
    if (savepoints_.empty()) return;
    for (auto& [pgno, before] : savepoints_.back().undo) {
        if (before)
            dirty_[pgno] = std::move(before);
        else
            dirty_.erase(pgno);
    }
    pageCount_ = savepoints_.back().pageCount;
    savepoints_.pop_back();
    if (savepoints_.empty() && statementLocked_) {  // durability
        statementLocked_ = false;
        release();
    }
}

void Pager::writeDirtyPages() {
    if (dirty_.empty()) return;
    // Durability: the journal writes the pages crash-safely (and puts the file back when a
    // write fails); the change counter, odd while pages are being written, tells other
    // processes that their cached pages are stale, or that a writer died mid-statement.
    std::vector<Journal::Page> pages;
    pages.reserve(dirty_.size());
    for (auto& [pgno, buf] : dirty_) {
        auto c = cache_.find(pgno);  // the committed version, saves the journal a read
        pages.push_back({pgno, buf->data(), c != cache_.end() ? c->second.first->data() : nullptr});
    }
    uint64_t newSize = std::max<uint64_t>(fileSize_, uint64_t(pageCount_) * pageSize_);
    try {
        lock_->bump();
        journal().commit(pages, fileSize_, newSize);
        seenChanges_ = lock_->bump();
    } catch (...) {
        dirty_.clear();
        dropCache();
        pageCount_ = uint32_t(fileSize_ / pageSize_);
        if (lock_->counter() & 1) seenChanges_ = lock_->bump();
        throw;
    }
    for (auto& [pgno, buf] : dirty_) remember(pgno, buf);
    dirty_.clear();
    fileSize_ = newSize;
}

// ---- durability: locking, change detection, journal ----

void Pager::recoverAtOpen() {
    lock_ = std::make_unique<FileLock>(path_, lockTimeout_);
    if (!Journal::hot(path_)) return;
    lock_->create();
    takeLock(*lock_, FileLock::Mode::Exclusive);
    try {
        repairFile();
    } catch (...) {
        lock_->unlock();
        throw;
    }
    lock_->unlock();
}

// Under the exclusive lock: replays a journal left behind (through a read-write descriptor
// of its own when the pager only reads) and marks the file as changed.
void Pager::repairFile() {
    int rw = writable_ ? fd_ : ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (rw < 0)
        throw Error(Errc::ReadOnly, "The database '" + path_ + "' needs an interrupted write undone, but it is read-only.");
    try {
        Journal::recover(path_, rw);
    } catch (...) {
        if (rw != fd_) ::close(rw);
        throw;
    }
    if (rw != fd_) ::close(rw);
    lock_->bump();
    if (lock_->counter() & 1) lock_->bump();
}

Journal& Pager::journal() {
    if (!journal_) {
        journal_ = std::make_unique<Journal>(path_, fd_, pageSize_);
        journal_->setGrouped(syncMode_ == SyncMode::Grouped);
        if (pendingFailCalls_) journal_->failAfter(pendingFailCalls_, pendingFailErrno_);
    }
    return *journal_;
}

void Pager::acquire(bool write) {
    FileLock::Mode want = write ? FileLock::Mode::Exclusive : FileLock::Mode::Shared;
    // A file opened for writing gets its lock file at the first access, not the first write:
    // until then every read would look for it again (two failed opens per access).
    if (writable_ && !lock_->active()) lock_->create();
    if (accessDepth_ > 0 && write && lock_->mode() == FileLock::Mode::Shared && !upgradedAt_) upgradedAt_ = accessDepth_;
    if (accessDepth_++ > 0 && !(write && lock_->mode() == FileLock::Mode::Shared)) return;
    try {
        takeLock(*lock_, want);
        refreshIfChanged();
    } catch (...) {
        if (--accessDepth_ == 0) lock_->unlock();
        throw;
    }
}

bool Pager::fileBusy(bool write) {
    if (accessDepth_ > 0 || lock_->mode() != FileLock::Mode::None) return false;
    if (!lock_->active()) {
        if (!writable_) return false;
        lock_->create();
        if (!lock_->active()) return false;
    }
    if (!lock_->tryLock(write ? FileLock::Mode::Exclusive : FileLock::Mode::Shared)) return true;
    lock_->unlock();
    return false;
}

void Pager::release() {
    if (accessDepth_ <= 0) return;
    if (--accessDepth_ == 0) {
        upgradedAt_ = 0;
        lock_->unlock();
    } else if (accessDepth_ == upgradedAt_) {
        // A write inside a scan of this process is over: back to the scan's shared lock, so
        // other processes may read again. Their writes in between are seen as any change is.
        upgradedAt_ = 0;
        try {
            lock_->lock(FileLock::Mode::Shared);
            refreshIfChanged();
        } catch (...) {
        }
    }
}

void Pager::refreshIfChanged() {
    uint64_t c = lock_->counter();
    bool changed = c != seenChanges_;
    if ((c & 1) && lock_->mode() != FileLock::Mode::Exclusive) {
        // A writer died while writing pages: repair needs the exclusive lock.
        takeLock(*lock_, FileLock::Mode::Exclusive);
        c = lock_->counter();
    }
    // A change seen under a shared lock (a read) leaves the journal for the next exclusive
    // one: another process may have closed our window, and our next write must know.
    if (changed) journalUnchecked_ = true;
    if (lock_->mode() == FileLock::Mode::Exclusive) {
        // Only another process (or a crashed one, which leaves the counter odd) can have
        // touched the journal since our last statement.
        if (writable_ && (journalUnchecked_ || (c & 1))) {
            changed |= journal().takeOver();
            journalUnchecked_ = false;
        } else if (c & 1) {
            if (Journal::hot(path_)) repairFile();
            changed = true;
        }
        if (lock_->counter() & 1) lock_->bump();
        c = lock_->counter();
    }
    if (!changed) return;
    seenChanges_ = c;
    dropCache();
    struct stat st {};
    if (::fstat(fd_, &st) == 0) fileSize_ = uint64_t(st.st_size);
    pageCount_ = uint32_t(fileSize_ / pageSize_);
    if (staleHook_) staleHook_();
}

void Pager::setSyncMode(SyncMode mode) {
    if (mode == syncMode_) return;
    if (mode == SyncMode::Full) flush();
    syncMode_ = mode;
    if (journal_) journal_->setGrouped(mode == SyncMode::Grouped);
}

void Pager::flush() {
    if (!journal_ || !journal_->windowOpen()) return;
    AccessScope exclusive(*this, true);
    journal_->sync();
}

void Pager::injectWriteFailure(int calls, int err) {
    pendingFailCalls_ = calls;
    pendingFailErrno_ = err;
    if (journal_) journal_->failAfter(calls, err);
}

}  // namespace jet
