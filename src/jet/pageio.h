// Page access that the index B-tree code needs from the storage layer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace jet {

class PageIO {
public:
    virtual ~PageIO() = default;
    virtual uint32_t pageSize() const = 0;
    // Copies page `pgno` into `out` (resized to the page size). Throws Error(Corrupt) when
    // the page number is outside the file.
    virtual void read(uint32_t pgno, std::vector<uint8_t>& out) = 0;
    // The page as an immutable shared buffer. A storage layer that holds its pages that way
    // returns the same buffer for as long as the page is unchanged, which lets the index code
    // recognise pages it has decoded before without comparing their bytes.
    virtual std::shared_ptr<const std::vector<uint8_t>> share(uint32_t pgno) {
        auto p = std::make_shared<std::vector<uint8_t>>();
        read(pgno, *p);
        return p;
    }
    // A copy of the page to change and write back.
    virtual std::vector<uint8_t> copy(uint32_t pgno) { return *share(pgno); }
    // Replaces the page's contents (part of the current statement; undone by rollback).
    virtual void write(uint32_t pgno, const std::vector<uint8_t>& data) = 0;
    // The same, taking the buffer over (saves a copy where the storage keeps page buffers).
    virtual void write(uint32_t pgno, std::vector<uint8_t>&& data) { write(pgno, static_cast<const std::vector<uint8_t>&>(data)); }
    // A new page for the object this PageIO serves (for an index: already recorded in the
    // index usage map and taken from the global free map). Contents are zero.
    virtual uint32_t allocate() = 0;
    // Gives a page of this object back (removed from its usage map, marked free globally).
    virtual void release(uint32_t pgno) = 0;
};

}  // namespace jet
