// The SQLite module "jet": one virtual table per table of an Access file.
#include "jetsql.h"

#include "indexkey.h"
#include "valuetext.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace jetsql {
namespace {

// One SQLite connection's view of one engine database, shared by all its virtual tables so
// that a statement writing several tables is still one engine transaction.
struct Session {
    explicit Session(jet::Database& d) : db(d) {}
    jet::Database& db;
    bool inTransaction = false;  // an engine transaction opened by xBegin is open
    // The last engine failure a method reported, and its message (SQLite keeps the message
    // but not the code of failures while it prepares a statement).
    EngineFailure failure{};
    std::string failedWith;
    bool failed = false;         // a statement of the SQL transaction failed: all rolled back
    // Write batch (WriteBatch): autocommit statements share the engine transaction of a
    // chunk, each in a savepoint of its own.
    int batches = 0;             // WriteBatch objects alive (they nest)
    bool chunkOpen = false;      // the chunk's engine transaction is open
    bool inStatement = false;    // an autocommit statement's savepoint is open
    int chunkStatements = 0;     // statements the open chunk holds
    std::uint64_t lostStatements = 0;  // statements of chunks that were lost, all told
    std::exception_ptr unreported;     // a chunk's commit that failed where nobody could hear
    std::chrono::steady_clock::time_point chunkSince;
    std::chrono::milliseconds chunkTime{0};  // the outermost batch's

    bool writing() const { return inTransaction || inStatement; }
};

// Ends the chunk's engine transaction, keeping what it wrote; a failed commit has lost it.
void commitChunk(Session* s) {
    if (!s->chunkOpen) return;
    s->chunkOpen = false;
    const int statements = std::exchange(s->chunkStatements, 0);
    try {
        s->db.commit();
    } catch (...) {
        s->lostStatements += std::uint64_t(statements);
        throw;
    }
}

// Between two statements: the chunk has had its time.
void commitChunkIfDue(Session* s) {
    if (s->chunkOpen && !s->writing() && std::chrono::steady_clock::now() - s->chunkSince >= s->chunkTime)
        commitChunk(s);
}

// Sessions by connection, so that attaching twice reuses the registered module.
std::mutex sessionsMutex;
std::map<sqlite3*, Session*> sessions;

struct VTab : sqlite3_vtab {
    Session* session = nullptr;
    std::string name;
    sqlite3* db = nullptr;
    // The engine's table as last found by name, while the catalog stays as it was then (each
    // statement asked the catalog again, under the inter-process lock).
    jet::Table* table = nullptr;
    uint64_t catalogVersion = 0;
};

struct VCursor : sqlite3_vtab_cursor {
    jet::Database* db = nullptr;
    jet::Table* table = nullptr;
    const std::vector<jet::Column>* columns = nullptr;  // table->def().columns
    // SQLite begins a write (xBegin) before it opens the cursors of an UPDATE, so only then
    // can a column be one the statement leaves unchanged.
    bool writing = false;
    // Full scan: SQLite asks column by column, so only the columns it asks for are decoded.
    std::unique_ptr<jet::FieldCursor> scan;
    std::vector<int> aheadSlot;  // by column: its place in the scan's ahead(), or -1
    std::vector<jet::RowId> ids;        // or the rows a lookup found,
    size_t nextId = 0;
    // the next of them read ahead (a few at a time, under one lock),
    std::vector<std::pair<jet::RowId, std::vector<jet::Value>>> ahead;
    size_t aheadAt = 0, aheadCount = 0;
    std::vector<jet::Value> row;        // and its current row
    jet::RowId rowid = 0;               // (a lookup's; a scan knows its own)
    bool eof = true;
};

// ByColumn + column position. FullRead: a full scan with no term of the statement on the
// table, so every column SQLite uses is read in every row (idxStr: SQLite's colUsed).
enum Plan { FullRead = -1, FullScan = 0, ByRowId = 1, ByColumn = 2 };

VTab* vtabOf(sqlite3_vtab* v) { return static_cast<VTab*>(v); }
VCursor* cursorOf(sqlite3_vtab_cursor* c) { return static_cast<VCursor*>(c); }

void setError(sqlite3_vtab* v, const char* message) {
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", message);
}

// SQLite's code for an engine failure, the engine's kind in the extended bits (see
// engineFailure()). Never a code SQLite treats as a failure of the whole transaction
// (SQLITE_FULL, SQLITE_IOERR): the statement alone is undone, as the engine undid it.
constexpr int kEngineMark = 0x1000;  // above every extended code SQLite defines

int codeOf(const jet::Error& e) {
    int primary = SQLITE_ERROR;
    switch (e.code()) {
    case jet::Errc::Constraint: primary = SQLITE_CONSTRAINT; break;
    case jet::Errc::ReadOnly: primary = SQLITE_READONLY; break;
    default: break;
    }
    return primary | ((kEngineMark | int(e.code()) << 4 | int(e.cause())) << 8);
}

// Runs f, turning an exception into SQLite's error code and message.
template <class F>
int guarded(sqlite3_vtab* v, F&& f) {
    try {
        f();
        return SQLITE_OK;
    } catch (const jet::Error& e) {
        setError(v, e.what());
        Session* s = vtabOf(v)->session;
        s->failure = {e.code(), e.cause()};
        s->failedWith = e.what();
        return codeOf(e);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& e) {
        setError(v, e.what());
        return SQLITE_ERROR;
    }
}

// Callers that need the file's latest catalog hold the inter-process lock (a statement, a
// ReadScope): taking it reads the catalog again when another process changed the file.
jet::Table& tableOf(VTab* t) {
    jet::Database& db = t->session->db;
    const uint64_t version = db.catalogVersion();
    if (t->table && version != 0 && version == t->catalogVersion) return *t->table;
    jet::Table* table = db.findTable(t->name);
    if (!table) throw jet::Error(jet::Errc::NotFound, "The table '" + t->name + "' no longer exists in the database.");
    t->table = table;
    t->catalogVersion = db.catalogVersion();  // findTable may have read the catalog again
    return *table;
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string declaration(const jet::TableDef& def, jet::Format format) {
    std::string sql = "CREATE TABLE x(";
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const jet::Column& c = def.columns[i];
        sql += (i ? ", " : "") + quoted(c.name) + " " + declaredType(c, format);
        if (c.type == jet::Type::Text || c.type == jet::Type::Memo) sql += " COLLATE JET";
    }
    return sql + ")";
}

// ---- values ---------------------------------------------------------------------------

// A Julian day number (SQLite's date numbers) as the file's days since 1899-12-30.
jet::Value fromJulian(const jet::Column& c, double jd) {
    // Access stores the years 100 to 9999.
    if (!(jd >= 1757583.5 && jd < 5373484.5))
        throw jet::Error(jet::Errc::Constraint, "Column '" + c.name + "': the number is not a date (a Julian day number was expected).");
    double x = jd - 2415018.5;
    double day = std::floor(x);
    double frac = x - day;
    return jet::Value::dateTime(day >= 0 ? day + frac : day - frac);
}

// The value as the engine takes it for the column (the engine converts further and checks).
jet::Value fromSqlite(sqlite3_value* v, const jet::Column& c) {
    int type = sqlite3_value_type(v);
    // Numbers into text columns read as SQLite's text affinity writes them (1e20 -> '1.0e+20'),
    // so that a lookup finds what SQLite's own comparison would.
    bool text = c.type == jet::Type::Text || c.type == jet::Type::Memo;
    if (text && (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) type = SQLITE_TEXT;
    switch (type) {
    case SQLITE_NULL: return jet::Value::null();
    case SQLITE_INTEGER:
        if (c.type == jet::Type::DateTime) return fromJulian(c, double(sqlite3_value_int64(v)));
        return jet::Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        if (c.type == jet::Type::DateTime) return fromJulian(c, sqlite3_value_double(v));
        return jet::Value::real(sqlite3_value_double(v));
    case SQLITE_BLOB: {
        const char* p = static_cast<const char*>(sqlite3_value_blob(v));
        return jet::Value::binary(std::string(p ? p : "", size_t(sqlite3_value_bytes(v))));
    }
    default: {
        const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return jet::Value::text(std::string(p ? p : "", size_t(sqlite3_value_bytes(v))));
    }
    }
}

// Length -1 lets SQLite copy the terminating NUL too, which spares every later
// sqlite3_column_text() call from terminating (reallocating) the copy itself. Only a text
// holding a NUL needs its length.
void resultText(sqlite3_context* ctx, const jet::TextRef& t) {
    sqlite3_result_text(ctx, t.data, t.holdsNul ? int(t.size) : -1, SQLITE_TRANSIENT);
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    resultText(ctx, jet::TextRef{s.c_str(), s.size(), std::memchr(s.data(), 0, s.size()) != nullptr});
}

void toSqlite(sqlite3_context* ctx, const jet::Column& c, const jet::Value& v) {
    using K = jet::Value::Kind;
    switch (v.kind) {
    case K::Null: sqlite3_result_null(ctx); break;
    case K::Bool: sqlite3_result_int(ctx, v.i ? 1 : 0); break;
    case K::Int: sqlite3_result_int64(ctx, v.i); break;
    case K::Double:
        // A Single as the decimal Access shows for it, so that 0.1 reads back as 0.1.
        sqlite3_result_double(ctx, c.type == jet::Type::Float ? std::strtod(jet::formatFloat(float(v.d)).c_str(), nullptr) : v.d);
        break;
    case K::Money:
        // Up to 15 digits the nearest double prints back as the exact amount.
        if (std::llabs(v.i) < 1000000000000000LL)
            sqlite3_result_double(ctx, double(v.i) / 10000.0);
        else
            resultText(ctx, jet::formatMoney(v.i));
        break;
    case K::DateTime: resultText(ctx, jet::formatDateTime(v.d)); break;
    case K::Text:
    case K::Decimal: resultText(ctx, v.s); break;
    case K::Binary: sqlite3_result_blob(ctx, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT); break;
    case K::Guid: resultText(ctx, jet::formatGuid(v.s)); break;
    }
}

// Column types whose equality lookup finds at least every row SQLite calls equal: their
// values reach SQLite unchanged (or, for Currency, as the nearest double of an exact amount).
// Date-times are shown rounded to the second and Singles rounded, so they are scanned.
bool lookupable(const jet::Column& c) {
    switch (c.type) {
    case jet::Type::Bool:
    case jet::Type::Byte:
    case jet::Type::Int:
    case jet::Type::Long:
    case jet::Type::Money:
    case jet::Type::Double:
    case jet::Type::Text:
    case jet::Type::Binary:
    case jet::Type::Guid: return true;
    default: return false;
    }
}

// 3: a unique index on the column alone; 2: an index leading with it; 1: in-memory index.
int lookupRank(const jet::TableDef& def, int column) {
    int rank = 1;
    for (const jet::RealIndex& ri : def.realIndexes) {
        if (ri.columns.empty() || ri.columns[0].columnNumber != def.columns[size_t(column)].number) continue;
        rank = std::max(rank, ri.unique() && ri.columns.size() == 1 ? 3 : 2);
    }
    return rank;
}

// ---- module methods -------------------------------------------------------------------

int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    auto* session = static_cast<Session*>(aux);
    if (argc < 3) return SQLITE_ERROR;
    try {
        jet::Table* table = session->db.findTable(argv[2]);
        if (!table) {
            *err = sqlite3_mprintf("The Access database has no table '%s'.", argv[2]);
            return SQLITE_ERROR;
        }
        int rc = sqlite3_declare_vtab(db, declaration(table->def(), session->db.format()).c_str());
        if (rc != SQLITE_OK) return rc;
        auto* t = new VTab();
        t->session = session;
        t->name = table->def().name;
        t->db = db;
        *out = t;
        return SQLITE_OK;
    } catch (const jet::Error& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return codeOf(e);
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
}

int xDisconnect(sqlite3_vtab* v) {
    delete vtabOf(v);
    return SQLITE_OK;
}

int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
    return guarded(v, [&] {
        const jet::TableDef& def = tableOf(vtabOf(v)).def();
        int rowidTerm = -1, columnTerm = -1, bestRank = 0;
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& c = info->aConstraint[i];
            if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
            if (c.iColumn < 0) {
                rowidTerm = i;
            } else if (lookupable(def.columns[size_t(c.iColumn)])) {
                int rank = lookupRank(def, c.iColumn);
                if (rank > bestRank) bestRank = rank, columnTerm = i;
            }
        }
        double rows = std::max<double>(def.rowCount, 1);
        if (rowidTerm >= 0) {
            info->idxNum = ByRowId;
            info->aConstraintUsage[rowidTerm].argvIndex = 1;
            info->aConstraintUsage[rowidTerm].omit = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        } else if (columnTerm >= 0) {
            // SQLite checks the term again: its comparison (case, types) has the last word.
            info->idxNum = ByColumn + info->aConstraint[columnTerm].iColumn;
            info->aConstraintUsage[columnTerm].argvIndex = 1;
            info->estimatedCost = bestRank == 3 ? 2 : bestRank == 2 ? 10 : 20;
            info->estimatedRows = bestRank == 3 ? 1 : 10;
            if (bestRank == 3) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        } else {
            info->idxNum = FullScan;
            info->estimatedCost = rows * 4 + 100;
            info->estimatedRows = sqlite3_int64(rows);
            if (info->nConstraint == 0) {
                info->idxStr = sqlite3_mprintf("%llx", static_cast<unsigned long long>(info->colUsed));
                if (!info->idxStr) throw std::bad_alloc();
                info->needToFreeIdxStr = 1;
                info->idxNum = FullRead;
            }
        }
    });
}

int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
    return guarded(v, [&] {
        auto* c = new VCursor();
        c->db = &vtabOf(v)->session->db;
        c->table = &tableOf(vtabOf(v));
        c->columns = &c->table->def().columns;
        c->writing = vtabOf(v)->session->writing();
        *out = c;
    });
}

int xClose(sqlite3_vtab_cursor* c) {
    delete cursorOf(c);
    return SQLITE_OK;
}

// Rows a lookup found are read this many at a time: one lock for them, as a scan takes one
// per page, not one per row.
constexpr size_t kReadAhead = 64;

void readAheadRows(VCursor* c) {
    c->aheadAt = c->aheadCount = 0;
    if (c->nextId >= c->ids.size()) return;
    if (c->ahead.size() < kReadAhead) c->ahead.resize(kReadAhead);
    jet::ReadScope hold(*c->db);
    while (c->nextId < c->ids.size() && c->aheadCount < kReadAhead) {
        auto& [id, values] = c->ahead[c->aheadCount];
        id = c->ids[c->nextId++];
        if (c->table->read(id, values)) ++c->aheadCount;
    }
}

void advance(VCursor* c) {
    if (c->scan) {
        c->eof = !c->scan->next();  // xRowid asks the scan for its row id
        return;
    }
    while (c->aheadAt >= c->aheadCount && c->nextId < c->ids.size()) readAheadRows(c);
    if (c->aheadAt < c->aheadCount) {
        auto& [id, values] = c->ahead[c->aheadAt++];
        c->rowid = id;
        c->row.swap(values);
        c->eof = false;
        return;
    }
    c->row.clear();
    c->eof = true;
}

// The rows of a lookup, or a scan when the value is no value of the column's type (SQLite
// then compares by its own rules).
void startLookup(VCursor* c, int column, sqlite3_value* arg) {
    const jet::Column& col = c->table->def().columns.at(size_t(column));
    if (sqlite3_value_type(arg) == SQLITE_NULL) return;  // NULL equals nothing
    // SQLite compares a numeric column with the value after numeric affinity (' 5' is 5); a
    // value that stays text or blob equals none of the column's numbers.
    if (col.type != jet::Type::Text && col.type != jet::Type::Binary && col.type != jet::Type::Guid) {
        int type = sqlite3_value_numeric_type(arg);
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return;
    }
    try {
        c->ids = c->table->lookup(column, fromSqlite(arg, col));
    } catch (const jet::Error& e) {
        if (e.code() != jet::Errc::Constraint) throw;
        c->scan = c->table->scanFields();
    }
}

// The row id a value names, compared as SQLite compares with an integer column: '5' and
// 5.0 name row 5 (the term is not checked again, so this must be exact).
bool rowIdValue(sqlite3_value* v, jet::RowId& out) {
    double d = 0;
    switch (sqlite3_value_numeric_type(v)) {
    case SQLITE_INTEGER: d = double(sqlite3_value_int64(v)); break;
    case SQLITE_FLOAT: d = sqlite3_value_double(v); break;
    default: return false;
    }
    if (!(d >= 0 && d <= 4294967295.0) || std::floor(d) != d) return false;
    out = jet::RowId(d);
    return true;
}

// The columns SQLite's colUsed (as hex) names: bit k for column k, the last bit for every
// column past the others.
std::vector<size_t> usedColumns(const char* colUsed, size_t columnCount) {
    uint64_t mask = std::strtoull(colUsed, nullptr, 16);
    std::vector<size_t> out;
    for (size_t i = 0; i < columnCount; ++i)
        if ((mask >> std::min<size_t>(i, 63)) & 1) out.push_back(i);
    return out;
}

void readAhead(VCursor* c, const std::vector<size_t>& columns) {
    if (!c->scan->readAhead(columns)) return;
    c->aheadSlot.assign(c->columns->size(), -1);
    for (size_t k = 0; k < columns.size(); ++k) c->aheadSlot[columns[k]] = int(k);
}

int xFilter(sqlite3_vtab_cursor* cur, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
    VCursor* c = cursorOf(cur);
    return guarded(cur->pVtab, [&] {
        // A loop that goes on reading after its last write (members it already has) gives
        // the file up as its writes would.
        commitChunkIfDue(vtabOf(cur->pVtab)->session);
        // One lock for finding the table, the lookup and its first row; the table is found
        // again if taking the lock showed another process changed the catalog.
        jet::ReadScope hold(*c->db);
        c->table = &tableOf(vtabOf(cur->pVtab));
        c->columns = &c->table->def().columns;
        c->aheadSlot.clear();
        c->scan.reset();
        c->ids.clear();
        c->nextId = 0;
        c->aheadAt = c->aheadCount = 0;
        if (idxNum == ByRowId && argc == 1) {
            jet::RowId id;
            if (rowIdValue(argv[0], id)) c->ids.push_back(id);
        } else if (idxNum >= ByColumn && argc == 1) {
            startLookup(c, idxNum - ByColumn, argv[0]);
        } else {
            c->scan = c->table->scanFields();
            // An UPDATE reads the columns it leaves unchanged as no value at all.
            if (idxNum == FullRead && idxStr && !c->writing) readAhead(c, usedColumns(idxStr, c->columns->size()));
        }
        advance(c);
    });
}

int xNext(sqlite3_vtab_cursor* cur) {
    return guarded(cur->pVtab, [&] { advance(cursorOf(cur)); });
}

int xEof(sqlite3_vtab_cursor* cur) { return cursorOf(cur)->eof; }

// Column i of the scan's current row. Text goes from the page bytes into the scan's buffer
// and from there into SQLite's own copy (SQLITE_TRANSIENT): the buffer is reused for the
// next column, and SQLite may keep a value past xNext (sorting, aggregates, joins).
void scannedColumn(VCursor* c, sqlite3_context* ctx, size_t i) {
    const jet::Column& col = (*c->columns)[i];
    if (col.type == jet::Type::Text || col.type == jet::Type::Memo) {
        jet::TextRef t = c->scan->text(i);
        if (t.data)
            resultText(ctx, t);
        else
            sqlite3_result_null(ctx);
    } else if (col.isInteger()) {
        int64_t n;
        if (c->scan->integer(i, n))
            sqlite3_result_int64(ctx, n);
        else
            sqlite3_result_null(ctx);
    } else {
        toSqlite(ctx, col, c->scan->value(i));
    }
}

// Column i as the scan prepared it with the row; false when the scan did not (also past
// the last row, where it has no fields).
bool preparedColumn(VCursor* c, sqlite3_context* ctx, int i) {
    if (size_t(i) >= c->aheadSlot.size() || c->aheadSlot[size_t(i)] < 0) return false;
    const jet::Field* row = c->scan->ahead();
    if (!row) return false;
    const jet::Field& f = row[c->aheadSlot[size_t(i)]];
    switch (f.kind) {
    case jet::Field::Kind::Null: sqlite3_result_null(ctx); return true;
    case jet::Field::Kind::Text: resultText(ctx, f.text); return true;
    case jet::Field::Kind::Integer: sqlite3_result_int64(ctx, f.integer); return true;
    default: return false;
    }
}

// Column i decoded when asked for: a lookup's row, or a scan's column that was not read ahead.
int decodedColumn(VCursor* c, sqlite3_context* ctx, int i) {
    if (c->eof || i < 0 || size_t(i) >= c->columns->size()) return SQLITE_ERROR;
    try {
        if (c->scan)
            scannedColumn(c, ctx, size_t(i));
        else if (size_t(i) < c->row.size())
            toSqlite(ctx, (*c->columns)[size_t(i)], c->row[size_t(i)]);
        else
            return SQLITE_ERROR;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (const std::exception& e) {
        // A damaged row: the statement fails with the engine's message.
        sqlite3_result_error(ctx, e.what(), -1);
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
    VCursor* c = cursorOf(cur);
    // An UPDATE leaves this column as it is: xUpdate keeps the stored value exactly.
    if (c->writing && sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    return preparedColumn(c, ctx, i) ? SQLITE_OK : decodedColumn(c, ctx, i);
}

int xRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* out) {
    VCursor* c = cursorOf(cur);
    *out = c->scan ? c->scan->rowId() : c->rowid;
    return SQLITE_OK;
}

void requireOpenTransaction(Session* s) {
    if (s->failed)
        throw jet::Error(jet::Errc::Unsupported,
                         "A statement of this transaction failed, so all of its changes were rolled back; end it with ROLLBACK.");
}

jet::RowId rowIdOf(sqlite3_value* v) {
    sqlite3_int64 id = sqlite3_value_int64(v);
    if (sqlite3_value_type(v) != SQLITE_INTEGER || id < 0 || id > 0xFFFFFFFFLL)
        throw jet::Error(jet::Errc::NotFound, "No row has this row id.");
    return jet::RowId(id);
}

// Inside an explicit SQL transaction SQLite gives virtual tables no statement boundaries, so
// a statement failing halfway cannot be undone alone: the whole engine transaction goes.
void abandonTransaction(VTab* t) {
    Session* s = t->session;
    if (sqlite3_get_autocommit(t->db) || !s->inTransaction) return;  // SQLite rolls back itself
    s->inTransaction = false;
    s->failed = true;
    try {
        s->db.rollback();
    } catch (const std::exception&) {
        // Reported with the statement's own error.
    }
}

int writeRow(VTab* t, int argc, sqlite3_value** argv, sqlite3_int64* newRowid);

int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* newRowid) {
    int rc = writeRow(vtabOf(v), argc, argv, newRowid);
    if (rc != SQLITE_OK && !vtabOf(v)->session->failed) abandonTransaction(vtabOf(v));
    return rc;
}

int writeRow(VTab* t, int argc, sqlite3_value** argv, sqlite3_int64* newRowid) {
    sqlite3_vtab* v = t;
    return guarded(v, [&] {
        requireOpenTransaction(t->session);
        jet::Table& table = tableOf(t);
        if (argc == 1) {
            table.remove(rowIdOf(argv[0]));
            return;
        }
        const auto& columns = table.def().columns;
        bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
        if (insert && sqlite3_value_type(argv[1]) != SQLITE_NULL)
            throw jet::Error(jet::Errc::Unsupported, "The engine gives new rows their row ids; insert without one.");
        std::vector<jet::Value> values;
        if (!insert) {
            jet::RowId id = rowIdOf(argv[0]);
            if (sqlite3_value_type(argv[1]) != SQLITE_INTEGER || sqlite3_value_int64(argv[1]) != sqlite3_value_int64(argv[0]))
                throw jet::Error(jet::Errc::Unsupported, "The row id of a row cannot be changed.");
            if (!table.read(id, values)) throw jet::Error(jet::Errc::NotFound, "The row was deleted meanwhile.");
        }
        values.resize(columns.size());
        for (size_t i = 0; i < columns.size() && int(i) + 2 < argc; ++i) {
            if (!insert && sqlite3_value_nochange(argv[i + 2])) continue;
            // SQLite gives a column left out of an INSERT as NULL: it takes the column's default.
            if (insert && sqlite3_value_type(argv[i + 2]) == SQLITE_NULL)
                values[i] = table.defaultValue(i);
            else
                values[i] = fromSqlite(argv[i + 2], columns[i]);
        }
        if (insert)
            *newRowid = table.insert(values);
        else
            table.update(rowIdOf(argv[0]), values);
    });
}

// Inside a write batch an autocommit statement is a savepoint of the chunk's transaction;
// an explicit SQL transaction ends the chunk first and is its own engine transaction.
int xBegin(sqlite3_vtab* v) {
    Session* s = vtabOf(v)->session;
    return guarded(v, [&] {
        requireOpenTransaction(s);
        if (s->writing()) return;
        if (s->batches > 0 && sqlite3_get_autocommit(vtabOf(v)->db)) {
            if (s->unreported) std::rethrow_exception(std::exchange(s->unreported, nullptr));
            if (!s->chunkOpen) {
                s->db.begin();
                s->chunkOpen = true;
                s->chunkSince = std::chrono::steady_clock::now();
            }
            s->db.savepoint();
            s->inStatement = true;
            return;
        }
        commitChunk(s);
        s->db.begin();
        s->inTransaction = true;
    });
}

// A statement of a write batch stays in the chunk; the chunk ends at the first statement
// boundary after the batch's chunk time.
void endBatchStatement(Session* s) {
    s->inStatement = false;
    s->db.releaseSavepoint();
    ++s->chunkStatements;
    try {
        commitChunkIfDue(s);
    } catch (...) {
        --s->lostStatements;  // this statement failed itself: it reports the loss
        throw;
    }
}

// A failed statement of a write batch undoes itself only.
void undoBatchStatement(Session* s) {
    s->inStatement = false;
    try {
        s->db.rollbackToSavepoint();
    } catch (...) {
        // The savepoint could not be undone alone (its pages are gone when reading the
        // catalog again failed): the whole chunk goes.
        s->chunkOpen = false;
        s->lostStatements += std::uint64_t(std::exchange(s->chunkStatements, 0));
        s->db.rollback();
        throw;
    }
}

// The engine commits here, where a failure still makes SQLite roll back (errors of xCommit
// are not reported).
int xSync(sqlite3_vtab* v) {
    Session* s = vtabOf(v)->session;
    return guarded(v, [&] {
        requireOpenTransaction(s);
        if (s->inStatement) return endBatchStatement(s);
        if (!s->inTransaction) return;
        s->inTransaction = false;
        try {
            s->db.commit();
        } catch (...) {
            try {
                s->db.rollback();
            } catch (...) {
                // The failed commit already ended the transaction.
            }
            throw;
        }
    });
}

int xCommit(sqlite3_vtab* v) {
    vtabOf(v)->session->failed = false;
    return SQLITE_OK;
}

int xRollback(sqlite3_vtab* v) {
    Session* s = vtabOf(v)->session;
    s->failed = false;
    return guarded(v, [&] {
        if (s->inStatement) return undoBatchStatement(s);
        if (!s->inTransaction) return;
        s->inTransaction = false;
        s->db.rollback();
    });
}

int xSavepoint(sqlite3_vtab*, int) { return SQLITE_OK; }
int xRelease(sqlite3_vtab*, int) { return SQLITE_OK; }

// The engine cannot go back to a savepoint of an SQL transaction: the whole transaction
// goes, and the rest of the SQL transaction fails until it ends. (A statement of a write
// batch has a savepoint of its own.)
int xRollbackTo(sqlite3_vtab* v, int) {
    Session* s = vtabOf(v)->session;
    return guarded(v, [&] {
        if (s->inStatement) return undoBatchStatement(s);
        if (!s->inTransaction) return;
        s->inTransaction = false;
        s->failed = true;
        s->db.rollback();
    });
}

const sqlite3_module& module() {
    static const sqlite3_module m = [] {
        sqlite3_module x{};
        x.iVersion = 2;
        x.xCreate = xConnect;
        x.xConnect = xConnect;
        x.xBestIndex = xBestIndex;
        x.xDisconnect = xDisconnect;
        x.xDestroy = xDisconnect;
        x.xOpen = xOpen;
        x.xClose = xClose;
        x.xFilter = xFilter;
        x.xNext = xNext;
        x.xEof = xEof;
        x.xColumn = xColumn;
        x.xRowid = xRowid;
        x.xUpdate = xUpdate;
        x.xBegin = xBegin;
        x.xSync = xSync;
        x.xCommit = xCommit;
        x.xRollback = xRollback;
        x.xSavepoint = xSavepoint;
        x.xRelease = xRelease;
        x.xRollbackTo = xRollbackTo;
        return x;
    }();
    return m;
}

void destroySession(void* p) {
    auto* s = static_cast<Session*>(p);
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (it->second == s) {
                sessions.erase(it);
                break;
            }
    }
    delete s;
}

// Text compares as the engine's indexes order it (letter case folded the way Access folds
// it, accents kept, trailing spaces ignored), so that `=` finds what a unique index calls
// equal and ORDER BY sorts as the index does.
int compareJetText(void*, int n1, const void* a, int n2, const void* b) {
    if (n1 == n2 && std::memcmp(a, b, size_t(n1)) == 0) return 0;
    return jet::compareTextSortKeys(static_cast<const char*>(a), size_t(n1), static_cast<const char*>(b), size_t(n2));
}

}  // namespace

ReadScope::ReadScope(sqlite3* db) {
    jet::Database* jdb = nullptr;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        auto it = sessions.find(db);
        if (it != sessions.end()) jdb = &it->second->db;
    }
    if (jdb) hold_ = std::make_unique<jet::ReadScope>(*jdb);
}

ReadScope::~ReadScope() = default;

namespace {

Session* sessionOf(sqlite3* db) {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    auto it = sessions.find(db);
    return it != sessions.end() ? it->second : nullptr;
}

}  // namespace

WriteBatch::WriteBatch(sqlite3* db, std::chrono::milliseconds chunkTime) : db_(db) {
    Session* s = sessionOf(db);
    if (!s) {
        db_ = nullptr;
        return;
    }
    if (s->batches++ == 0) s->chunkTime = chunkTime;
}

WriteBatch::~WriteBatch() {
    try {
        finish();
    } catch (...) {
        // Reported by finish() to callers that ask.
    }
}

std::optional<EngineFailure> engineFailure(sqlite3* db) {
    const int bits = sqlite3_extended_errcode(db) >> 8;
    if (bits & kEngineMark) return EngineFailure{jet::Errc((bits >> 4) & 0xF), jet::Cause(bits & 0xF)};
    Session* s = sessionOf(db);
    if (s && !s->failedWith.empty() && s->failedWith == sqlite3_errmsg(db)) return s->failure;
    return std::nullopt;
}

bool fileBusy(sqlite3* db, bool write) {
    Session* s = sessionOf(db);
    return s && s->db.fileBusy(write);
}

void endChunk(sqlite3* db) {
    Session* s = sessionOf(db);
    if (s && !s->writing()) commitChunk(s);
}

void endChunkBeforeWaiting(sqlite3* db) noexcept {
    Session* s = sessionOf(db);
    if (!s || s->writing()) return;
    try {
        commitChunk(s);
    } catch (...) {
        s->unreported = std::current_exception();
    }
}

std::uint64_t lostBatchStatements(sqlite3* db) {
    Session* s = sessionOf(db);
    return s ? s->lostStatements : 0;
}

void WriteBatch::finish() {
    if (!db_) return;
    Session* s = sessionOf(db_);
    db_ = nullptr;
    if (!s || s->batches <= 0) return;
    // An inner batch's end commits the chunk too (between statements): whoever ends it may
    // sync next and count on its rows being in the file.
    if (--s->batches == 0 || !s->writing()) commitChunk(s);
    if (s->unreported) std::rethrow_exception(std::exchange(s->unreported, nullptr));
}

namespace {

Session* sessionFor(sqlite3* db, jet::Database& jdb) {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    auto it = sessions.find(db);
    if (it != sessions.end()) {
        if (&it->second->db != &jdb)
            throw jet::Error(jet::Errc::Unsupported, "This SQLite connection is already attached to another Access database.");
        return it->second;
    }
    if (sqlite3_create_collation_v2(db, "JET", SQLITE_UTF8, nullptr, compareJetText, nullptr) != SQLITE_OK)
        throw jet::Error(jet::Errc::Unsupported, std::string("SQLite refused the collation: ") + sqlite3_errmsg(db));
    auto* s = new Session(jdb);
    if (sqlite3_create_module_v2(db, "jet", &module(), s, destroySession) != SQLITE_OK)
        throw jet::Error(jet::Errc::Unsupported, std::string("SQLite refused the module: ") + sqlite3_errmsg(db));
    sessions[db] = s;
    return s;
}

}  // namespace

std::string declaredType(const jet::Column& c, jet::Format format) {
    switch (c.type) {
    case jet::Type::Bool: return "BOOLEAN";
    case jet::Type::Byte: return "TINYINT";
    case jet::Type::Int: return "SMALLINT";
    case jet::Type::Long: return "INTEGER";
    case jet::Type::Money: return "CURRENCY";
    case jet::Type::Float: return "FLOAT";
    case jet::Type::Double: return "DOUBLE";
    case jet::Type::DateTime: return "DATETIME";
    case jet::Type::Text: return "VARCHAR(" + std::to_string(format == jet::Format::Jet4 ? c.length / 2 : c.length) + ")";
    case jet::Type::Memo: return "TEXT";
    case jet::Type::Guid: return "GUID";
    case jet::Type::Numeric: return "DECIMAL(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    default: return "BLOB";
    }
}

void attach(sqlite3* db, jet::Database& jdb) {
    sessionFor(db, jdb);
    for (const std::string& name : jdb.tableNames(false)) {
        if (sqlite3_strnicmp(name.c_str(), "sqlite_", 7) == 0) continue;  // names SQLite keeps for itself
        std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS temp." + quoted(name) + " USING jet";
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string message = err ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            // A table the engine could not read (a damaged definition) keeps that kind.
            const auto engine = engineFailure(db);
            throw jet::Error(engine ? engine->code : jet::Errc::Unsupported, engine ? engine->cause : jet::Cause::Other,
                             "Table '" + name + "' cannot be used in SQL: " + message);
        }
    }
}

}  // namespace jetsql
