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

}  // namespace

Pager::Pager(const std::string& path, bool writable) : path_(path), writable_(writable) {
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
    fileSize_ = uint64_t(st.st_size);
    setPageSize(pageSize_);
}

Pager::~Pager() {
    if (fd_ >= 0) ::close(fd_);
}

void Pager::setPageSize(uint32_t size) {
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
    if (old != cache_.end()) {
        lru_.erase(old->second.second);
        cache_.erase(old);
    }
    lru_.push_front(pgno);
    cache_[pgno] = {p, lru_.begin()};
    while (cache_.size() > cacheLimit_ && !lru_.empty()) {
        cache_.erase(lru_.back());
        lru_.pop_back();
    }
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
    savepoints_.push_back({dirty_, pageCount_});
}

void Pager::write(uint32_t pgno, const PageBuf& bytes) {
    if (!writable_) throw Error(Errc::ReadOnly, "The database '" + path_ + "' is opened read-only.");
    if (!inStatement()) throw Error(Errc::Io, "Page write outside a statement.");
    if (pgno >= pageCount_ || bytes.size() != pageSize_)
        throw Error(Errc::Corrupt, "Page write outside the file (page " + std::to_string(pgno) + ").");
    dirty_[pgno] = std::make_shared<PageBuf>(bytes);
}

uint32_t Pager::appendPage() {
    if (!writable_) throw Error(Errc::ReadOnly, "The database '" + path_ + "' is opened read-only.");
    if (!inStatement()) throw Error(Errc::Io, "Page write outside a statement.");
    if (uint64_t(pageCount_ + 1) * pageSize_ > (uint64_t(2) << 30))
        throw Error(Errc::Constraint, "The database '" + path_ + "' has reached its maximum size.");
    uint32_t pgno = pageCount_++;
    dirty_[pgno] = std::make_shared<PageBuf>(pageSize_);
    return pgno;
}

void Pager::commitStatement() {
    if (savepoints_.empty()) return;
    savepoints_.pop_back();
    if (!savepoints_.empty()) return;  // inner statement: its pages stay with the outer one
    writeDirtyPages();
}

void Pager::rollbackStatement() {
    if (savepoints_.empty()) return;
    dirty_ = std::move(savepoints_.back().dirty);
    pageCount_ = savepoints_.back().pageCount;
    savepoints_.pop_back();
}

void Pager::writeDirtyPages() {
    for (auto& [pgno, buf] : dirty_) {
        off_t at = off_t(uint64_t(pgno) * pageSize_);
        size_t done = 0;
        while (done < pageSize_) {
            ssize_t n = ::pwrite(fd_, buf->data() + done, pageSize_ - done, at + off_t(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // What reached the file is unknown now: forget cached pages.
                dirty_.clear();
                dropCache();
                throw Error(Errc::Io, osError("Could not write file", path_));
            }
            done += size_t(n);
        }
        remember(pgno, buf);
    }
    dirty_.clear();
    fileSize_ = std::max<uint64_t>(fileSize_, uint64_t(pageCount_) * pageSize_);
}

}  // namespace jet
