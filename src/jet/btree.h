// Index B-trees over pages (leaf 0x04 and intermediate 0x03 pages).
//
// Entries are key + RP-IDX (3-byte big-endian page, row byte); intermediate entries add the
// child page as a big-endian u32. The root page never changes: a root split moves the root's
// entries into new children. Writes go through PageIO, so the tree works over the real file
// (inside the pager's statement) or over pages held in memory.
#pragma once

#include "jet.h"
#include "pageio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet {

struct IndexNode;  // one decoded index page (btree.cpp)

// Decoded index pages kept from one operation to the next, so that a write decodes only
// the pages it has not seen (a table keeps one for all its indexes). A page is used again
// only while its bytes are exactly those it was decoded from or written as: a rollback,
// another process's change, or a write by other code is never served stale, and nothing
// has to tell the cache to forget.
class IndexCache {
public:
    explicit IndexCache(size_t maxPages = 128) : max_(maxPages) {}
    void clear() { slots_.clear(); }
    size_t size() const { return slots_.size(); }

private:
    friend class IndexTree;
    struct Slot {
        std::shared_ptr<IndexNode> node;
        uint64_t used = 0;
    };
    void put(uint32_t pgno, std::shared_ptr<IndexNode> node);
    std::unordered_map<uint32_t, Slot> slots_;
    size_t max_;
    uint64_t clock_ = 0;
};

class IndexTree {
public:
    // `cache` (optional) keeps decoded pages beyond this object's life; without one the
    // tree keeps its own.
    IndexTree(PageIO& io, Format format, uint32_t tdefPage, uint32_t rootPage, IndexCache* cache = nullptr);
    IndexTree(const IndexTree&) = delete;
    IndexTree& operator=(const IndexTree&) = delete;

    // Adds the entry (key, row). Error(Corrupt) if that exact entry is already present;
    // Error(Constraint) if the entry is longer than a quarter page allows (about 900 bytes).
    // Uniqueness is the caller's business (containsKey before any page changes).
    void insert(const std::string& key, RowId row);
    // Removes the exact entry; Error(Corrupt) if it is absent.
    void remove(const std::string& key, RowId row);

    bool containsKey(const std::string& key);
    // Keys of the entries that point at `row` (normally one), by a full scan: lets a writer
    // remove a row's entry when it cannot compute the key (text outside the known weights).
    std::vector<std::string> keysOfRow(RowId row);
    std::vector<RowId> find(const std::string& key);       // rows with exactly this key
    void visitKey(const std::string& key, const std::function<bool(RowId)>& fn);  // while fn is true
    void forEach(const std::function<void(const std::string& key, RowId row)>& fn);

    // Structural problems, human-readable; empty when the tree is sound: page types and
    // owner, entry order, bitmaps and free space, separators and tail pointers, leaf chain and
    // the links of intermediate pages (only among children of one parent). When `usageMap`
    // is given, it must hold exactly the tree's pages.
    std::vector<std::string> check(const std::set<uint32_t>* usageMap = nullptr);
    // Every page of the tree (root first), for usage-map comparisons by the caller.
    std::vector<uint32_t> pages();

    // Removes every entry: frees all pages but the root, which becomes an empty leaf.
    void clear();

    static std::vector<uint8_t> emptyLeaf(Format format, uint32_t pageSize, uint32_t tdefPage);

    uint32_t rootPage() const { return root_; }

private:
    using Node = IndexNode;
    using NodePtr = std::shared_ptr<IndexNode>;
    struct Change;
    struct CheckState;

    Node load(uint32_t pgno);  // decoded afresh, with the raw header fields (checker)
    Node decode(uint32_t pgno, const std::vector<uint8_t>& page);
    NodePtr node(uint32_t pgno, bool keep = true);  // read-only; from the cache when unchanged
    NodePtr take(uint32_t pgno);                    // for changing: leaves the cache
    void store(const NodePtr& node);
    bool storeAppended(const NodePtr& leaf);
    void update(const std::string& entry, bool adding);
    Change updateAt(uint32_t pgno, const std::string& entry, bool adding, bool isRoot, int depth);
    Change finishNode(const NodePtr& node, bool isRoot, Change change);
    void applyChildChange(Node& node, size_t child, const Change& r, Change& mine);
    Change splitNode(const NodePtr& node, bool append);
    void splitRoot(const NodePtr& root, bool append);
    void unlinkAndRelease(const Node& node);
    void separateChildren(uint32_t lastOfLeft, uint32_t firstOfRight);
    void setSibling(uint32_t pgno, bool next, uint32_t value);
    std::string lastEntryOf(uint32_t pgno, int depth);
    void checkPage(uint32_t pgno, int depth, const std::string* lower, const std::string* upper,
                   CheckState& st);
    void walk(uint32_t pgno, int depth, const std::function<void(const Node&)>& fn, std::set<uint32_t>& seen);

    PageIO& io_;
    Format format_;
    uint32_t tdef_;
    uint32_t root_;
    IndexCache own_{16};
    IndexCache* cache_;
    std::vector<NodePtr> written_;  // pages stored by the current change, cached when it succeeds
};

// The entry bytes (key + RP-IDX) for a leaf.
std::string indexEntry(const std::string& key, RowId row);

}  // namespace jet
