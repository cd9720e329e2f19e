// Long values (memo, OLE): reading inline / single LVAL row / chained values, and writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pager.h"
#include "row.h"

namespace jet {

class DatabaseImpl;

class LongValueStore : public LongValueReader {
public:
    explicit LongValueStore(DatabaseImpl& db) : db_(db) {}
    std::string readLongValue(const uint8_t* field, size_t len) override;

    // Writes `data` for a column and returns the 12-byte header plus inline bytes to store in
    // the row. `inlineRoom`: bytes the row can spare for inline data.
    std::string write(const LongValueMaps* maps, const std::string& data, size_t inlineRoom);
    // Marks the LVAL rows of a stored field deleted (no-op for inline values); their pages
    // go back into the column's free-space map for reuse.
    void release(const LongValueMaps* maps, const std::string& field);
    // The LVAL pages a stored field uses (checker).
    std::vector<uint32_t> pagesOf(const uint8_t* field, size_t len);

private:
    DatabaseImpl& db_;
};

}  // namespace jet
