// Public interface of the Access database engine (Jet 3 read, Jet 4 read/write).
// Plain C++17, no Qt. Text crosses this interface as UTF-8.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace jet {

// What went wrong, so callers can react without parsing messages.
enum class Errc {
    Io,             // the operating system refused a read, write, lock or sync
    NotFound,       // missing file, table or column
    NotAccess,      // the file is not an Access database
    WrongPassword,  // database password does not match
    Encrypted,      // page-encrypted or Office-encrypted file we cannot read
    Corrupt,        // structure inconsistent, out of range, loops
    ReadOnly,       // write to a Jet 3 file or a file opened read-only
    Unsupported,    // a feature the engine does not implement
    Constraint,     // unique/required index violated, value too long, bad type
    Unencodable,    // an index key the engine cannot produce exactly
};

// Which refusal it was, for the few that a program tells its user in words of its own. A
// finer reading of the Errc (which stays what callers test); the names are stable.
enum class Cause {
    Other,
    Locked,     // Io: another process kept the database's lock past the time-out
    DiskFull,   // Io: the device (or the user's quota) has no room left
    TooLong,    // Constraint: a text longer than its column
    Required,   // Constraint: a field that must have a value got none
    Related,    // Constraint: a related record is required, or related records are in the way
    Duplicate,  // Constraint: a unique index already holds the key
};

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& message) : Error(code, Cause::Other, message) {}
    // Every Io error is raised right after the system call that failed, so a full disk is
    // read from errno here rather than at each of the many places that report one.
    Error(Errc code, Cause cause, const std::string& message)
        : std::runtime_error(message), code_(code), cause_(cause) {
        if (cause_ == Cause::Other && code_ == Errc::Io && (errno == ENOSPC || errno == EDQUOT))
            cause_ = Cause::DiskFull;
    }
    Errc code() const { return code_; }
    Cause cause() const { return cause_; }

private:
    Errc code_;
    Cause cause_;
};

enum class Format { Jet3, Jet4 };

// Column type codes as stored in the file.
enum class Type : uint8_t {
    Bool = 0x01,
    Byte = 0x02,
    Int = 0x03,
    Long = 0x04,
    Money = 0x05,
    Float = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0A,
    OLE = 0x0B,
    Memo = 0x0C,
    Guid = 0x0F,
    Numeric = 0x10,
};

// One value of a row.
struct Value {
    enum class Kind : uint8_t { Null, Bool, Int, Double, Money, DateTime, Text, Binary, Guid, Decimal };
    Kind kind = Kind::Null;
    int64_t i = 0;   // Bool (0/1), Int (Byte, Int, Long), Money (scaled by 10 000)
    double d = 0;    // Double and Float; DateTime as days since 1899-12-30 (file encoding)
    std::string s;   // Text (UTF-8), Binary (raw bytes), Guid (16 bytes, row order),
                     // Decimal (exact decimal text such as "-12.5")

    bool isNull() const { return kind == Kind::Null; }
    static Value null() { return {}; }
    static Value boolean(bool b) { Value v; v.kind = Kind::Bool; v.i = b; return v; }
    static Value integer(int64_t n) { Value v; v.kind = Kind::Int; v.i = n; return v; }
    static Value real(double x) { Value v; v.kind = Kind::Double; v.d = x; return v; }
    static Value money(int64_t scaled) { Value v; v.kind = Kind::Money; v.i = scaled; return v; }
    static Value dateTime(double days) { Value v; v.kind = Kind::DateTime; v.d = days; return v; }
    static Value text(std::string t) { Value v; v.kind = Kind::Text; v.s = std::move(t); return v; }
    static Value binary(std::string b) { Value v; v.kind = Kind::Binary; v.s = std::move(b); return v; }
};

struct Column {
    std::string name;
    Type type = Type::Long;
    uint16_t number = 0;       // column number: null-mask bit
    uint16_t varIndex = 0;     // variable slot (variable columns)
    uint16_t fixedOffset = 0;  // offset in the fixed area (fixed columns)
    uint16_t length = 0;       // bytes (Text: 2 x characters in Jet 4)
    uint8_t flags = 0;         // 0x01 fixed, 0x02 updatable, 0x04 AutoNumber
    uint8_t extFlags = 0;      // 0x01 Unicode compression
    uint8_t precision = 0, scale = 0;  // Numeric
    uint16_t sortLcid = 0x0409;
    uint8_t sortVersion = 0;

    bool isFixed() const { return flags & 0x01; }
    bool isAutoNumber() const { return flags & 0x04; }
    bool isLongValue() const { return type == Type::Memo || type == Type::OLE; }
    bool isInteger() const { return type == Type::Byte || type == Type::Int || type == Type::Long; }
    bool unicodeCompression() const { return extFlags & 0x01; }
};

struct IndexColumn {
    uint16_t columnNumber = 0;
    bool ascending = true;
};

// Physical index (the B-tree).
struct RealIndex {
    std::vector<IndexColumn> columns;
    uint32_t usageMap = 0;   // RP-LE row pointer to the index's usage map
    uint32_t rootPage = 0;
    uint8_t flags = 0;       // 0x01 unique, 0x02 ignore NULLs, 0x08 required
    uint32_t distinctKeys = 0;

    bool unique() const { return flags & 0x01; }
    bool ignoreNulls() const { return flags & 0x02; }
    bool required() const { return flags & 0x08; }
};

// Named index as Access shows it; several may share one real index.
struct LogicalIndex {
    std::string name;
    uint32_t number = 0;
    uint32_t realIndex = 0;
    uint8_t type = 0;  // 0 normal, 1 primary key, 2 foreign key
};

struct LongValueMaps {
    uint16_t columnNumber = 0;
    uint32_t owned = 0, free = 0;  // RP-LE row pointers
};

struct TableDef {
    std::string name;
    uint32_t tdefPage = 0;
    uint32_t rowCount = 0;
    uint32_t lastAutoNumber = 0;
    uint8_t tableType = 0x4E;  // 0x4E user, 0x53 system
    uint16_t maxColumns = 0;
    uint16_t varColumns = 0;
    std::vector<Column> columns;  // sorted by column number
    std::vector<RealIndex> realIndexes;
    std::vector<LogicalIndex> indexes;
    uint32_t ownedMap = 0, freeMap = 0;  // RP-LE row pointers
    std::vector<LongValueMaps> lvMaps;

    int columnIndex(const std::string& name) const;  // case-insensitive; -1 if absent
};

// Row identity: (page << 8) | row of the row's home slot. Stable for the life of the row,
// also when an update moves the row's data to an overflow slot.
using RowId = uint32_t;

// What a new table should look like (database creation, tools, tests).
struct ColumnSpec {
    std::string name;
    Type type = Type::Text;
    uint16_t length = 0;       // Text: characters (0 = 255); Binary: bytes; others ignored
    bool autoNumber = false;   // Long only
    bool compress = true;      // Unicode compression for Text/Memo
    bool fixedLength = false;  // Text only: a fixed-length field, padded with spaces
    uint8_t precision = 18, scale = 0;  // Numeric
};

struct IndexSpec {
    std::string name;
    std::vector<std::string> columns;  // ascending
    bool primaryKey = false;
    bool unique = false;
};

struct TableSpec {
    std::string name;
    std::vector<ColumnSpec> columns;
    std::vector<IndexSpec> indexes;
};

struct OpenOptions {
    std::string password;
    bool readOnly = false;
    // How long a statement waits for another process's lock before Error(Io, Cause::Locked).
    std::chrono::milliseconds lockTimeout = std::chrono::seconds(20);
};

class Table;

// How write statements reach the disk. (Added by the durability work; core: additive only.)
enum class SyncMode {
    Full,     // each statement is on disk before it returns (the default)
    Grouped,  // statements of about 0.1 s share their disk syncs; each stays atomic and is seen
              // at once by the next statement and by other processes; a crash keeps a sound
              // file, a power loss may drop the statements since the last sync
};

// Iterates the live rows of a table in storage order.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual bool next() = 0;                     // advance; false at the end
    virtual RowId rowId() const = 0;
    virtual const std::vector<Value>& values() const = 0;  // by position in def().columns
};

// A text value as FieldCursor::text() gives it, in the cursor's own buffer.
struct TextRef {
    const char* data = nullptr;  // UTF-8, NUL-terminated; nullptr: the value is NULL
    size_t size = 0;             // bytes, without the terminator
    bool holdsNul = false;       // NUL characters inside: only `size` tells where it ends
};

// One column of the current row as FieldCursor::readAhead() prepares it.
struct Field {
    enum class Kind : uint8_t { Null, Text, Integer, Other };  // Other: ask value()
    Kind kind = Kind::Null;
    TextRef text;         // Text (Text and Memo columns)
    int64_t integer = 0;  // Integer (Byte, Int and Long columns)
};

// Iterates the live rows of a table like Cursor, but decodes a column only when it is asked
// for (SQL asks column by column, and often not for every column). (Added for SQL.)
class FieldCursor {
public:
    virtual ~FieldCursor() = default;
    virtual bool next() = 0;  // advance; false at the end
    virtual RowId rowId() const = 0;
    // Column i (by position in def().columns) of the current row.
    virtual Value value(size_t i) = 0;
    // Text and Memo columns without a Value in between: the current row's text, valid until
    // the next call.
    virtual TextRef text(size_t i) = 0;
    // Byte, Int and Long columns without a Value in between: false when the value is NULL.
    // Error(Unsupported) for columns of other types. By default through value(i).
    virtual bool integer(size_t i, int64_t& out);
    // Columns the reader asks for in every row (SQL with no filter on the table): from then
    // on they are decoded a page of rows at a time, and ahead() gives them for the current
    // row. False: this cursor does not (the default).
    virtual bool readAhead(const std::vector<size_t>& columns) {
        (void)columns;
        return false;
    }
    // The current row's readAhead() columns in the order asked, valid until next(); nullptr
    // when there are none.
    const Field* ahead() const { return ahead_; }

protected:
    const Field* ahead_ = nullptr;
};

class Table {
public:
    virtual ~Table() = default;
    virtual const TableDef& def() const = 0;
    virtual std::unique_ptr<Cursor> scan() = 0;
    // The same rows, decoded column by column; by default whole rows through scan().
    virtual std::unique_ptr<FieldCursor> scanFields();
    // Reads one live row; false when the row id names no live row.
    virtual bool read(RowId id, std::vector<Value>& out) = 0;
    // Values by position in def().columns. A Null AutoNumber value gets the next number.
    // Each call is one atomic statement unless the database is inside a transaction.
    // Error(Constraint) when a column's Required or AllowZeroLength property, or an enforced
    // relationship, forbids the change; a relationship that cascades changes the referring
    // rows in the same statement (relations.h).
    virtual RowId insert(const std::vector<Value>& values) = 0;
    virtual void update(RowId id, const std::vector<Value>& values) = 0;
    virtual void remove(RowId id) = 0;
    // Row ids whose column equals the value (uses an index where one exists).
    virtual std::vector<RowId> lookup(int column, const Value& v) = 0;
    // What column i (by position) of a new row holds when the insert leaves it out: the
    // column's DefaultValue property (Date() and Now() as of this call), NULL where it has
    // none. Error(Unsupported) naming the column for a default the engine cannot evaluate.
    // By default NULL.
    virtual Value defaultValue(size_t column);
};

class Database {
public:
    virtual ~Database() = default;
    static std::unique_ptr<Database> open(const std::string& path, const OpenOptions& options = {});
    // Writes a new, empty Jet 4 file with the system tables and the given user tables.
    static void create(const std::string& path, const std::string& password,
                       const std::vector<TableSpec>& tables);

    virtual Format format() const = 0;
    virtual const std::string& path() const = 0;
    virtual std::vector<std::string> tableNames(bool includeSystem = false) = 0;
    virtual Table* findTable(const std::string& name) = 0;  // case-insensitive; nullptr if absent
    Table& table(const std::string& name);                    // throws NotFound

    // Groups statements into one atomic unit (used by batch loops and multi-statement SQL).
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Inside a transaction: one statement of it that can be undone on its own (several SQL
    // statements sharing one transaction). Nests. rollbackToSavepoint() puts back what was
    // written since the savepoint, and what the engine derived from it (table counters, the
    // catalog); releaseSavepoint() keeps it in the transaction. commit() and rollback() end
    // the savepoints still open with the transaction. By default Error(Unsupported).
    virtual void savepoint();
    virtual void releaseSavepoint();
    virtual void rollbackToSavepoint();

    // Durability (see SyncMode). Switching back to Full syncs what is pending.
    void setSyncMode(SyncMode mode);
    SyncMode syncMode() const;
    // Everything committed so far is on disk when this returns; Error(Io) naming the file if not.
    void flush();

    // Changes whenever the list of tables is read again (another process changed the file, a
    // table was added, a transaction rolled back): a Table* found before stays valid (tables
    // live as long as the database), but whether the name still names it must be asked again.
    // 0: not known (ask findTable every time).
    virtual uint64_t catalogVersion() const { return 0; }

    // Whether a statement started now would wait for another process's lock (a write for
    // its exclusive lock, a read for its shared one). Asks the lock once without waiting;
    // false while this database holds a lock itself (its statements do not wait then) and
    // where locking is off. A program that must not freeze waits in its own way meanwhile.
    bool fileBusy(bool write);
};

// One state of the file for the reads of one statement run in one go (an export, one SQL
// statement): while a ReadScope lives, the database's shared inter-process lock is held, so
// every read sees the file as it was before another process's write statement or after it,
// never in between; a lookup and the reads of the rows it found take the lock once. Other
// processes' writes wait for it (up to the lock timeout), and while one of them waits, other
// processes' new read scopes wait behind it; this process's own writes still go through.
// Nests. Not for cursors kept open while other writers must go on: a scan alone takes the
// lock a page at a time and follows changes made between its steps.
class ReadScope {
public:
    explicit ReadScope(Database& db);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    Database* db_ = nullptr;  // null: a database without inter-process locking
};

// Grouped syncs for a loop of single-row writes: finish() (or the end of the scope, which
// cannot report a failure) syncs and restores the previous mode.
class GroupedSync {
public:
    explicit GroupedSync(Database& db) : db_(db), previous_(db.syncMode()) { db_.setSyncMode(SyncMode::Grouped); }
    ~GroupedSync() {
        try {
            finish();
        } catch (...) {
        }
    }
    void finish() {
        if (done_) return;
        done_ = true;
        db_.setSyncMode(previous_);
        db_.flush();
    }
    GroupedSync(const GroupedSync&) = delete;
    GroupedSync& operator=(const GroupedSync&) = delete;

private:
    Database& db_;
    SyncMode previous_;
    bool done_ = false;
};

}  // namespace jet
