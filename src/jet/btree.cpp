// Index B-tree maintenance.
//
// A page is held in memory as a Node with complete (decompressed) entries; it is written
// back with prefix compression only when it would not fit otherwise. Intermediate pages are
// handled as a list of children (separator + page); the last child of a page with two or
// more children lives in the tail field and has no stored separator (its separator is the
// last entry below it). Changes travel up the descent path as a Change: new last entry,
// page emptied, or page split (new left sibling).
//
// Decoded pages stay in an IndexCache between operations. A cached node always equals what
// its page's bytes decode to (tail separators are forgotten when it is cached), and it is
// taken out of the cache while a change works on it, so a failed change leaves nothing
// half-done behind.
#include "btree.h"

#include "valuetext.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace jet {
namespace {

struct Layout {
    size_t prev, next, tail, prefix, prefixBytes, nodeFlag, bitmap, bitmapLen, firstEntry;
};

const Layout kJet4{12, 16, 20, 24, 2, 26, 27, 453, 0x1E0};
const Layout kJet3{8, 12, 16, 20, 1, 21, 22, 226, 0xF8};

const Layout& layoutOf(Format f) { return f == Format::Jet3 ? kJet3 : kJet4; }

constexpr uint8_t kLeafPage = 0x04, kNodePage = 0x03;
constexpr int kMaxDepth = 12;

size_t capacityOf(Format f, uint32_t pageSize) {
    const Layout& l = layoutOf(f);
    return std::min<size_t>(pageSize - l.firstEntry, 8 * l.bitmapLen);
}

uint32_t get32(const std::vector<uint8_t>& p, size_t at) {
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
void put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t getBE32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}
std::string be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}

size_t commonPrefix(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

std::string pageName(uint32_t pgno) { return "index page " + std::to_string(pgno); }

// Leading bytes of an entry for messages.
std::string shortHex(const std::string& s) {
    return hexLower(s.substr(0, 24)) + (s.size() > 24 ? "..." : "");
}

}  // namespace

std::string indexEntry(const std::string& key, RowId row) {
    std::string e = key;
    uint32_t page = row >> 8;
    e += char(page >> 16);
    e += char(page >> 8);
    e += char(page);
    e += char(row & 0xFF);
    return e;
}

static RowId entryRow(const std::string& leafEntry) {
    size_t n = leafEntry.size();
    return RowId(uint8_t(leafEntry[n - 4])) << 24 | RowId(uint8_t(leafEntry[n - 3])) << 16 |
           RowId(uint8_t(leafEntry[n - 2])) << 8 | RowId(uint8_t(leafEntry[n - 1]));
}

struct IndexNode {
    uint32_t pgno = 0;
    bool leaf = true;
    uint32_t prev = 0, next = 0;
    // Leaf: the entries. Intermediate: one per child, the separator (the child's last leaf
    // entry) where known; the tail child's separator may be unknown.
    std::vector<std::string> entries;
    std::vector<uint32_t> children;
    std::vector<bool> known;
    // As read from the page (for the checker).
    uint8_t type = 0, byte1 = 0, nodeFlag = 0;
    uint32_t owner = 0, tail = 0, freeField = 0, prefix = 0, dataEnd = 0, storedCount = 0;
    // The page bytes this node was decoded from or last written as.
    std::shared_ptr<const std::vector<uint8_t>> source;
};

void IndexCache::put(uint32_t pgno, std::shared_ptr<IndexNode> node) {
    if (slots_.size() >= max_ && !slots_.count(pgno)) {
        // Forget the less recently used half.
        std::vector<uint64_t> used;
        for (const auto& [pg, s] : slots_) used.push_back(s.used);
        auto mid = used.begin() + long(used.size() / 2);
        std::nth_element(used.begin(), mid, used.end());
        for (auto it = slots_.begin(); it != slots_.end();)
            it = it->second.used <= *mid ? slots_.erase(it) : std::next(it);
    }
    slots_[pgno] = {std::move(node), ++clock_};
}

struct IndexTree::Change {
    bool lastChanged = false;
    std::string last;
    bool emptied = false;
    bool split = false;
    std::string splitSep;
    uint32_t splitPage = 0;
    bool appended = false;  // the added entry went to the end of this page
};

struct IndexTree::CheckState {
    std::vector<std::string> problems;
    std::set<uint32_t> visited;
    std::vector<std::vector<uint32_t>> levels;  // pages per depth, in key order
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> links;  // page -> prev, next
    std::map<uint32_t, uint32_t> parent;
    int leafDepth = -1;
    std::string lastLeafEntry;
    bool haveLast = false;
    void add(const std::string& s) {
        if (problems.size() < 200) problems.push_back(s);
    }
};

IndexTree::IndexTree(PageIO& io, Format format, uint32_t tdefPage, uint32_t rootPage, IndexCache* cache)
    : io_(io), format_(format), tdef_(tdefPage), root_(rootPage), cache_(cache ? cache : &own_) {}

std::vector<uint8_t> IndexTree::emptyLeaf(Format format, uint32_t pageSize, uint32_t tdefPage) {
    const Layout& l = layoutOf(format);
    std::vector<uint8_t> p(pageSize, 0);
    p[0] = kLeafPage;
    p[1] = 0x01;
    uint32_t free = uint32_t(pageSize - l.firstEntry);
    p[2] = uint8_t(free);
    p[3] = uint8_t(free >> 8);
    put32(p, 4, tdefPage);
    return p;
}

// ---- page <-> node -------------------------------------------------------------------------

IndexTree::Node IndexTree::load(uint32_t pgno) {
    std::vector<uint8_t> p;
    io_.read(pgno, p);
    return decode(pgno, p);
}

IndexTree::Node IndexTree::decode(uint32_t pgno, const std::vector<uint8_t>& p) {
    const Layout& l = layoutOf(format_);
    uint32_t ps = io_.pageSize();
    if (p.size() < ps || ps < l.firstEntry + 8)
        throw Error(Errc::Corrupt, pageName(pgno) + ": short page");
    Node n;
    n.pgno = pgno;
    n.type = p[0];
    if (n.type != kLeafPage && n.type != kNodePage)
        throw Error(Errc::Corrupt, pageName(pgno) + " is not an index page (type " + std::to_string(n.type) + ")");
    n.leaf = n.type == kLeafPage;
    n.byte1 = p[1];
    n.freeField = uint32_t(p[2]) | uint32_t(p[3]) << 8;
    n.owner = get32(p, 4);
    n.prev = get32(p, l.prev);
    n.next = get32(p, l.next);
    n.tail = get32(p, l.tail);
    n.prefix = l.prefixBytes == 1 ? p[l.prefix] : uint32_t(p[l.prefix]) | uint32_t(p[l.prefix + 1]) << 8;
    n.nodeFlag = p[l.nodeFlag];
    size_t cap = capacityOf(format_, ps);
    size_t start = 0;
    std::string first;
    for (size_t byte = 0; byte < l.bitmapLen; ++byte) {
        for (unsigned bits = p[l.bitmap + byte]; bits; bits &= bits - 1) {
            size_t bit = 8 * byte + size_t(__builtin_ctz(bits));
            if (bit > cap || bit == start)
                throw Error(Errc::Corrupt, pageName(pgno) + ": entry bitmap points outside the entry area");
            const char* raw = reinterpret_cast<const char*>(&p[l.firstEntry + start]);
            size_t len = bit - start;
            if (n.storedCount == 0) {
                if (n.prefix > len)
                    throw Error(Errc::Corrupt, pageName(pgno) + ": shared prefix longer than the first entry");
                n.entries.emplace_back(raw, len);
                first = n.entries.back().substr(0, n.prefix);
            } else {
                n.entries.emplace_back(first);
                n.entries.back().append(raw, len);
            }
            ++n.storedCount;
            start = bit;
            n.dataEnd = uint32_t(bit);
        }
    }
    if (!n.leaf) {
        for (std::string& e : n.entries) {  // separator + child page
            if (e.size() < 9) throw Error(Errc::Corrupt, pageName(pgno) + ": intermediate entry too short");
            n.children.push_back(getBE32(e, e.size() - 4));
            n.known.push_back(true);
            e.resize(e.size() - 4);
        }
        if (n.tail) {
            n.entries.emplace_back();
            n.children.push_back(n.tail);
            n.known.push_back(false);
        }
    } else {
        for (const std::string& e : n.entries)
            if (e.size() < 5) throw Error(Errc::Corrupt, pageName(pgno) + ": leaf entry too short");
    }
    return n;
}

namespace {

size_t maxPrefixOf(Format f) { return layoutOf(f).prefixBytes == 1 ? 255 : 65535; }

// Stored form of entry i (intermediate: separator + child page).
void storedEntry(const IndexNode& n, size_t i, std::string& out) {
    out = n.entries[i];
    if (!n.leaf) out += be32(n.children[i]);
}

// How entries [from, to) of a node go on a page: the number of stored entries (an
// intermediate page holds its last child in the tail field once it has two), their bytes,
// and the prefix they share; prefix 0 whenever the entries fit without one.
struct Packing {
    size_t count = 0, size = 0, prefix = 0;
};

Packing packing(const IndexNode& n, size_t from, size_t to, size_t cap, size_t maxPrefix) {
    Packing pk;
    size_t k = to - from;
    pk.count = n.leaf || k < 2 ? k : k - 1;
    size_t extra = n.leaf ? 0 : 4;
    for (size_t i = from; i < from + pk.count; ++i) pk.size += n.entries[i].size() + extra;
    if (pk.size <= cap || pk.count < 2) return pk;
    size_t last = from + pk.count - 1;
    std::string a, b;
    storedEntry(n, from, a);
    storedEntry(n, last, b);
    size_t prefix = std::min(commonPrefix(a, b), maxPrefix);
    // Intermediate entries share it only within their separators, where the key order holds.
    if (!n.leaf) prefix = std::min({prefix, n.entries[from].size(), n.entries[last].size()});
    pk.prefix = prefix;
    pk.size -= prefix * (pk.count - 1);
    return pk;
}

bool nodeFits(const IndexNode& n, Format f, uint32_t pageSize) {
    return packing(n, 0, n.entries.size(), capacityOf(f, pageSize), maxPrefixOf(f)).size <= capacityOf(f, pageSize);
}

// The page bytes of a node whose separators are all known.
std::vector<uint8_t> encodeNode(const IndexNode& n, Format f, uint32_t ps, uint32_t tdef) {
    const Layout& l = layoutOf(f);
    size_t cap = capacityOf(f, ps);
    Packing pk = packing(n, 0, n.entries.size(), cap, maxPrefixOf(f));
    if (pk.size > cap) throw Error(Errc::Corrupt, pageName(n.pgno) + ": entries do not fit (internal error)");
    std::vector<uint8_t> p = IndexTree::emptyLeaf(f, ps, tdef);
    p[0] = n.leaf ? kLeafPage : kNodePage;
    put32(p, l.prev, n.prev);
    put32(p, l.next, n.next);
    put32(p, l.tail, !n.leaf && n.children.size() >= 2 ? n.children.back() : 0);
    p[l.prefix] = uint8_t(pk.prefix);
    if (l.prefixBytes == 2) p[l.prefix + 1] = uint8_t(pk.prefix >> 8);
    p[l.nodeFlag] = n.leaf ? 0x00 : 0x01;
    size_t at = 0;
    for (size_t i = 0; i < pk.count; ++i) {
        const std::string& e = n.entries[i];
        uint8_t* out = &p[l.firstEntry + at];
        size_t skip = i == 0 ? 0 : pk.prefix;
        if (skip > e.size()) throw Error(Errc::Corrupt, pageName(n.pgno) + ": entries out of order (internal error)");
        std::memcpy(out, e.data() + skip, e.size() - skip);
        at += e.size() - skip;
        if (!n.leaf) {
            for (int b = 0; b < 4; ++b) p[l.firstEntry + at + size_t(b)] = uint8_t(n.children[i] >> (24 - 8 * b));
            at += 4;
        }
        p[l.bitmap + at / 8] |= uint8_t(1u << (at % 8));
    }
    uint32_t free = uint32_t(ps - l.firstEntry - at);
    p[2] = uint8_t(free);
    p[3] = uint8_t(free >> 8);
    return p;
}

}  // namespace

// ---- cached nodes ----------------------------------------------------------------------------

IndexTree::NodePtr IndexTree::node(uint32_t pgno, bool keep) {
    std::shared_ptr<const std::vector<uint8_t>> bytes = io_.share(pgno);
    auto it = cache_->slots_.find(pgno);
    if (it != cache_->slots_.end()) {
        IndexCache::Slot& s = it->second;
        if (s.node && (s.node->source == bytes || *s.node->source == *bytes)) {  // the same buffer, or the same bytes
            s.node->source = std::move(bytes);
            s.used = ++cache_->clock_;
            return s.node;
        }
        cache_->slots_.erase(it);
    }
    auto n = std::make_shared<Node>(decode(pgno, *bytes));
    n->source = std::move(bytes);
    if (keep) cache_->put(pgno, n);
    return n;
}

IndexTree::NodePtr IndexTree::take(uint32_t pgno) {
    NodePtr n = node(pgno, false);
    auto it = cache_->slots_.find(pgno);
    if (it != cache_->slots_.end() && it->second.node == n) it->second.node.reset();  // the slot is reused by put
    if (n.use_count() > 1) n = std::make_shared<Node>(*n);  // still being read elsewhere
    return n;
}

// The separator of every child must be known before a node is written with that child as
// an ordinary entry; only a lone tail child can lack one. A page whose bytes stay the same
// (only the tail child's separator moved) is not written again.
void IndexTree::store(const NodePtr& np) {
    Node& n = *np;
    if (!n.leaf && n.children.size() == 1 && !n.known[0]) {
        n.entries[0] = lastEntryOf(n.children[0], 1);
        n.known[0] = true;
    }
    std::vector<uint8_t> p = encodeNode(n, format_, io_.pageSize(), tdef_);
    std::shared_ptr<const std::vector<uint8_t>> now = io_.share(n.pgno);
    if (*now != p) {
        io_.write(n.pgno, std::move(p));
        now = io_.share(n.pgno);
    }
    n.source = std::move(now);
    written_.push_back(np);
}

// An entry appended to a leaf (ascending AutoNumber keys): the page is its bytes as they were
// plus the entry, less the page's shared prefix, which the entry has too (being last, it
// cannot share more with the first entry than the old last one did). False, with nothing
// written, when the page is not exactly as the node was decoded from, not in the form this
// engine writes, or would be packed differently.
bool IndexTree::storeAppended(const NodePtr& np) {
    Node& n = *np;
    std::shared_ptr<const std::vector<uint8_t>> now = io_.share(n.pgno);
    if (!n.source || (now != n.source && *now != *n.source)) return false;
    const Layout& l = layoutOf(format_);
    const std::vector<uint8_t>& src = *now;
    uint32_t ps = io_.pageSize();
    uint32_t prefix = l.prefixBytes == 1 ? src[l.prefix] : uint32_t(src[l.prefix]) | uint32_t(src[l.prefix + 1]) << 8;
    uint32_t free = uint32_t(src[2]) | uint32_t(src[3]) << 8;
    // The entries end where the free space field says: the bitmap's last bit is there.
    size_t used = ps - l.firstEntry - std::min<size_t>(free, ps - l.firstEntry);
    const uint8_t* bits = &src[l.bitmap];
    static const uint8_t zeros[512] = {};
    bool ends = used / 8 < l.bitmapLen && (used == 0 || bits[used / 8] >> (used % 8) == 1) &&
                (used != 0 || bits[0] == 0) &&
                std::memcmp(bits + used / 8 + 1, zeros, l.bitmapLen - used / 8 - 1) == 0;
    const std::string& e = n.entries.back();
    bool plain = ends && src[0] == kLeafPage && src[1] == 0x01 && get32(src, 4) == tdef_ &&
                 get32(src, l.tail) == 0 && src[l.nodeFlag] == 0;
    bool samePrefix = prefix == 0 || (n.entries.size() > 2 && e.compare(0, prefix, n.entries[0], 0, prefix) == 0 &&
                                      e.size() > prefix);
    if (!plain || !samePrefix || used + e.size() - prefix > capacityOf(format_, ps)) return false;
    std::vector<uint8_t> p = io_.copy(n.pgno);
    std::memcpy(&p[l.firstEntry + used], e.data() + prefix, e.size() - prefix);
    used += e.size() - prefix;
    p[l.bitmap + used / 8] |= uint8_t(1u << (used % 8));
    free = uint32_t(ps - l.firstEntry - used);
    p[2] = uint8_t(free);
    p[3] = uint8_t(free >> 8);
    io_.write(n.pgno, std::move(p));
    n.source = io_.share(n.pgno);
    written_.push_back(np);
    return true;
}

std::string IndexTree::lastEntryOf(uint32_t pgno, int depth) {
    if (depth > kMaxDepth) throw Error(Errc::Corrupt, "index tree deeper than " + std::to_string(kMaxDepth) + " levels");
    NodePtr n = node(pgno);
    if (n->entries.empty()) throw Error(Errc::Corrupt, pageName(pgno) + ": empty page inside the tree");
    if (n->leaf || n->known.back()) return n->entries.back();
    return lastEntryOf(n->children.back(), depth + 1);
}

void IndexTree::setSibling(uint32_t pgno, bool next, uint32_t value) {
    std::vector<uint8_t> p;
    io_.read(pgno, p);
    if ((p[0] != kLeafPage && p[0] != kNodePage) || get32(p, 4) != tdef_)
        throw Error(Errc::Corrupt, pageName(pgno) + ", a sibling link target, is not a page of this index");
    const Layout& l = layoutOf(format_);
    put32(p, next ? l.next : l.prev, value);
    io_.write(pgno, p);
}

// Leaves are chained from first to last, intermediate pages only among children of one
// parent: when a split puts two linked intermediate pages under different parents, cut the
// link between them.
void IndexTree::separateChildren(uint32_t lastOfLeft, uint32_t firstOfRight) {
    if ((*io_.share(lastOfLeft))[0] != kNodePage) return;
    setSibling(lastOfLeft, true, 0);
    setSibling(firstOfRight, false, 0);
}

void IndexTree::unlinkAndRelease(const Node& n) {
    if (n.prev) setSibling(n.prev, true, n.next);
    if (n.next) setSibling(n.next, false, n.prev);
    io_.release(n.pgno);
}

// ---- splitting -------------------------------------------------------------------------------

// Moves the first part of the node to a new page linked before it; the node keeps the rest.
// An append at the right edge of the tree (ascending AutoNumbers) leaves the full part
// behind and keeps only the new entry, so sequential loads fill their pages.
IndexTree::Change IndexTree::splitNode(const NodePtr& np, bool append) {
    Node& n = *np;
    size_t cap = capacityOf(format_, io_.pageSize());
    size_t maxPrefix = maxPrefixOf(format_);
    size_t count = n.entries.size();
    size_t total = 0;
    for (const std::string& e : n.entries) total += e.size();
    // Balance by bytes, then move the cut until both halves fit.
    size_t cut = 1, acc = n.entries[0].size();
    while (cut < count - 1 && acc < total / 2) acc += n.entries[cut++].size();
    auto fitsAt = [&](size_t k, bool left) {
        return packing(n, left ? 0 : k, left ? k : count, cap, maxPrefix).size <= cap;
    };
    if (append && n.next == 0 && fitsAt(count - 1, true) && fitsAt(count - 1, false)) cut = count - 1;
    while (cut > 1 && !fitsAt(cut, true)) --cut;
    while (cut < count - 1 && !fitsAt(cut, false)) ++cut;
    if (!fitsAt(cut, true) || !fitsAt(cut, false))
        throw Error(Errc::Corrupt, pageName(n.pgno) + ": cannot split (entries too long)");

    auto left = std::make_shared<Node>();
    left->pgno = io_.allocate();
    left->leaf = n.leaf;
    left->prev = n.prev;
    left->next = n.pgno;
    left->entries.assign(n.entries.begin(), n.entries.begin() + long(cut));
    n.entries.erase(n.entries.begin(), n.entries.begin() + long(cut));
    if (!n.leaf) {
        left->children.assign(n.children.begin(), n.children.begin() + long(cut));
        left->known.assign(n.known.begin(), n.known.begin() + long(cut));
        n.children.erase(n.children.begin(), n.children.begin() + long(cut));
        n.known.erase(n.known.begin(), n.known.begin() + long(cut));
    }
    if (n.prev) setSibling(n.prev, true, left->pgno);
    n.prev = left->pgno;
    store(left);
    store(np);
    if (!n.leaf) separateChildren(left->children.back(), n.children.front());
    Change c;
    c.split = true;
    c.splitSep = left->entries.back();
    c.splitPage = left->pgno;
    return c;
}

// The root keeps its page number: its contents move to a new child, which is then split.
void IndexTree::splitRoot(const NodePtr& rootPtr, bool append) {
    Node& root = *rootPtr;
    auto child = std::make_shared<Node>(root);
    child->pgno = io_.allocate();
    child->prev = child->next = 0;
    Change s = splitNode(child, append);  // stores both halves
    std::string childLast = child->leaf || child->known.back() ? child->entries.back()
                                                               : lastEntryOf(child->children.back(), 1);
    root.leaf = false;
    root.prev = root.next = 0;
    root.entries = {s.splitSep, childLast};
    root.children = {s.splitPage, child->pgno};
    root.known = {true, true};
    store(rootPtr);
}

IndexTree::Change IndexTree::finishNode(const NodePtr& np, bool isRoot, Change change) {
    Node& n = *np;
    if (n.entries.empty()) {
        if (isRoot) {
            io_.write(n.pgno, emptyLeaf(format_, io_.pageSize(), tdef_));
            return {};
        }
        unlinkAndRelease(n);
        Change c;
        c.emptied = true;
        return c;
    }
    if (!n.leaf && n.children.size() == 1 && !n.known[0]) {
        n.entries[0] = lastEntryOf(n.children[0], 1);
        n.known[0] = true;
    }
    if (n.leaf && change.appended && storeAppended(np)) return isRoot ? Change{} : change;
    if (nodeFits(n, format_, io_.pageSize())) {
        store(np);
        return isRoot ? Change{} : change;
    }
    if (isRoot) {
        splitRoot(np, change.appended);
        return {};
    }
    Change s = splitNode(np, change.appended);
    s.appended = change.appended;
    s.lastChanged = change.lastChanged;
    s.last = change.last;
    return s;
}

// Folds a child's change into its parent node; `mine` receives the parent's own change.
void IndexTree::applyChildChange(Node& n, size_t i, const Change& r, Change& mine) {
    bool wasLast = i + 1 == n.children.size();
    if (r.emptied) {
        n.entries.erase(n.entries.begin() + long(i));
        n.children.erase(n.children.begin() + long(i));
        n.known.erase(n.known.begin() + long(i));
        if (wasLast && !n.entries.empty()) {
            mine.lastChanged = true;
            mine.last = n.known.back() ? n.entries.back() : lastEntryOf(n.children.back(), 1);
        }
        return;
    }
    if (r.lastChanged) {
        n.entries[i] = r.last;
        n.known[i] = true;
        if (wasLast) {
            mine.lastChanged = true;
            mine.last = r.last;
        }
    }
    if (r.split) {
        n.entries.insert(n.entries.begin() + long(i), r.splitSep);
        n.children.insert(n.children.begin() + long(i), r.splitPage);
        n.known.insert(n.known.begin() + long(i), true);
    }
}

namespace {
// First child whose separator is >= the probe; the last child otherwise. Every child but
// the last has a known separator, and separators are in key order.
size_t childFor(const IndexNode& n, const std::string& probe) {
    auto end = n.entries.begin() + long(n.children.size() - 1);
    return size_t(std::lower_bound(n.entries.begin(), end, probe) - n.entries.begin());
}
}  // namespace

// ---- insert / remove -------------------------------------------------------------------------

// Adds or removes one leaf entry below `pgno`, then fixes the path back up.
IndexTree::Change IndexTree::updateAt(uint32_t pgno, const std::string& entry, bool adding, bool isRoot, int depth) {
    if (depth > kMaxDepth) throw Error(Errc::Corrupt, "index tree deeper than " + std::to_string(kMaxDepth) + " levels");
    NodePtr np = take(pgno);
    Node& n = *np;
    Change mine;
    if (n.leaf) {
        auto it = std::lower_bound(n.entries.begin(), n.entries.end(), entry);
        bool present = it != n.entries.end() && *it == entry;
        if (adding && present) throw Error(Errc::Corrupt, "index entry already present (" + shortHex(entry) + ")");
        if (!adding && !present) throw Error(Errc::Corrupt, "index entry to remove not found (" + shortHex(entry) + ")");
        bool atEnd = adding ? it == n.entries.end() : it + 1 == n.entries.end();
        if (adding) n.entries.insert(it, entry);
        else n.entries.erase(it);
        mine.appended = adding && atEnd;
        if (atEnd && !n.entries.empty()) {
            mine.lastChanged = true;
            mine.last = n.entries.back();
        }
    } else {
        if (n.children.empty()) throw Error(Errc::Corrupt, pageName(pgno) + ": intermediate page without children");
        size_t i = childFor(n, entry);
        Change r = updateAt(n.children[i], entry, adding, false, depth + 1);
        bool tail = i + 1 == n.children.size() && n.children.size() >= 2;
        mine.appended = r.appended && i + 1 == n.children.size();
        applyChildChange(n, i, r, mine);
        if (!r.emptied && !r.split && (!r.lastChanged || tail)) {
            written_.push_back(np);  // the page's bytes stay as they are (a tail separator is not stored)
            return isRoot ? Change{} : mine;
        }
    }
    return finishNode(np, isRoot, mine);
}

// One change of the tree; the pages it wrote are cached once it has succeeded (a failed one
// has taken the pages it worked on out of the cache).
void IndexTree::update(const std::string& entry, bool adding) {
    written_.clear();
    updateAt(root_, entry, adding, true, 0);
    for (const NodePtr& n : written_) {  // a page stored twice is listed twice
        if (!n->leaf && n->children.size() >= 2) {  // as decoded: the tail child's separator is not stored
            n->entries.back().clear();
            n->known.back() = false;
        }
        cache_->put(n->pgno, n);
    }
    written_.clear();
}

void IndexTree::insert(const std::string& key, RowId row) {
    std::string entry = indexEntry(key, row);
    size_t cap = capacityOf(format_, io_.pageSize());
    size_t maxEntry = cap / 4 - 4;  // splits always leave pages that fit
    if (entry.size() > maxEntry)
        throw Error(Errc::Constraint, "index key too long (" + std::to_string(key.size()) + " bytes; at most " +
                                          std::to_string(maxEntry - 4) + ")");
    update(entry, true);
}

void IndexTree::remove(const std::string& key, RowId row) { update(indexEntry(key, row), false); }

// ---- lookups ---------------------------------------------------------------------------------

// Calls fn with each row whose key is exactly `key`, in index order, while fn returns true.
void IndexTree::visitKey(const std::string& key, const std::function<bool(RowId)>& fn) {
    NodePtr n = node(root_);
    for (int depth = 0; !n->leaf; ++depth) {
        if (depth > kMaxDepth || n->children.empty())
            throw Error(Errc::Corrupt, pageName(n->pgno) + ": bad intermediate page");
        n = node(n->children[childFor(*n, key)]);
    }
    std::set<uint32_t> seen;  // leaves visited, against a looping chain
    for (;;) {
        auto it = std::lower_bound(n->entries.begin(), n->entries.end(), key);
        for (; it != n->entries.end(); ++it) {
            if (it->compare(0, key.size(), key) != 0) return;
            if (it->size() == key.size() + 4 && !fn(entryRow(*it))) return;
        }
        if (!n->next) return;
        seen.insert(n->pgno);
        if (seen.count(n->next)) return;
        n = node(n->next);
    }
}

std::vector<RowId> IndexTree::find(const std::string& key) {
    std::vector<RowId> out;
    visitKey(key, [&out](RowId row) {
        out.push_back(row);
        return true;
    });
    return out;
}

// Stops at the first row: a key shared by many rows (a category id, NULL) is no longer
// walked to its end on every write.
bool IndexTree::containsKey(const std::string& key) {
    bool found = false;
    visitKey(key, [&found](RowId) {
        found = true;
        return false;
    });
    return found;
}

std::vector<std::string> IndexTree::keysOfRow(RowId row) {
    std::vector<std::string> out;
    forEach([&](const std::string& key, RowId r) {
        if (r == row) out.push_back(key);
    });
    return out;
}

void IndexTree::walk(uint32_t pgno, int depth, const std::function<void(const Node&)>& fn,
                     std::set<uint32_t>& seen) {
    if (depth > kMaxDepth) throw Error(Errc::Corrupt, "index tree deeper than " + std::to_string(kMaxDepth) + " levels");
    if (!seen.insert(pgno).second) throw Error(Errc::Corrupt, pageName(pgno) + " is reached twice in the index tree");
    NodePtr n = node(pgno, false);
    fn(*n);
    for (uint32_t c : n->children) walk(c, depth + 1, fn, seen);
}

void IndexTree::forEach(const std::function<void(const std::string& key, RowId row)>& fn) {
    std::set<uint32_t> seen;
    walk(root_, 0, [&](const Node& n) {
        if (!n.leaf) return;
        for (const std::string& e : n.entries) fn(e.substr(0, e.size() - 4), entryRow(e));
    }, seen);
}

std::vector<uint32_t> IndexTree::pages() {
    std::vector<uint32_t> out;
    std::set<uint32_t> seen;
    walk(root_, 0, [&](const Node& n) { out.push_back(n.pgno); }, seen);
    return out;
}

void IndexTree::clear() {
    for (uint32_t pg : pages())
        if (pg != root_) io_.release(pg);
    io_.write(root_, emptyLeaf(format_, io_.pageSize(), tdef_));
}

// ---- checker ---------------------------------------------------------------------------------

void IndexTree::checkPage(uint32_t pgno, int depth, const std::string* lower, const std::string* upper,
                          CheckState& st) {
    std::string where = pageName(pgno);
    if (depth > kMaxDepth) {
        st.add(where + ": tree deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    if (!st.visited.insert(pgno).second) {
        st.add(where + " is reached twice");
        return;
    }
    Node n;
    try {
        n = load(pgno);
    } catch (const Error& e) {
        st.add(e.what());
        return;
    }
    const Layout& l = layoutOf(format_);
    uint32_t ps = io_.pageSize();
    if (n.byte1 != 0x01) st.add(where + ": byte 1 is not 0x01");
    if (n.owner != tdef_)
        st.add(where + ": owner " + std::to_string(n.owner) + " is not the table definition " + std::to_string(tdef_));
    uint32_t expectFree = uint32_t(ps - l.firstEntry - n.dataEnd);
    if (n.freeField != expectFree)
        st.add(where + ": free space field " + std::to_string(n.freeField) + ", entries leave " + std::to_string(expectFree));
    if (n.leaf && n.tail) st.add(where + ": leaf with a tail pointer");
    // Access writes 1 on intermediate pages; other writers' 0 is accepted by Access too.
    if (n.leaf ? n.nodeFlag != 0 : n.nodeFlag > 1) st.add(where + ": node/leaf flag byte does not match the page type");
    if (n.entries.empty() && (pgno != root_ || !n.leaf)) st.add(where + ": empty page inside the tree");
    if (pgno == root_ && (n.prev || n.next)) st.add(where + ": root page has siblings");
    size_t ordered = n.leaf ? n.entries.size() : n.storedCount;
    for (size_t i = 1; i < ordered; ++i)
        if (!(n.entries[i - 1] < n.entries[i])) st.add(where + ": entries out of order at " + std::to_string(i));
    if (!n.leaf) {
        size_t stored = n.storedCount;
        if (stored >= 2 && !n.tail) st.add(where + ": several children but no tail page");
        if (stored == 0 && n.tail) st.add(where + ": single child held only as tail");
    }
    if (st.levels.size() <= size_t(depth)) st.levels.resize(size_t(depth) + 1);
    st.levels[size_t(depth)].push_back(pgno);
    st.links.push_back({pgno, {n.prev, n.next}});
    if (n.leaf) {
        if (st.leafDepth < 0) st.leafDepth = depth;
        else if (st.leafDepth != depth) st.add(where + ": leaves at different depths");
        for (const std::string& e : n.entries) {
            if (lower && !(*lower < e)) st.add(where + ": entry " + shortHex(e) + " not above the previous separator");
            if (upper && !(e <= *upper)) st.add(where + ": entry " + shortHex(e) + " above its separator");
            if (st.haveLast && !(st.lastLeafEntry < e)) st.add(where + ": entry " + shortHex(e) + " out of global order");
            st.lastLeafEntry = e;
            st.haveLast = true;
        }
        if (upper && !n.entries.empty() && n.entries.back() != *upper)
            st.add(where + ": last entry differs from the parent's separator");
        return;
    }
    if (upper && !n.entries.empty() && n.known.back() && n.entries.back() != *upper)
        st.add(where + ": last separator differs from the parent's separator");
    const std::string* lo = lower;
    for (size_t i = 0; i < n.children.size(); ++i) {
        bool tailChild = !n.known[i];
        const std::string* hi = tailChild ? upper : &n.entries[i];
        if (!tailChild && upper && !(n.entries[i] <= *upper)) st.add(where + ": separator above the parent's separator");
        st.parent.emplace(n.children[i], pgno);
        checkPage(n.children[i], depth + 1, lo, hi, st);
        if (!tailChild) lo = &n.entries[i];
    }
}

std::vector<std::string> IndexTree::check(const std::set<uint32_t>* usageMap) {
    CheckState st;
    checkPage(root_, 0, nullptr, nullptr, st);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> link(st.links.begin(), st.links.end());
    for (size_t d = 0; d < st.levels.size(); ++d) {
        const std::vector<uint32_t>& lv = st.levels[d];
        bool leafLevel = int(d) == st.leafDepth;
        for (size_t k = 0; k < lv.size(); ++k) {
            // Leaves are chained end to end; intermediate pages only under one parent.
            auto linked = [&](size_t other) {
                return leafLevel || st.parent[lv[other]] == st.parent[lv[k]];
            };
            uint32_t wantPrev = k && linked(k - 1) ? lv[k - 1] : 0;
            uint32_t wantNext = k + 1 < lv.size() && linked(k + 1) ? lv[k + 1] : 0;
            auto [prev, next] = link[lv[k]];
            if (prev != wantPrev || next != wantNext)
                st.add(pageName(lv[k]) + ": sibling links " + std::to_string(prev) + "/" + std::to_string(next) +
                       " but neighbours are " + std::to_string(wantPrev) + "/" + std::to_string(wantNext));
        }
    }
    if (usageMap) {
        for (uint32_t pg : st.visited)
            if (!usageMap->count(pg)) st.add(pageName(pg) + " is not in the index usage map");
        for (uint32_t pg : *usageMap)
            if (!st.visited.count(pg)) st.add("page " + std::to_string(pg) + " is in the index usage map but not in the tree");
    }
    return st.problems;
}

}  // namespace jet
