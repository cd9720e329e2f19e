// Page access to a database file: a bounded read cache and a per-statement buffer of
// dirty pages. Nothing reaches the file before commitStatement(); rollbackStatement()
// forgets every change of the statement.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filelock.h"
#include "jet.h"
#include "journal.h"

namespace jet {

using PageBuf = std::vector<uint8_t>;
using PageRef = std::shared_ptr<const PageBuf>;

class Pager {
public:
    // Opens the file; throws Error(NotFound) when it does not exist, Error(Io) otherwise.
    // The page size is not known before the header is read: call setPageSize() then.
    Pager(const std::string& path, bool writable, std::chrono::milliseconds lockTimeout = std::chrono::seconds(20));
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    const std::string& path() const { return path_; }
    bool writable() const { return writable_; }
    uint32_t pageSize() const { return pageSize_; }
    void setPageSize(uint32_t size);
    // Pages in the file plus pages appended by the open statement.
    uint32_t pageCount() const { return pageCount_; }
    uint64_t fileSize() const { return fileSize_; }

    // Reads the first `n` bytes of the file, bypassing the cache (header sniffing).
    std::vector<uint8_t> readPrefix(size_t n);

    // A page (dirty version first). Throws Error(Corrupt) for a page outside the file.
    PageRef page(uint32_t pgno);
    void read(uint32_t pgno, PageBuf& out) { out = *page(pgno); }
    // A copy of the page to change and write back, in a buffer of a page version nobody
    // holds any more where there is one (spares a page-sized allocation per write).
    PageBuf copyOf(uint32_t pgno);

    // Statement buffer. Statements nest: an inner statement is a savepoint of the outer one.
    void beginStatement();
    void write(uint32_t pgno, const PageBuf& bytes);  // inside a statement only
    void write(uint32_t pgno, PageBuf&& bytes);       // the same, taking the buffer over
    uint32_t appendPage();                            // zero page at the end of the file
    void commitStatement();
    void rollbackStatement();
    bool inStatement() const { return !savepoints_.empty(); }
    const std::map<uint32_t, PageRef>& dirtyPages() const { return dirty_; }

    // Cache bound in pages (default 512 pages = 2 MiB with 4 KiB pages).
    void setCacheLimit(size_t pages) { cacheLimit_ = pages; }
    int fd() const { return fd_; }

    // ---- Durability (sharing and crash safety; see filelock.h, journal.h) ----
    // Every API call's reads and writes run inside an access scope (AccessScope below). The
    // outermost one takes the inter-process lock (shared to read, exclusive to write; the
    // outermost statement takes the exclusive one itself and keeps it to its end) and, when
    // another process changed the file since we last looked, drops the cached pages and
    // calls the stale hook so the owner reloads what it derived from them (catalog, TDEFs).
    void acquire(bool write);
    // Database::fileBusy.
    bool fileBusy(bool write);
    void release();
    void setStaleHook(std::function<void()> hook) { staleHook_ = std::move(hook); }
    void setSyncMode(SyncMode mode);
    SyncMode syncMode() const { return syncMode_; }
    void flush();
    // Tests: make the nth following write/sync of a commit fail with `err` (see journal.h).
    void injectWriteFailure(int calls, int err);

private:
    // What a rollback puts back: each page's dirty version from before the savepoint's first
    // write to it (null: it had none), so opening a statement costs nothing however many pages
    // the outer one holds.
    struct Savepoint {
        std::unordered_map<uint32_t, PageRef> undo;
        uint32_t pageCount;
    };
    PageRef loadFromFile(uint32_t pgno);
    void remember(uint32_t pgno, const PageRef& p);
    void recycle(PageRef&& old);
    void noteWrite(uint32_t pgno);
    void writeDirtyPages();  // the commit point: dirty pages to the file
    void dropCache() { cache_.clear(); lru_.clear(); }
    // Durability helpers.
    void recoverAtOpen();
    void repairFile();
    Journal& journal();
    void refreshIfChanged();

    std::string path_;
    bool writable_ = false;
    int fd_ = -1;
    uint32_t pageSize_ = 4096;
    uint32_t pageCount_ = 0;
    uint64_t fileSize_ = 0;
    size_t cacheLimit_ = 512;
    std::list<uint32_t> lru_;
    std::unordered_map<uint32_t, std::pair<PageRef, std::list<uint32_t>::iterator>> cache_;
    std::map<uint32_t, PageRef> dirty_;
    std::vector<Savepoint> savepoints_;
    std::vector<PageBuf> spare_;  // buffers of page versions dropped from the cache

    // Durability state.
    std::unique_ptr<FileLock> lock_;
    std::chrono::milliseconds lockTimeout_;
    std::unique_ptr<Journal> journal_;
    int accessDepth_ = 0;
    int upgradedAt_ = 0;  // depth at which a held shared lock became exclusive for a write
    bool statementLocked_ = false;
    uint64_t seenChanges_ = ~uint64_t(0);  // unknown: the first access reloads
    bool journalUnchecked_ = false;        // another process wrote since the journal last looked
    std::function<void()> staleHook_;
    SyncMode syncMode_ = SyncMode::Full;
    int pendingFailCalls_ = 0, pendingFailErrno_ = 0;
};

// Holds the shared inter-process lock (or the stronger one already held) from construction
// to end(): a scan keeps it for its whole run, so that it sees one state of the file, never
// part of another process's statement.
class ReadHold {
public:
    explicit ReadHold(Pager& p) : p_(&p) { p.acquire(false); }
    ~ReadHold() { end(); }
    void end() {
        if (!p_) return;
        Pager* p = p_;
        p_ = nullptr;
        p->release();
    }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

private:
    Pager* p_;
};

// Holds the pager's inter-process lock for one API call (nests).
class AccessScope {
public:
    AccessScope(Pager& p, bool write) : p_(p) { p_.acquire(write); }
    ~AccessScope() { p_.release(); }
    AccessScope(const AccessScope&) = delete;
    AccessScope& operator=(const AccessScope&) = delete;

private:
    Pager& p_;
};

}  // namespace jet
