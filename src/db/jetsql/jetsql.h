// SQL over the engine: every user table of an Access file as a SQLite virtual table.
//
// attach() registers the module "jet" on a SQLite connection and creates, in its temp
// schema, one virtual table per user table of the Access file, under the table's own name.
// SQLite matches names without regard to ASCII case, as Access does, so "usertb" finds
// Usertb. The row id of a virtual-table row is the engine's RowId, stable for the life of the
// row: a data set updates or deletes exactly the row it shows with "... where rowid = :id", and
// after an insert last_insert_rowid() gives the new row's RowId.
//
// Values, by Access column type (declared type in brackets, as sqlite3_column_decltype shows):
//   Yes/No [BOOLEAN]           integer 0/1; on input any non-zero number (Access's -1 too),
//                              or the texts true/false, yes/no
//   Byte [TINYINT], Integer [SMALLINT], Long [INTEGER]
//                              integer; input must be a whole number in the column's range
//   Currency [CURRENCY]        real (exact: amounts below 10^11 have at most 15 digits);
//                              larger amounts as exact decimal text; input rounded to 1/10000
//   Single [FLOAT]             real: the shortest decimal of the single value, as Access
//                              shows it (0.1, not 0.100000001490116)
//   Double [DOUBLE]            real
//   Date/Time [DATETIME]       text 'YYYY-MM-DD HH:MM:SS' (local time, as stored); input the
//                              same text (also 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM', with 'T' for
//                              ' ') or a number, read as a Julian day as SQLite's julianday()
//                              gives it (years 100 to 9999)
//   Text [VARCHAR(n)], Memo [TEXT]
//                              UTF-8 text, compared as the engine's indexes order it
//                              (COLLATE JET: letter case folded as Access folds it, accents
//                              kept, trailing spaces ignored); LIKE still folds ASCII only
//   Binary, OLE [BLOB]         blob
//   GUID [GUID]                text '{0FC49B7B-E656-4228-AEDC-DF8BDF4C4A64}'
//   Decimal [DECIMAL(p,s)]     exact decimal text such as '-12.5'
//
// A column an INSERT leaves out takes its DefaultValue (jet::Table::defaultValue). SQLite
// hands a virtual table such a column as NULL, the same as a NULL given explicitly, so on
// INSERT a NULL in a column with a default also takes the default (set the column to NULL
// with an UPDATE afterwards where NULL is really meant); an INSERT into a table whose default
// the engine cannot evaluate must give that column a value.
//
// Writes go through jet::Table insert/update/remove. One SQL statement is one engine
// transaction (jet::Database begin/commit; inside a WriteBatch, below, a savepoint of the
// batch's transaction), so "delete from Areatb" removes all rows or none;
// inside an explicit BEGIN ... COMMIT the whole SQL transaction is one engine transaction.
// SQLite gives virtual tables no statement boundaries inside an explicit transaction, so a
// row write that fails there (the engine refusing the row, a value that does not convert)
// rolls the whole engine transaction back; later writes of that transaction and its COMMIT
// fail until it ends, so COMMIT cannot report success for half of it. (An error SQLite
// raises itself halfway through an INSERT ... SELECT inside BEGIN ... COMMIT is not seen
// here: the rows written before it stay in the transaction.)
//
// An equality constraint on a column (where mNo = :no) is answered by jet::Table::lookup,
// which uses the table's index or the engine's in-memory index; a rowid constraint reads the
// row directly. Everything else scans.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jet.h"

struct sqlite3;

namespace jetsql {

// Registers the module and creates the virtual tables of jdb's user tables that do not exist
// yet (call again after tables were added). jdb must outlive every use of db.
// Throws jet::Error when SQLite refuses.
void attach(sqlite3* db, jet::Database& jdb);

// One state of the file for the reads of the SQL statements run on `db` while it lives
// (jet::ReadScope on every engine database attached to it; nothing when none is). Hold it
// around each statement's steps: one SQL statement's reads then never see part of another
// process's statement.
class ReadScope {
public:
    explicit ReadScope(sqlite3* db);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    std::unique_ptr<jet::ReadScope> hold_;
};

// Row-by-row writes sharing engine transactions (an import, a loop of updates): while a
// WriteBatch lives, the autocommit SQL statements run on `db` are savepoints of one engine
// transaction, a "chunk". The chunk is committed at the first statement boundary (the end of
// a write statement, the start of a read) after `chunkTime` (0.1 s unless told; the
// outermost batch's counts), and when the batch ends. Each statement stays atomic: one that
// fails undoes itself only, the statements before it stay in the chunk. The connection sees
// its own writes at once; other processes (and other engine databases on the file) see a
// chunk when it is committed, and get the file between two chunks. A chunk's rows are lost
// when the process dies (or the connection closes) before its commit, or when the commit
// fails (the statement at the boundary, or finish(), reports that failure). Explicit SQL
// transactions (BEGIN ... COMMIT) end the chunk first and then work as without a batch.
// Batches nest; the end of each commits the open chunk (the next statement opens another).
// Nothing happens on a connection without an engine database attached.
class WriteBatch {
public:
    explicit WriteBatch(sqlite3* db, std::chrono::milliseconds chunkTime = std::chrono::milliseconds(100));
    ~WriteBatch();   // commits the open chunk, ignoring a failure
    void finish();   // commits the open chunk; throws jet::Error when that fails
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    sqlite3* db_ = nullptr;
};

// Whether a statement on `db` started now would wait for another process's lock on one of
// the engine databases attached to it (jet::Database::fileBusy); false when none is.
bool fileBusy(sqlite3* db, bool write);

// Between two statements: commits the open chunk of `db`'s write batch now, as its time would
// at the next statement (a loop giving the file up: db::LoopReads). Throws jet::Error when the
// commit fails. Nothing happens outside a chunk or inside a statement or SQL transaction.
void endChunk(sqlite3* db);

// The engine's failure behind the last SQLite error on `db` (a statement over the engine's
// tables; its message is the engine's own): the kind rides in the upper bits of
// sqlite3_extended_errcode(), or, where SQLite keeps only the message (a failure while it
// prepares a statement), it is the engine failure last reported with that message. nullopt
// for an error of SQLite itself.
struct EngineFailure {
    jet::Errc code;
    jet::Cause cause;
};
std::optional<EngineFailure> engineFailure(sqlite3* db);

// The same where the thread is about to wait for events (db::GroupedSync calls it then), so
// that other processes get the file while nothing happens here. A failed commit cannot be
// reported there: the chunk is lost and the batch's next write statement, or its finish(),
// fails with that error.
void endChunkBeforeWaiting(sqlite3* db) noexcept;

// The write statements of `db`'s write batches that a lost chunk took with it (its commit
// failed, or a statement could not be undone alone), counted since `db` was attached; a
// statement that fails because the chunk's commit at its end failed is not among them (it
// reports the failure). A loop that stops at its first failure knows from it how many of the
// statements it saw succeed are gone.
std::uint64_t lostBatchStatements(sqlite3* db);

// SQLite's declared type for a column of the given Access type (see above).
std::string declaredType(const jet::Column& column, jet::Format format);

}  // namespace jetsql
