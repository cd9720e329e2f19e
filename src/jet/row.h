// Row bytes <-> values, against a table definition (Jet 3 and Jet 4 layouts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jet.h"

namespace jet {

// Resolves a long-value (memo/OLE) field of a row into its bytes.
class LongValueReader {
public:
    virtual ~LongValueReader() = default;
    // `field` is the column's bytes in the row (12-byte header, inline data after it).
    virtual std::string readLongValue(const uint8_t* field, size_t len) = 0;
};

struct RowCodec {
    Format format = Format::Jet4;
    uint16_t codePage = 1252;  // Jet 3 text
};

// Bytes a fixed column occupies (by type; text and binary by their declared length).
inline uint32_t fixedSize(const Column& c) {
    switch (c.type) {
    case Type::Bool: return 0;
    case Type::Byte: return 1;
    case Type::Int: return 2;
    case Type::Long: case Type::Float: return 4;
    case Type::Money: case Type::Double: case Type::DateTime: return 8;
    case Type::Guid: return 16;
    case Type::Numeric: return 17;
    default: return c.length;
    }
}

// Where the columns of one stored row are, found without decoding any value: the null
// mask and the variable-column offsets. Lets a reader decode only the columns it needs.
class RowFields {
public:
    RowFields() = default;
    RowFields(const RowFields&) = delete;
    RowFields& operator=(const RowFields&) = delete;
    // Reads the row's column count, null mask and variable offsets. Throws Error(Corrupt).
    // The row bytes must stay valid while fields are asked for.
    void parse(const TableDef& def, Format format, const uint8_t* row, size_t len);
    const uint8_t* end() const { return row_ + len_; }  // the row's last byte and before may be read
    // Yes/No columns keep their value in the null mask: true when set.
    bool present(const Column& c) const {
        return c.number < ncols_ && ((mask_[c.number >> 3] >> (c.number & 7)) & 1);
    }
    // The stored bytes of a column (in the row, long values as their 12-byte header and
    // inline data); false when NULL. Not for Yes/No columns. Throws Error(Corrupt).
    bool find(const Column& c, const uint8_t*& p, size_t& n) const {
        if (!present(c)) return false;
        if (c.isFixed()) return findFixed(c, p, n);
        if (c.varIndex >= nv_) return false;
        uint32_t a = voff_[c.varIndex], b = voff_[c.varIndex + 1];
        if (a > b || b > len_ - maskLen_) outside(c);
        p = row_ + a;
        n = b - a;
        return true;
    }

private:
    bool findFixed(const Column& c, const uint8_t*& p, size_t& n) const {
        n = fixedSize(c);
        size_t at = head_ + c.fixedOffset;  // the fixed area follows the column count
        if (at + n > len_ - maskLen_) outside(c);
        p = row_ + at;
        return true;
    }
    [[noreturn]] static void outside(const Column& c);

    const uint8_t* row_ = nullptr;
    size_t len_ = 0, maskLen_ = 0;
    uint32_t head_ = 0;  // bytes of the column count
    uint32_t ncols_ = 0, nv_ = 0;
    const uint8_t* mask_ = nullptr;
    uint32_t voffStack_[64];  // entry nv = end of data
    std::vector<uint32_t> voffHeap_;
    uint32_t* voff_ = voffStack_;
};

// One column's value from its stored bytes (as RowFields::find gives them).
Value decodeField(const Column& c, const RowCodec& codec, const uint8_t* p, size_t n, LongValueReader& lv);

// Decodes one row; values by position in def.columns. Throws Error(Corrupt).
void decodeRow(const TableDef& def, const RowCodec& codec, const uint8_t* row, size_t len,
               LongValueReader& lv, std::vector<Value>& out);

// Decodes one column's non-long value from its stored bytes (also for index callers).
Value decodeFixedOrVar(const Column& c, const RowCodec& codec, const uint8_t* p, size_t n);

// Error(Corrupt): the column's stored bytes are fewer than its type needs.
[[noreturn]] void tooShort(const Column& c);

// The number a Byte, Int or Long column (Column::isInteger) stores in these bytes. Throws
// Error(Corrupt).
inline int64_t decodeInteger(const Column& c, const uint8_t* p, size_t n) {
    switch (c.type) {
    case Type::Byte:
        if (n < 1) tooShort(c);
        return p[0];
    case Type::Int: {
        if (n < 2) tooShort(c);
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        if (n < 4) tooShort(c);
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Encodes a Jet 4 row. `longFields[i]` holds the stored field (12-byte header + inline
// data) of long-value column i; other entries are ignored. `minLength` pads the row with
// zeros before the trailer (in-place rewrites). Throws Error(Constraint) for values that
// do not fit their column.
std::vector<uint8_t> encodeRow(const TableDef& def, const std::vector<Value>& values,
                               const std::vector<std::string>& longFields, size_t minLength = 0);

// The stored bytes of one non-long value (Jet 4).
std::string encodeValue(const Column& c, const Value& v);

// Converts a value to the column's kind (integers for Long, Text for Text ...), throwing
// Error(Constraint) with a clear message when it cannot.
Value coerceValue(const Column& c, const Value& v);

// The stored fields (12-byte header + inline data) of a Jet 4 row's long-value columns, by
// column position; empty for other columns and for NULLs.
std::vector<std::string> longValueFields(const TableDef& def, const uint8_t* row, size_t len);

}  // namespace jet
