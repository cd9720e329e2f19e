// Rows of a SQLite statement as CSV (RFC 4180, CRLF line ends) in the export format of the
// `jet` command: dates "YYYY-MM-DD HH:MM:SS", booleans 1/0, binary as lower-case hex,
// numbers in their shortest exact decimal form, NULL as an empty field.
#pragma once

#include <iosfwd>
#include <string>

struct sqlite3_stmt;

namespace jetsql {

// A field quoted when it holds a comma, a double quote or a line break.
std::string csvField(const std::string& text);

// Column `i` of the current row as export text; the declared type tells Currency and Single
// results apart from other reals.
std::string exportText(sqlite3_stmt* stmt, int i);

// Steps the statement to its end, writing the header row and one line per row.
// Returns SQLITE_DONE or SQLite's error code.
int writeCsv(sqlite3_stmt* stmt, std::ostream& out);

}  // namespace jetsql
