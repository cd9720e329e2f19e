// Index key encoding: the exact bytes Access stores for an index entry's key.
//
// Jet 4 text keys follow the "General Legacy" sort (LCID 0x0409, version 0); Jet 3 text keys
// follow "General 97" (read/verify only). Characters whose sort weights the engine does not
// know are refused with Error(Errc::Unencodable) rather than guessed, so a writer can reject
// the statement before any page changes.
#pragma once

#include "jet.h"

#include <string>
#include <vector>

namespace jet {

// The key of one entry (without the row pointer) for `row` (values by position in
// def.columns), over the index's columns in slot order.
// Throws Error(Unencodable) naming the column and character when a text value has a
// character with unknown weights; Error(Constraint) for a value of the wrong kind.
std::string encodeIndexKey(const TableDef& def, const RealIndex& index,
                           const std::vector<Value>& row, Format format);

// One column's segment: flag byte (0x00/0xFF for NULL, 0x7F/0x80 otherwise) + value bytes.
std::string encodeColumnSegment(const Column& column, const Value& value, bool ascending,
                                Format format);

// True when every key column of the index is NULL in `row` (ignore-NULLs indexes skip such
// rows; unique indexes do not compare them).
bool indexKeyAllNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& row);

// True when the engine can encode this text (UTF-8) for a Jet 4 General Legacy key;
// `unknown` (optional) receives the first character it cannot.
bool textKeyEncodable(const std::string& utf8, char32_t* unknown = nullptr);

// The key by which SQL compares and sorts text, so that `=` agrees with an index: the
// General Legacy key body (letter case folded, accents kept, trailing spaces ignored), not
// cut at 255 characters. Characters without known weights sort after all others, by their
// code unit with letter case folded (as the in-memory index compares them). Into `out`.
void textSortKey(const char* utf8, size_t n, std::string& out);
// Compares two texts by those keys (-1, 0, 1), mostly without building them.
int compareTextSortKeys(const char* a, size_t na, const char* b, size_t nb);

}  // namespace jet
