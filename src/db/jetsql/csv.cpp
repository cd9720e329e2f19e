/*
 * Writes a prepared statement's result as CSV, a line of column names and then one line per row.
 * writeCsv() steps the statement itself; each value becomes text according to its SQLite storage
 * class and is then quoted where needed.
 */
#include "csv.h"

#include "jetsql.h"

#include "valuetext.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <ostream>

namespace jetsql {

// Text without a comma, quote or line break passes unchanged; a"b becomes "a""b".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

namespace {

std::string realText(sqlite3_stmt* stmt, int i) {
    double x = sqlite3_column_double(stmt, i);
    const char* decl = sqlite3_column_decltype(stmt, i);
    // Money is formatted from a whole number of ten-thousandths: 12.5 becomes 125000. Below 9e14
    // the product stays under 9e18, which fits in 64 bits; larger amounts are formatted as
    // doubles. Computed columns have no declared type and also take that path.
    if (decl && sqlite3_stricmp(decl, "CURRENCY") == 0 && std::fabs(x) < 9e14)
        return jet::formatMoney(std::llround(x * 10000.0));
    if (decl && sqlite3_stricmp(decl, "FLOAT") == 0) return jet::formatFloat(float(x));
    return jet::formatDouble(x);
}

}  // namespace

std::string exportText(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: return realText(stmt, i);
    case SQLITE_BLOB: {
        const char* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        return jet::hexLower(std::string(p ? p : "", size_t(sqlite3_column_bytes(stmt, i))));
    }
    default: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The length is asked for after the text, so it counts the bytes of the UTF-8 form.
        return std::string(p ? p : "", size_t(sqlite3_column_bytes(stmt, i)));
    }
    }
}

int writeCsv(sqlite3_stmt* stmt, std::ostream& out) {
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) out << (i ? "," : "") << csvField(sqlite3_column_name(stmt, i));
    out << "\r\n";
    ReadScope snapshot(sqlite3_db_handle(stmt));  // the whole result from one state of the file
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) out << (i ? "," : "") << csvField(exportText(stmt, i));
        out << "\r\n";
    }
    // SQLITE_DONE after the last row; any other code means stepping failed, with the earlier rows
    // already written.
    return rc;
}

}  // namespace jetsql
