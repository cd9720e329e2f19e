// The engine's own commands: tables, schema, export, check.
#include <cstdio>
#include <iostream>
#include <string>

#include "check.h"
#include "commands.h"
#include "engine.h"
#include "jet.h"
#include "valuetext.h"

namespace {

using jettool::Invocation;

// Each command runs this before openRead, which indexes args[0], and before its own use of
// args[1]; the count must match exactly, so surplus arguments are refused too. The throw ends up
// in main's handler, which prints the message and exits with 1.
void needArgs(const Invocation& inv, size_t n, const char* usage) {
    if (inv.args.size() != n) throw jet::Error(jet::Errc::NotFound, std::string("usage: ") + usage);
}

// Needs at least one argument, which needArgs has established by then. The caller owns the
// returned database and keeps it in scope while using table references taken from it.
std::unique_ptr<jet::Database> openRead(const Invocation& inv) {
    jet::OpenOptions o;
    o.password = inv.password;
    o.readOnly = true;
    return jet::Database::open(inv.args[0], o);
}

int cmdTables(const Invocation& inv) {
    needArgs(inv, 1, "jet tables FILE");
    auto db = openRead(inv);
    for (const auto& n : db->tableNames()) std::printf("%s\n", n.c_str());
    return 0;
}

// There is no default case: a type value outside the list leaves the switch and comes out as
// "Unknown", so a column of such a type still gets its line in the schema.
const char* typeName(jet::Type t) {
    switch (t) {
    case jet::Type::Bool: return "Boolean";
    case jet::Type::Byte: return "Byte";
    case jet::Type::Int: return "Integer";
    case jet::Type::Long: return "Long Integer";
    case jet::Type::Money: return "Currency";
    case jet::Type::Float: return "Single";
    case jet::Type::Double: return "Double";
    case jet::Type::DateTime: return "DateTime";
    case jet::Type::Binary: return "Binary";
    case jet::Type::Text: return "Text";
    case jet::Type::OLE: return "OLE";
    case jet::Type::Memo: return "Memo";
    case jet::Type::Guid: return "Replication ID";
    case jet::Type::Numeric: return "Numeric";
    }
    return "Unknown";
}

int cmdSchema(const Invocation& inv) {
    needArgs(inv, 2, "jet schema FILE TABLE");
    auto db = openRead(inv);
    const jet::TableDef& d = db->table(inv.args[1]).def();
    std::printf("table %s (%u rows)\n", d.name.c_str(), d.rowCount);
    for (const auto& c : d.columns) {
        std::string size;
        // Jet 4 lengths count bytes at two per UTF-16 unit, so a stored length of 100 prints as
        // (50). In other formats the number is printed as it stands, as it is for Binary.
        if (c.type == jet::Type::Text)
            size = "(" + std::to_string(db->format() == jet::Format::Jet4 ? c.length / 2 : c.length) + ")";
        else if (c.type == jet::Type::Binary)
            size = "(" + std::to_string(c.length) + ")";
        else if (c.type == jet::Type::Numeric)
            size = "(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
        std::printf("  column %s %s%s%s\n", c.name.c_str(), typeName(c.type), size.c_str(),
                    c.isAutoNumber() ? " AutoNumber" : "");
    }
    for (const auto& li : d.indexes) {
        // A logical index refers to its real index by position. This test guards the lookup below,
        // and an entry pointing past the end is left out of the listing.
        if (li.realIndex >= d.realIndexes.size()) continue;
        const auto& ri = d.realIndexes[li.realIndex];
        std::string cols;
        for (const auto& ic : ri.columns) {
            // Columns are matched by their number, not by their place in the vector. Key columns A
            // ascending and B descending give "A, B DESC"; a number that matches no column adds
            // nothing.
            for (const auto& c : d.columns)
                if (c.number == ic.columnNumber) cols += (cols.empty() ? "" : ", ") + c.name + (ic.ascending ? "" : " DESC");
        }
        // The logical type is tested before uniqueness, so a primary key whose real index is also
        // unique is still shown as a primary key.
        const char* kind = li.type == 1 ? "primary key" : li.type == 2 ? "foreign key" : ri.unique() ? "unique index" : "index";
        std::printf("  %s %s (%s)\n", kind, li.name.c_str(), cols.c_str());
    }
    return 0;
}

// RFC 4180: quote fields holding a comma, quote, CR or LF; double the quotes.
void appendCsvField(std::string& out, const std::string& f) {
    bool plain = true;
    for (char c : f)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            plain = false;
            break;
        }
    if (plain) {
        out += f;
        return;
    }
    // For example, the field a"b,c is written as "a""b,c", while an empty field takes the plain
    // path and adds nothing.
    out += '"';
    for (char c : f) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

int cmdExport(const Invocation& inv) {
    needArgs(inv, 2, "jet export FILE TABLE");
    auto db = openRead(inv);
    jet::Table& t = db->table(inv.args[1]);
    const auto& cols = t.def().columns;
    std::string out;
    out.reserve(1 << 16);
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) out += ',';
        appendCsvField(out, cols[i].name);
    }
    out += "\r\n";
    jet::ReadScope snapshot(*db);  // the table as one state of the file
    auto cur = t.scan();
    while (cur->next()) {
        const auto& v = cur->values();
        for (size_t i = 0; i < cols.size(); ++i) {
            if (i) out += ',';
            // Text goes out as stored in the value, without formatValue. Both paths end in
            // appendCsvField, so a formatted value that contains a comma is quoted as well.
            if (v[i].kind == jet::Value::Kind::Text)
                appendCsvField(out, v[i].s);
            else
                appendCsvField(out, jet::formatValue(cols[i], v[i]));
        }
        out += "\r\n";
        // The size is tested only after a complete row, at 65536 - 4096 = 61440 bytes. The margin
        // lets ordinary rows fit the reserved space; a longer row just makes the string grow.
        if (out.size() > (1 << 16) - 4096) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // Writes whatever is left below the threshold; for a table without rows that is the header
    // line alone.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Findings go to standard output with exit code 1. A file that cannot be opened also exits with 1,
// but its message comes from main on standard error.
int cmdCheck(const Invocation& inv) {
    needArgs(inv, 1, "jet check FILE");
    auto db = openRead(inv);
    jet::ReadScope snapshot(*db);  // a writer meanwhile must not look like damage
    auto problems = jet::checkDatabase(*db);
    for (const auto& p : problems) std::printf("%s\n", p.c_str());
    if (problems.empty()) std::printf("ok\n");
    return problems.empty() ? 0 : 1;
}

}  // namespace

void registerBuiltinCommands() {
    jettool::registerCommand({"tables", "FILE", cmdTables});
    jettool::registerCommand({"schema", "FILE TABLE", cmdSchema});
    jettool::registerCommand({"export", "FILE TABLE", cmdExport});
    jettool::registerCommand({"check", "FILE", cmdCheck});
}
