#include "journal.h"

#include "engine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {

namespace {

// Format versions: 2 summed pages by blocks; 3 gave each record a check of its head and a
// batch number, aligned records to 8 bytes, and put the machine's boot id in the header.
constexpr char kMagic[8] = {'L', 'u', 'm', 'J', 'r', 'n', 'l', '3'};
constexpr uint64_t kHeaderSize = 512;  // one sector: written whole or not at all
constexpr size_t kHeaderUsed = 64;
constexpr uint32_t kSector = 512;      // what a power loss may tear a page write into
// Record head: type, payload length, batch (the commit that wrote it), check of the payload,
// check of the head. Records start at multiples of 8 bytes.
constexpr size_t kRecordHead = 32;
constexpr uint32_t kImage = 1, kStatement = 2, kVoid = 3;  // kVoid: a statement that failed
constexpr uint64_t kWindowLimit = 64ull << 20;  // a longer window is synced early
constexpr uint64_t kJournalLimit = 512ull << 20;  // larger is not one of ours
constexpr uint64_t kFileLimit = 4ull << 30;        // no database grows beyond this
constexpr size_t kLikelyPages = 64;                  // pages imaged ahead when a window opens

// Little-endian fields, appended whole (records are built on every statement).
template <int N>
void putLe(std::string& s, uint64_t v) {
    char b[N];
    for (int i = 0; i < N; ++i) b[i] = char(v >> (8 * i));
    s.append(b, N);
}
void put32(std::string& s, uint32_t v) { putLe<4>(s, v); }
void put64(std::string& s, uint64_t v) { putLe<8>(s, v); }
void putAt(std::string& s, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}
uint64_t get(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// What names a database file: its first sector (header, creation date, password field),
// which a power loss cannot tear.
uint64_t identity(const uint8_t* page0) { return journalHash(page0, 512); }

// Both checks are seeded by the window's salt and the record's place, so a record of an
// earlier window, or one moved, fails them.
uint64_t payloadCheck(uint64_t salt, uint64_t at, const uint8_t* payload, size_t n) {
    return journalHash(payload, n, salt ^ (at * 0x9E3779B97F4A7C15ull) ^ n);
}
uint64_t headCheck(uint64_t salt, uint64_t at, const uint8_t* head) {
    return journalHash(head, kRecordHead - 8, rotl(salt, 23) ^ (at * 0xC2B2AE3D27D4EB4Full) ^ 0x4A524E4C);
}
size_t padded(size_t n) { return (n + 7) & ~size_t(7); }

std::string osMessage(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno) + ".";
}

// Whether the 8 bytes at i (fewer at the page's end) differ.
bool wordDiffers(const uint8_t* before, const uint8_t* after, uint32_t i, uint32_t size) {
    if (i + 8 > size) return std::memcmp(before + i, after + i, size - i) != 0;
    uint64_t a, b;
    std::memcpy(&a, before + i, 8);
    std::memcpy(&b, after + i, 8);
    return a != b;
}

// First offset in [from, size), in steps of 8 bytes, whose word differs; or size. Long equal
// stretches go to libc's memcmp, the widest compare the machine has (every page of every
// statement is diffed).
uint32_t firstChangedWord(const uint8_t* before, const uint8_t* after, uint32_t from, uint32_t size) {
    uint32_t i = from;
    while (i + 256 <= size && std::memcmp(before + i, after + i, 256) == 0) i += 256;
    for (; i < size; i += 8)
        if (wordDiffers(before, after, i, size)) return i;
    return size;
}

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // (offset, length)

// Changed runs of a page in whole 8-byte words: (u16 offset, u16 length, bytes)...; one equal
// word between changed ones is folded into the run. Appended to `out`; the runs' extents go
// to `runs`.
void diffPage(const uint8_t* before, const uint8_t* after, uint32_t size, std::string& out, Runs& runs) {
    runs.clear();
    uint32_t i = firstChangedWord(before, after, 0, size);
    while (i < size) {
        uint32_t start = i, end = i + 8;
        while (end < size) {
            if (wordDiffers(before, after, end, size))
                end += 8;
            else if (end + 8 < size && wordDiffers(before, after, end + 8, size))
                end += 16;
            else
                break;
        }
        end = std::min(end, size);
        uint32_t len = end - start;
        out.push_back(char(start & 0xFF));
        out.push_back(char(start >> 8));
        out.push_back(char(len & 0xFF));
        out.push_back(char(len >> 8));
        out.append(reinterpret_cast<const char*>(after + start), len);
        runs.emplace_back(start, len);
        i = firstChangedWord(before, after, end, size);
    }
}

// A page's check value: the sum of its 64-byte blocks' hashes, each seeded by its place, so
// that a statement changing a few blocks updates the sum without reading the whole page.
constexpr uint32_t kSumBlock = 64;

uint64_t blockHash(const uint8_t* page, uint32_t block, uint32_t size) {
    uint32_t at = block * kSumBlock;
    return journalHash(page + at, std::min(kSumBlock, size - at), (block + 1) * 0x9E3779B97F4A7C15ull);
}

uint64_t pageSum(const uint8_t* page, uint32_t size) {
    uint64_t sum = 0;
    for (uint32_t b = 0; b * kSumBlock < size; ++b) sum += blockHash(page, b, size);
    return sum;
}

// The sum of `after` from the sum of `before` and the runs where the two differ.
uint64_t updatedSum(uint64_t sum, const uint8_t* before, const uint8_t* after, uint32_t size, const Runs& runs) {
    uint32_t done = 0;  // blocks below this one are accounted for
    for (auto [start, len] : runs) {
        for (uint32_t b = std::max(done, start / kSumBlock); b * kSumBlock < start + len; ++b)
            sum += blockHash(after, b, size) - blockHash(before, b, size);
        done = std::max(done, (start + len + kSumBlock - 1) / kSumBlock);
    }
    return sum;
}

// Applies runs to a page; false when they do not fit (not a record of ours).
bool applyDiff(std::vector<uint8_t>& page, const uint8_t* p, size_t n) {
    size_t at = 0;
    while (at < n) {
        if (n - at < 4) return false;
        uint32_t off = uint32_t(get(p + at, 2)), len = uint32_t(get(p + at + 2, 2));
        at += 4;
        if (len > n - at || off + uint64_t(len) > page.size()) return false;
        std::memcpy(page.data() + off, p + at, len);
        at += len;
    }
    return true;
}

struct JournalHeader {
    uint32_t pageSize = 0;
    uint32_t flags = 0;  // kGroupedWindow
    uint64_t salt = 0, startSize = 0, regionStart = 0;
    uint64_t page0Hash = 0;  // identity() of the database when the window opened
    uint64_t boot = 0;       // bootId() of the machine's run that wrote the window
};
constexpr uint32_t kGroupedWindow = 1;

std::string encodeHeader(const JournalHeader& h) {
    std::string s(kMagic, sizeof kMagic);
    put32(s, h.pageSize);
    put32(s, h.flags);
    put64(s, h.salt);
    put64(s, h.startSize);
    put64(s, h.regionStart);
    put64(s, h.page0Hash);
    put64(s, h.boot);
    put64(s, journalHash(s.data(), s.size()));
    return s;
}

// What the first bytes of a journal file say.
enum class HeaderKind {
    None,      // empty or closed: nothing to replay
    Open,      // a window of this format
    Damaged,   // this format's magic over a header that fails its check
    Older,     // a window of an older format, which this version cannot read
    Unmarked,  // bytes with no header of ours before them (see startOf())
};

constexpr char kClosed[8] = {'L', 'u', 'm', 'J', 'r', 'n', 'l', 'X'};  // see closedHeader()

HeaderKind readHeader(const uint8_t* p, size_t n, JournalHeader& h) {
    if (n == 0 || (n >= sizeof kClosed && std::memcmp(p, kClosed, sizeof kClosed) == 0)) return HeaderKind::None;
    if (n < sizeof kMagic) return HeaderKind::Unmarked;
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        bool older = std::memcmp(p, kMagic, sizeof kMagic - 1) == 0 && p[7] >= '1' && p[7] < kMagic[7];
        return older ? HeaderKind::Older : HeaderKind::Unmarked;
    }
    if (n < kHeaderUsed || get(p + 56, 8) != journalHash(p, 56)) return HeaderKind::Damaged;
    h.pageSize = uint32_t(get(p + 8, 4));
    h.flags = uint32_t(get(p + 12, 4));
    h.salt = get(p + 16, 8);
    h.startSize = get(p + 24, 8);
    h.regionStart = get(p + 32, 8);
    h.page0Hash = get(p + 40, 8);
    h.boot = get(p + 48, 8);
    bool sane = h.pageSize >= kSector && h.pageSize <= 65536 && h.pageSize % kSector == 0 &&
                h.regionStart >= kHeaderSize && h.regionStart % 8 == 0 && h.startSize <= kFileLimit &&
                h.startSize % h.pageSize == 0;
    return sane ? HeaderKind::Open : HeaderKind::Damaged;
}

bool decodeJournalHeader(const uint8_t* p, size_t n, JournalHeader& h) { return readHeader(p, n, h) == HeaderKind::Open; }

bool readAll(int fd, uint64_t at, void* buf, size_t n, size_t* got) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, static_cast<uint8_t*>(buf) + done, n - done, off_t(at + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    *got = done;
    return true;
}

bool writeAll(int fd, const void* buf, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd, static_cast<const uint8_t*>(buf) + done, n - done, off_t(at + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

uint64_t freshSalt() {
    static std::random_device rd;
    static uint64_t counter = 0;
    uint64_t s = (uint64_t(rd()) << 32) ^ rd();
    return s ^ (uint64_t(::getpid()) << 20) ^ ++counter ^
           uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The machine's current run (Linux's boot id): a window written in this run cannot have lost
// writes the kernel accepted, so every page it touched must be in a state it explains.
std::atomic<bool> assumeRestart{false};

uint64_t bootId() {
    static const uint64_t id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string s;
        std::getline(in, s);
        return s.empty() ? 0 : journalHash(s.data(), s.size());
    }();
    return id;
}

bool clearHeaderOf(int jfd, uint64_t salt);

// Whether the file was last written before the machine last started (or that cannot be told),
// so that writes to it since its last sync may have been lost.
bool writtenBeforeBoot(int fd) {
    if (assumeRestart) return true;
    struct stat st {};
    timespec now {}, up {};
    if (::fstat(fd, &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &up) != 0)
        return true;
    return st.st_mtim.tv_sec < now.tv_sec - up.tv_sec;
}

// What a journal file holds, from its first sector `p` (n bytes of it, fewer when the file is
// shorter). A window's first records never lie behind a blank first sector: a journal that
// was empty gets them in one write with a closed header in front. So bytes behind no header
// of ours are a lost header, unless a power loss since dropped the first sector's write.
HeaderKind startOf(int fd, const uint8_t* p, size_t n, JournalHeader& h) {
    HeaderKind kind = readHeader(p, n, h);
    if (kind != HeaderKind::Unmarked) return kind;
    bool blank = std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
    return blank && writtenBeforeBoot(fd) ? HeaderKind::None : HeaderKind::Damaged;
}

HeaderKind startOf(int fd, JournalHeader& h) {
    uint8_t buf[kHeaderSize];
    size_t got = 0;
    if (!readAll(fd, 0, buf, sizeof buf, &got)) return HeaderKind::None;
    return startOf(fd, buf, got, h);
}

void syncFolderOf(const std::string& path) {
    std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// A journal that is not applied: its bytes go to a new file beside it, "<journal>-rejected"
// (-2, -3... when taken), the journal itself is cleared (other processes keep it open, so it
// is not renamed), and the database stays as it is. Throws Error(Corrupt) saying so.
[[noreturn]] void setAside(const std::string& dbPath, int jfd, const std::string& reason) {
    const std::string path = Journal::pathFor(dbPath);
    std::string aside;
    int out = -1;
    for (int n = 1; n < 1000 && out < 0; ++n) {
        aside = path + "-rejected" + (n > 1 ? "-" + std::to_string(n) : "");
        out = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0 && errno != EEXIST) break;
    }
    auto cannotKeep = [&] {
        std::string why = std::strerror(errno);
        if (out >= 0) ::close(out);
        throw Error(Errc::Io, "The journal '" + path + "' does not fit the database '" + dbPath + "' (" + reason +
                                  ") and could not be kept aside as '" + aside + "': " + why + ".");
    };
    if (out < 0) cannotKeep();
    std::vector<uint8_t> buf(1 << 20);
    for (uint64_t at = 0;;) {
        size_t got = 0;
        if (!readAll(jfd, at, buf.data(), buf.size(), &got) || !writeAll(out, buf.data(), got, at)) cannotKeep();
        if (got < buf.size()) break;
        at += got;
    }
    if (::fsync(out) != 0) cannotKeep();
    ::close(out);
    syncFolderOf(aside);
    if (!clearHeaderOf(jfd, 0) || ::fdatasync(jfd) != 0) throw Error(Errc::Io, osMessage("Could not write file", path));
    (void)!::ftruncate(jfd, 0);
    throw Error(Errc::Corrupt, "The journal '" + path + "' was not applied to the database '" + dbPath + "': " + reason +
                                   ". The database was left as it was; the journal was kept as '" + aside + "'.");
}

// Replays the journal in `jfd` onto the database in `dbFd`. See journal.h.
class Replay {
public:
    Replay(const std::string& dbPath, int dbFd, int jfd) : dbPath_(dbPath), dbFd_(dbFd), jfd_(jfd) {}

    // True when the database file changed. A journal that is not applied is set aside
    // (setAside() throws).
    bool run() {
        struct stat st {};
        if (::fstat(jfd_, &st) != 0) fail("Could not read file", Journal::pathFor(dbPath_));
        if (st.st_size == 0) return false;
        if (uint64_t(st.st_size) > kJournalLimit) return reject("it is larger than any journal of ours");
        bytes_.resize(size_t(st.st_size));
        size_t got = 0;
        if (!readAll(jfd_, 0, bytes_.data(), bytes_.size(), &got)) fail("Could not read file", Journal::pathFor(dbPath_));
        bytes_.resize(got);
        switch (startOf(jfd_, bytes_.data(), std::min<size_t>(bytes_.size(), kHeaderSize), h_)) {
        case HeaderKind::None: return false;
        case HeaderKind::Older: return reject("it was written by an older version of the program, whose journals cannot be read");
        case HeaderKind::Damaged:
        case HeaderKind::Unmarked: return reject("its header is damaged");
        case HeaderKind::Open: break;
        }
        // A window written in an earlier run of the machine may have lost writes the kernel
        // held (a power loss): any sectors written after the journal's last sync, so holes
        // anywhere in its unsynced tail; and in grouped windows, where records are not synced
        // before their pages are written, pages in states no surviving record explains.
        restarted_ = h_.boot != bootId() || h_.boot == 0 || assumeRestart;
        lossPossible_ = (h_.flags & kGroupedWindow) && restarted_;
        rebuild();
        if (!damage_.empty()) return reject(damage_);
        if (!page0History_.count(identity(dbPage(0).data())))
            return reject("it belongs to another database (the file's first page is not one the journal knows)");
        if (!lossPossible_ && !explained())
            return reject("the file's pages are not in any state the journal describes, so the journal belongs to "
                          "another copy of the file, or the file was changed without it");
        bool changed = differs();
        if (changed) writeBack();
        if (::fdatasync(dbFd_) != 0) fail("Could not write file", dbPath_);
        return changed;
    }

private:
    [[noreturn]] void fail(const std::string& what, const std::string& path) {
        throw Error(Errc::Io, osMessage(what, path));
    }
    [[noreturn]] bool reject(const std::string& reason) { setAside(dbPath_, jfd_, reason); }

    std::vector<uint8_t> dbPage(uint32_t pgno) {
        std::vector<uint8_t> page(h_.pageSize, 0);
        size_t got = 0;
        if (!readAll(dbFd_, uint64_t(pgno) * h_.pageSize, page.data(), page.size(), &got))
            fail("Could not read file", dbPath_);
        return page;
    }

    struct Record {
        uint32_t type = 0, batch = 0;
        const uint8_t* payload = nullptr;
        size_t len = 0;
        uint64_t next = 0;
    };

    // The record at `at` when both its checks hold.
    bool recordAt(uint64_t at, Record& r) const {
        if (at + kRecordHead > bytes_.size()) return false;
        const uint8_t* p = bytes_.data() + at;
        if (get(p + 24, 8) != headCheck(h_.salt, at, p)) return false;
        r.type = uint32_t(get(p, 4));
        r.len = size_t(get(p + 4, 4));
        r.batch = uint32_t(get(p + 8, 4));
        if (r.len > bytes_.size() - at - kRecordHead) return false;
        r.payload = p + kRecordHead;
        if (get(p + 16, 8) != payloadCheck(h_.salt, at, r.payload, r.len)) return false;
        r.next = at + kRecordHead + padded(r.len);
        return true;
    }

    // The pages as the last complete statement left them, and every state of them the window
    // knows. The records are applied in order up to the first that fails its checks. In this
    // run of the machine a kill leaves every write the kernel accepted and tears only the end
    // of the one in progress; the header is written after the window's first records. So a
    // walk that stops before the first statement's record, or a sound record of the window
    // past a bad one, means damage. After a restart the writes since the last sync may be lost
    // anywhere (holes), so the walk may stop early, and images further on are still the pages'
    // window-start contents; but a sound record of batch m proves that every sync before it
    // returned, so a bad record that such a sync covered is damage all the same. Synced before
    // their pages are written: the first batch, every batch of a durable window, and every
    // batch that images a page.
    void rebuild() {
        size_ = maxSize_ = h_.startSize;
        page0History_.insert(h_.page0Hash);
        uint64_t at = h_.regionStart;
        uint32_t lastBatch = 0;
        bool firstBatchRead = false, midBatch = false;
        Record r;
        while (damage_.empty() && recordAt(at, r)) {
            lastBatch = r.batch;
            midBatch = r.type == kImage;  // a batch's images come before its statement
            firstBatchRead |= !midBatch;
            take(r, true);
            at = r.next;
        }
        if (!damage_.empty()) return;
        if (!firstBatchRead && !restarted_) {
            damage_ = "it ends before the records its header announces (it was cut short)";
            return;
        }
        // The batch the first bad record belongs to (one whose images were read was synced),
        // and the first batch from it on known to have been synced.
        const uint32_t bad = midBatch ? lastBatch : lastBatch + 1;
        uint32_t synced = bad == 1 || !(h_.flags & kGroupedWindow) || midBatch ? bad : UINT32_MAX;
        for (uint64_t pos = at + 8; pos + kRecordHead <= bytes_.size(); pos += 8) {
            if (!recordAt(pos, r)) continue;
            if (r.batch >= lastBatch) {  // lower: leftovers of a failed write
                if (!restarted_ || r.batch > synced) {
                    damage_ = "it is damaged (a record in the middle fails its check)";
                    return;
                }
                if (r.type == kImage && r.batch >= bad) synced = std::min(synced, r.batch);
            }
            if (r.type == kImage) take(r, false);  // older leftovers of a failed write, or lost writes
            if (!damage_.empty()) return;
            pos = r.next - 8;
        }
    }

    void take(const Record& r, bool inOrder) {
        bool ok = r.type == kImage        ? image(r.payload, r.len)
                  : r.type == kStatement ? statement(r.payload, r.len, inOrder)
                  : r.type == kVoid      ? statement(r.payload, r.len, false)
                                         : false;
        if (!ok && damage_.empty()) damage_ = "it is damaged (a record that passes its check does not fit the window)";
    }

    bool image(const uint8_t* p, size_t n) {
        if (n != 4 + h_.pageSize) return false;
        uint32_t pgno = uint32_t(get(p, 4));
        if (uint64_t(pgno) * h_.pageSize >= h_.startSize) return false;
        if (!pages_.count(pgno)) {
            pages_[pgno].assign(p + 4, p + n);
            knowState(pgno, p + 4);
        }
        return true;
    }

    // A statement's record: applied when `apply`, else (a voided statement, or one after a
    // damaged record) only its page states are known.
    bool statement(const uint8_t* p, size_t n, bool apply) {
        if (n < 12) return false;
        uint64_t sizeAfter = get(p, 8);
        uint32_t count = uint32_t(get(p + 8, 4));
        if (sizeAfter > kFileLimit || sizeAfter % h_.pageSize != 0) return false;
        size_t at = 12;
        std::map<uint32_t, std::vector<uint8_t>> changed;
        for (uint32_t i = 0; i < count; ++i) {
            if (n - at < 16) return false;
            uint32_t pgno = uint32_t(get(p + at, 4));
            uint64_t hash = get(p + at + 4, 8);
            uint32_t dlen = uint32_t(get(p + at + 12, 4));
            at += 16;
            if (dlen > n - at || uint64_t(pgno) * h_.pageSize >= sizeAfter) return false;
            // Every existing page a window changes was imaged first.
            bool existing = uint64_t(pgno) * h_.pageSize < h_.startSize;
            if (existing && !pages_.count(pgno)) return false;
            std::vector<uint8_t> page = current(pgno);
            if (!applyDiff(page, p + at, dlen) || pageSum(page.data(), h_.pageSize) != hash) return false;
            knowState(pgno, page.data());
            changed[pgno] = std::move(page);
            at += dlen;
        }
        maxSize_ = std::max(maxSize_, sizeAfter);
        if (!apply) return true;
        for (auto& [pgno, page] : changed) {
            if (pgno == 0) page0History_.insert(identity(page.data()));
            pages_[pgno] = std::move(page);
        }
        size_ = sizeAfter;
        return true;
    }

    std::vector<uint8_t> current(uint32_t pgno) {
        auto it = pages_.find(pgno);
        if (it != pages_.end()) return it->second;
        return std::vector<uint8_t>(h_.pageSize, 0);  // a page the window appended
    }

    // States of a page, sector by sector: a torn write leaves each sector old or new.
    void knowState(uint32_t pgno, const uint8_t* page) {
        auto& sectors = states_[pgno];
        const uint32_t n = h_.pageSize / kSector;
        if (sectors.empty()) {
            sectors.resize(n);
            if (uint64_t(pgno) * h_.pageSize >= h_.startSize) {  // appended: not yet written, or a hole
                std::vector<uint8_t> zero(kSector, 0);
                for (uint32_t s = 0; s < n; ++s) sectors[s].insert(sectorHash(zero.data(), s));
            }
        }
        for (uint32_t s = 0; s < n; ++s) sectors[s].insert(sectorHash(page + size_t(s) * kSector, s));
    }
    static uint64_t sectorHash(const uint8_t* p, uint32_t s) { return journalHash(p, kSector, s + 1); }

    // Whether the file is in a state the window explains: every page the window touched is,
    // sector by sector, one of the states the journal knows of it, and the file is no
    // shorter than at the window's start nor longer than any statement made it.
    bool explained() {
        struct stat st {};
        if (::fstat(dbFd_, &st) != 0) fail("Could not read file", dbPath_);
        const uint64_t size = uint64_t(st.st_size);
        if (size < h_.startSize || size > maxSize_) return false;
        for (auto& [pgno, sectors] : states_) {
            const uint64_t at = uint64_t(pgno) * h_.pageSize;
            if (at >= size) continue;  // appended pages not (yet) in the file
            std::vector<uint8_t> page = dbPage(pgno);
            for (uint32_t s = 0; s < sectors.size(); ++s)
                if (at + uint64_t(s) * kSector < size && !sectors[s].count(sectorHash(page.data() + size_t(s) * kSector, s)))
                    return false;
        }
        return true;
    }

    bool differs() {
        struct stat st {};
        if (::fstat(dbFd_, &st) != 0) fail("Could not read file", dbPath_);
        if (uint64_t(st.st_size) != size_) return true;
        for (auto& [pgno, page] : pages_)
            if (uint64_t(pgno) * h_.pageSize < size_ && dbPage(pgno) != page) return true;
        return false;
    }

    void writeBack() {
        for (auto& [pgno, page] : pages_) {
            uint64_t at = uint64_t(pgno) * h_.pageSize;
            if (at < size_ && !writeAll(dbFd_, page.data(), page.size(), at)) fail("Could not write file", dbPath_);
        }
        if (::ftruncate(dbFd_, off_t(size_)) != 0) fail("Could not write file", dbPath_);
    }

    std::string dbPath_;
    int dbFd_, jfd_;
    std::vector<uint8_t> bytes_;
    JournalHeader h_;
    bool restarted_ = false, lossPossible_ = false;
    std::string damage_;  // why the journal is damaged, when it is
    std::map<uint32_t, std::vector<uint8_t>> pages_;
    std::map<uint32_t, std::vector<std::set<uint64_t>>> states_;
    std::set<uint64_t> page0History_;
    uint64_t size_ = 0, maxSize_ = 0;
};

// A cleared header names the window it closed, so its writer knows the journal's regions
// are still as it left them.
std::string closedHeader(uint64_t salt) {
    std::string s(kClosed, sizeof kClosed);
    put64(s, salt);
    s.resize(kHeaderUsed, '\0');
    return s;
}

bool clearHeaderOf(int jfd, uint64_t salt) {
    std::string s = closedHeader(salt);
    return writeAll(jfd, s.data(), s.size(), 0);
}

bool closedBy(const uint8_t* p, size_t n, uint64_t salt) {
    return n >= 16 && std::memcmp(p, kClosed, sizeof kClosed) == 0 && get(p + 8, 8) == salt;
}

}  // namespace

uint64_t journalHash(const void* data, size_t n, uint64_t seed) {
    // Four independent lanes over 32-byte blocks (pages are hashed on every statement).
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint64_t k1 = 0xFF51AFD7ED558CCDull, k2 = 0xC4CEB9FE1A85EC53ull;
    uint64_t l0 = seed ^ (uint64_t(n) * 0x9E3779B97F4A7C15ull), l1 = seed + k1, l2 = seed + k2, l3 = seed ^ k1 ^ k2;
    auto word = [](const uint8_t* q) {
        uint64_t v;
        std::memcpy(&v, q, 8);
        return v;
    };
    uint64_t w;
    for (; n >= 32; p += 32, n -= 32) {  // lanes kept in registers
        l0 = rotl(l0 ^ (word(p) * k1), 29) * k2;
        l1 = rotl(l1 ^ (word(p + 8) * k1), 29) * k2;
        l2 = rotl(l2 ^ (word(p + 16) * k1), 29) * k2;
        l3 = rotl(l3 ^ (word(p + 24) * k1), 29) * k2;
    }
    uint64_t h = l0 ^ rotl(l1, 17) ^ rotl(l2, 31) ^ rotl(l3, 47);
    for (; n >= 8; p += 8, n -= 8) {
        std::memcpy(&w, p, 8);
        h = rotl(h ^ (w * k1), 29) * k2;
    }
    w = 0;
    std::memcpy(&w, p, n);
    h = rotl(h ^ (w * k1), 29) * k2;
    h ^= h >> 33;
    h *= k1;
    return h ^ (h >> 33);
}

Journal::Journal(const std::string& dbPath, int dbFd, uint32_t pageSize)
    : dbPath_(dbPath), path_(pathFor(dbPath)), journalWhat_("journal '" + path_ + "'"), dbFd_(dbFd), pageSize_(pageSize) {}

Journal::~Journal() {
    try {
        sync();
    } catch (...) {
    }
    if (fd_ >= 0) ::close(fd_);
}

bool Journal::hot(const std::string& dbPath) {
    int fd = ::open(pathFor(dbPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    JournalHeader h;
    bool valid = startOf(fd, h) != HeaderKind::None;
    ::close(fd);
    return valid;
}

bool Journal::recover(const std::string& dbPath, int dbFd) {
    const std::string path = pathFor(dbPath);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        if (!hot(dbPath)) return false;
        throw Error(Errc::ReadOnly, "The database '" + dbPath + "' needs an interrupted write undone, but its journal '" +
                                        path + "' cannot be written: " + std::strerror(errno) + ".");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    bool changed = Replay(dbPath, dbFd, fd).run();
    if (!clearHeaderOf(fd, 0) || ::fdatasync(fd) != 0) throw Error(Errc::Io, osMessage("Could not write file", path));
    (void)!::ftruncate(fd, 0);  // the clear is durable: the records are of no use any more
    return changed;
}

std::string Journal::sealedForFuzzing(std::string bytes, const uint8_t* page0) {
    if (bytes.size() < kHeaderSize) bytes.resize(kHeaderSize, '\0');
    std::memcpy(&bytes[0], kMagic, sizeof kMagic);
    putAt(bytes, 40, identity(page0), 8);
    putAt(bytes, 48, bootId(), 8);
    putAt(bytes, 56, journalHash(bytes.data(), 56), 8);
    JournalHeader h;
    if (!decodeJournalHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), h)) return bytes;
    for (uint64_t at = h.regionStart; at + kRecordHead <= bytes.size();) {
        uint8_t* r = reinterpret_cast<uint8_t*>(&bytes[size_t(at)]);
        uint64_t len = get(r + 4, 4);
        if (len > bytes.size() - at - kRecordHead) break;
        putAt(bytes, size_t(at + 16), payloadCheck(h.salt, at, r + kRecordHead, size_t(len)), 8);
        putAt(bytes, size_t(at + 24), headCheck(h.salt, at, r), 8);
        at += kRecordHead + padded(size_t(len));
    }
    return bytes;
}

void Journal::assumeRestartForTests(bool on) { assumeRestart = on; }

void Journal::setGrouped(bool grouped, std::chrono::milliseconds window) {
    if (!grouped) sync();
    grouped_ = grouped;
    window_ = window;
}

bool Journal::injectFailure() {
    if (failCountdown_ <= 0) return false;
    if (--failCountdown_ > 0) return false;
    if (failErrno_ < 0) ::_exit(77);
    errno = failErrno_;
    return true;
}

bool Journal::openFile(bool create) {
    if (fd_ >= 0) return true;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd_ < 0) {
        if (!create && errno == ENOENT) return false;
        Errc code = (errno == EACCES || errno == EROFS || errno == EPERM) ? Errc::ReadOnly : Errc::Io;
        throw Error(code, "Cannot write to the database '" + dbPath_ + "': its journal '" + path_ +
                              "' cannot be created: " + std::strerror(errno) + ".");
    }
    // The journal's name must survive a power loss like its contents: sync the folder.
    if (create) syncFolderOf(path_);
    // The first window goes after whatever an earlier run left in the file.
    struct stat st {};
    uint64_t size = ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
    prevStart_ = kHeaderSize;
    prevEnd_ = std::max(size, kHeaderSize);
    return true;
}

bool Journal::rawWrite(int fd, const void* p, size_t n, uint64_t at) {
    if (trace_) trace_({fd == fd_, false, at, std::string(static_cast<const char*>(p), n)});
    return writeAll(fd, p, n, at);
}

bool Journal::rawSync(int fd) {
    if (trace_) trace_({fd == fd_, true, 0, {}});
    return ::fdatasync(fd) == 0;
}

// `what` names the journal when it was the journal that failed; empty for the database.
void Journal::ioFailure(const std::string& what) {
    throw Error(Errc::Io, "Could not write to the database '" + dbPath_ + "'" + (what.empty() ? "" : " (" + what + ")") +
                              ": " + std::strerror(errno) + ".");
}

void Journal::writeAt(int fd, const std::string& what, const void* p, size_t n, uint64_t at) {
    if (injectFailure() || !rawWrite(fd, p, n, at)) ioFailure(what);
}

void Journal::syncFd(int fd, const std::string& what) {
    if (injectFailure() || !rawSync(fd)) ioFailure(what);
}

void Journal::readDbPage(uint32_t pgno, uint64_t size, std::vector<uint8_t>& out) {
    out.assign(pageSize_, 0);
    uint64_t at = uint64_t(pgno) * pageSize_;
    if (at >= size) return;
    size_t got = 0;
    if (!readAll(dbFd_, at, out.data(), std::min<uint64_t>(pageSize_, size - at), &got))
        throw Error(Errc::Io, osMessage("Could not read file", dbPath_));
}

void Journal::truncateDb(uint64_t size) {
    struct stat st {};
    if (::fstat(dbFd_, &st) == 0 && uint64_t(st.st_size) > size && ::ftruncate(dbFd_, off_t(size)) != 0)
        throw Error(Errc::Io, osMessage("Could not write file", dbPath_));
}

// Records are built in place at the end of `batch`, which goes to the journal at `at`.
size_t Journal::beginRecord(std::string& batch, uint32_t type) {
    size_t head = batch.size();
    put32(batch, type);
    put32(batch, 0);  // length and checks, filled in by endRecord
    put32(batch, batches_);
    batch.append(kRecordHead - 12, '\0');
    return head;
}

void Journal::endRecord(std::string& batch, size_t head, uint64_t at) {
    size_t len = batch.size() - head - kRecordHead;
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(batch.data()) + head + kRecordHead;
    putAt(batch, head + 4, len, 4);
    putAt(batch, head + 16, payloadCheck(salt_, at + head, payload, len), 8);
    putAt(batch, head + 24, headCheck(salt_, at + head, payload - kRecordHead), 8);
    batch.append(padded(len) - len, '\0');
}

// Marks the statement record at `stmtAt` (its head in `head`) as failed: replay does not apply
// it, but still knows the page states it would have made.
void Journal::voidStatement(const char* head, uint64_t stmtAt) {
    std::string h(head, kRecordHead);
    putAt(h, 0, kVoid, 4);
    putAt(h, 24, headCheck(salt_, stmtAt, reinterpret_cast<const uint8_t*>(h.data())), 8);
    rawWrite(fd_, h.data(), h.size(), stmtAt);
    rawSync(fd_);
}

void Journal::clearHeader() {
    if (fd_ < 0) return;
    std::string h = closedHeader(salt_);
    rawWrite(fd_, h.data(), h.size(), 0);
}

void Journal::commit(const std::vector<Page>& pages, uint64_t oldSize, uint64_t newSize) {
    openFile(true);
    const bool opening = !open_;
    if (opening) {
        salt_ = freshSalt();
        startSize_ = oldSize;
        batches_ = 0;
        forgetWindow();
    }
    ++batches_;

    // Records: window-start images of pages first changed now, then the statement. The
    // buffers are the journal's own, reused by every statement.
    const size_t n = pages.size();
    old_.assign(n, nullptr);  // current contents: the caller's or read here
    read_.resize(n);
    std::vector<uint64_t>& sums = newSums_;
    sums.assign(n, 0);
    newlyImaged_.clear();
    std::string& stmt = stmt_;
    stmt.clear();
    put64(stmt, newSize);
    put32(stmt, uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        const Page& p = pages[i];
        if (p.old && uint64_t(p.pgno) * pageSize_ < oldSize) {
            old_[i] = p.old;
        } else {
            readDbPage(p.pgno, oldSize, read_[i]);
            old_[i] = read_[i].data();
        }
        if (uint64_t(p.pgno) * pageSize_ < startSize_ && !imaged_.count(p.pgno)) newlyImaged_.push_back(i);
        put32(stmt, p.pgno);
        size_t sumAt = stmt.size();
        put64(stmt, 0);  // the page's sum and the diff's length, filled in below
        put32(stmt, 0);
        diffPage(old_[i], p.data, pageSize_, stmt, runs_);
        // The new sum from the one this window last gave the page where there is one (its
        // current contents are what this window wrote), else from all of it.
        auto known = sums_.find(p.pgno);
        sums[i] = known != sums_.end() && uint64_t(p.pgno) * pageSize_ < oldSize
                      ? updatedSum(known->second, old_[i], p.data, pageSize_, runs_)
                      : pageSum(p.data, pageSize_);
        putAt(stmt, sumAt, sums[i], 8);
        putAt(stmt, sumAt + 8, stmt.size() - sumAt - 12, 4);
    }

    // Pages imaged ahead: those of the last window's, when this statement opens one in a loop.
    ahead_.clear();
    if (opening && grouped_)
        for (uint32_t pgno : likely_)
            if (uint64_t(pgno) * pageSize_ < oldSize &&
                std::none_of(pages.begin(), pages.end(), [&](const Page& p) { return p.pgno == pgno; }))
                ahead_.push_back(pgno);
    uint64_t total = (newlyImaged_.size() + ahead_.size()) * padded(kRecordHead + 4 + pageSize_) + padded(kRecordHead + stmt.size());
    uint64_t at = end_;
    if (opening) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && uint64_t(st.st_size) < kHeaderSize)
            prevStart_ = prevEnd_ = kHeaderSize;  // emptied since: no records to keep clear of
        // Keep clear of the previous window's records until this header is durable.
        at = kHeaderSize + total <= prevStart_ ? kHeaderSize : (prevEnd_ + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
        regionStart_ = at;
    }
    // Records at the journal's start go out in one write behind a closed header, so that no
    // record ever lies behind a blank first sector (replay takes that for a lost header).
    std::string& batch = batch_;
    batch.clear();
    uint64_t base = at;  // where `batch` goes
    if (opening && at == kHeaderSize) {
        batch += closedHeader(salt_);
        batch.resize(kHeaderSize, '\0');
        base = 0;
    }
    batch.reserve(batch.size() + size_t(total));
    auto appendImage = [&](uint32_t pgno, const uint8_t* contents) {
        size_t head = beginRecord(batch, kImage);
        put32(batch, pgno);
        batch.append(reinterpret_cast<const char*>(contents), pageSize_);
        endRecord(batch, head, base);
    };
    for (size_t i : newlyImaged_) appendImage(pages[i].pgno, old_[i]);
    for (uint32_t pgno : ahead_) {
        readDbPage(pgno, oldSize, pageScratch_);
        appendImage(pgno, pageScratch_.data());
    }
    const uint64_t stmtAt = base + batch.size();
    size_t head = beginRecord(batch, kStatement);
    batch += stmt;
    endRecord(batch, head, base);
    try {
        writeAt(fd_, journalWhat_, batch.data(), batch.size(), base);
        if (opening) {
            std::vector<uint8_t> page0;
            readDbPage(0, oldSize, page0);
            std::string h = encodeHeader({pageSize_, grouped_ ? kGroupedWindow : 0, salt_, startSize_, regionStart_,
                                          identity(page0.data()), bootId()});
            writeAt(fd_, journalWhat_, h.data(), h.size(), 0);
        }
        // Images must be durable before their pages are overwritten; a single statement is
        // durable once its record is. A new page 0 only ever reaches the disk after the
        // record that knows it, as replay tells its database by page 0.
        bool page0 = std::any_of(pages.begin(), pages.end(), [](const Page& p) { return p.pgno == 0; });
        if (opening || !newlyImaged_.empty() || !grouped_ || page0) {
            syncFd(fd_, journalWhat_);
            unsynced_ = false;
        } else {
            unsynced_ = true;
        }
    } catch (...) {
        // Nothing of the database changed: a record that reached the journal must not be
        // replayed.
        if (opening)
            clearHeader();
        else if (batch.size() >= stmtAt - base + kRecordHead)
            voidStatement(batch.data() + (stmtAt - base), stmtAt);
        throw;
    }
    if (opening) {
        open_ = true;
        openedAt_ = std::chrono::steady_clock::now();
        writebacks_ = 0;
    }
    end_ = at + total;
    for (size_t i : newlyImaged_) imaged_.insert(pages[i].pgno);
    imaged_.insert(ahead_.begin(), ahead_.end());

    try {
        for (const Page& p : pages)
            writeAt(dbFd_, "", p.data, pageSize_, uint64_t(p.pgno) * pageSize_);
        for (size_t i = 0; i < pages.size(); ++i) sums_[pages[i].pgno] = sums[i];
        if (!grouped_) sync();
    } catch (...) {
        restore(pages, old_, oldSize, batch.data() + (stmtAt - base), stmtAt);
        throw;
    }
    syncIfDue();
}

// A statement that could not be completed: its record is voided first (so no replay brings
// it back), then the old page contents go back into the database file. The void record stays
// (the next statement's records follow it): it knows the page states a failed restore may
// leave, and ends the window's first batch where replay looks for it.
void Journal::restore(const std::vector<Page>& pages, const std::vector<const uint8_t*>& old,
                      uint64_t oldSize, const char* stmtHead, uint64_t stmtAt) {
    failCountdown_ = 0;
    voidStatement(stmtHead, stmtAt);
    for (size_t i = 0; i < pages.size(); ++i)
        if (uint64_t(pages[i].pgno) * pageSize_ < oldSize)
            rawWrite(dbFd_, old[i], pageSize_, uint64_t(pages[i].pgno) * pageSize_);
    try {
        truncateDb(oldSize);
    } catch (...) {
    }
}

void Journal::sync() {
    if (!open_) return;
    if (!headerIsOurs()) {  // another process took the window over (and synced it)
        forgetWindow();
        return;
    }
    if (unsynced_) syncFd(fd_, journalWhat_);
    unsynced_ = false;
    syncFd(dbFd_, "");
    // Replaying this window now would change nothing, so the clear need not be durable.
    clearHeader();
    prevStart_ = regionStart_;
    prevEnd_ = end_;
    // A loop of writes touches much the same pages in the next window: imaging them when it
    // opens, in its first sync, spares a sync for each later first touch.
    likely_.assign(imaged_.begin(), imaged_.end());
    if (likely_.size() > kLikelyPages) likely_.clear();
    forgetWindow();
}

// What this process knew of its window: gone when the window closes or another process
// closes it.
void Journal::forgetWindow() {
    open_ = false;
    imaged_.clear();
    sums_.clear();
}

void Journal::syncIfDue() {
    if (!open_) return;
    const auto age = std::chrono::steady_clock::now() - openedAt_;
    if (!grouped_ || end_ - regionStart_ > kWindowLimit || age >= window_) {
        sync();
    } else if (age >= window_ * (writebacks_ + 1) / 4) {
        // Each quarter of the window the disk starts on what it holds so far, so that the
        // syncs closing it wait for less. This promises nothing; the syncs still do.
        ++writebacks_;
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::sync_file_range(dbFd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

void Journal::shrinkIfIdle() {
    if (open_ || fd_ < 0) return;
    JournalHeader h;
    if (startOf(fd_, h) != HeaderKind::None) return;  // someone's window
    // The clear must be on disk first: a valid header over missing records would undo work.
    if (::fdatasync(fd_) != 0 || ::ftruncate(fd_, 0) != 0) return;
    prevStart_ = prevEnd_ = kHeaderSize;
}

bool Journal::headerIsOurs() {
    uint8_t buf[kHeaderUsed];
    size_t got = 0;
    JournalHeader h;
    return fd_ >= 0 && readAll(fd_, 0, buf, sizeof buf, &got) && decodeJournalHeader(buf, got, h) && h.salt == salt_;
}

bool Journal::takeOver() {
    if (!openFile(false)) {
        open_ = false;
        return false;
    }
    uint8_t buf[kHeaderUsed];
    size_t got = 0;
    JournalHeader h;
    if (!readAll(fd_, 0, buf, sizeof buf, &got))
        throw Error(Errc::Io, osMessage("Could not read file", path_));
    if (readHeader(buf, got, h) == HeaderKind::None) {
        if (closedBy(buf, got, salt_)) return false;  // closed by us: regions as we know them
        // Another process wrote and closed a window (or closed ours): its clear may not be
        // durable yet, and we do not know its regions. Make it durable; then any region is free.
        forgetWindow();
        syncFd(fd_, journalWhat_);
        salt_ = 0;
        clearHeader();
        prevStart_ = prevEnd_ = kHeaderSize;
        return false;
    }
    if (open_ && h.salt == salt_) return false;
    forgetWindow();
    bool changed;
    try {
        changed = Replay(dbPath_, dbFd_, fd_).run();
    } catch (...) {
        salt_ = 0;  // a journal set aside is cleared and empty
        prevStart_ = prevEnd_ = kHeaderSize;
        throw;
    }
    salt_ = 0;
    clearHeader();
    syncFd(fd_, journalWhat_);
    prevStart_ = prevEnd_ = kHeaderSize;
    return changed;
}

// ---- Database's sync mode (jet.h) ----

namespace {

Pager& pagerOf(const Database& db) {
    auto* impl = dynamic_cast<const DatabaseImpl*>(&db);
    if (!impl) throw Error(Errc::Unsupported, "This database has no sync mode.");
    return const_cast<DatabaseImpl*>(impl)->pager();
}

}  // namespace

void Database::setSyncMode(SyncMode mode) { pagerOf(*this).setSyncMode(mode); }
SyncMode Database::syncMode() const { return pagerOf(*this).syncMode(); }
void Database::flush() { pagerOf(*this).flush(); }

ReadScope::ReadScope(Database& db) {
    if (auto* impl = dynamic_cast<DatabaseImpl*>(&db)) {
        impl->openReadHold();
        db_ = &db;
    }
}

ReadScope::~ReadScope() {
    if (db_) static_cast<DatabaseImpl*>(db_)->endReadHold();
}

}  // namespace jet
