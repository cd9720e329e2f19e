/*
 * Runs the SQL text of one `jet sql` call against an Access file through an in-memory SQLite
 * connection that sees the file's tables as virtual tables. The argument parser fills a SqlCommand
 * and hands it to the other overload, which opens the file, prepares every statement, runs them in
 * one transaction and prints result rows as CSV. The file is opened read-only first and reopened
 * writable only when a prepared statement writes. Helpers report errors by throwing, and the
 * SqlCommand overload turns an exception into a message on err and exit code 1.
 */
#include "sqlcommand.h"

#include "csv.h"
#include "jetsql.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>

namespace jetsql {
namespace {

// sqlite3_close_v2 puts off the real close until the last statement is finalized, so a statement
// still alive does not make it fail.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Connection = std::unique_ptr<sqlite3, SqliteCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Reads the connection's latest error, so call it before any other SQLite call on db replaces that
// message.
[[noreturn]] void fail(sqlite3* db) { throw std::runtime_error(sqlite3_errmsg(db)); }

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

// The database must outlive the returned connection, whose virtual tables refer to it. With
// NOMUTEX, only one thread at a time may use the connection.
Connection connect(jet::Database& jdb) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // A failed open can still hand back a handle, which has to be closed here because no
        // Connection owns it yet.
        sqlite3_close_v2(raw);
        throw std::runtime_error("SQLite cannot open a connection");
    }
    Connection db(raw);
    attach(db.get(), jdb);
    return db;
}

// Every statement of the text, prepared (none is run yet, so a typo anywhere changes nothing).
std::vector<Statement> prepareAll(sqlite3* db, const std::string& text) {
    std::vector<Statement> out;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        sqlite3_stmt* s = nullptr;
        const char* tail = nullptr;
        // Compiles just the first statement at p and sets tail behind it, so "select 1; select 2"
        // takes two rounds.
        if (sqlite3_prepare_v2(db, p, int(end - p), &s, &tail) != SQLITE_OK) fail(db);
        if (s) out.emplace_back(s);  // null for blanks and comments
        if (!tail || tail == p) break;
        p = tail;
    }
    if (out.empty()) throw std::runtime_error("no SQL statement given");
    return out;
}

// None is an ordinary statement; Other is savepoint handling, which is refused wherever it stands.
enum class Control { None, Begin, Commit, Rollback, Other };

// The transaction statement a prepared statement is (the first keyword of its text).
Control controlOf(sqlite3_stmt* s) {
    const char* p = sqlite3_sql(s);
    for (;;) {  // blanks and comments before the keyword
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n') ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end ? end + 2 : p + std::strlen(p);
        } else {
            break;
        }
    }
    std::string word;
    while (std::isalpha(static_cast<unsigned char>(*p))) word += char(std::toupper(static_cast<unsigned char>(*p++)));
    if (word == "BEGIN") return Control::Begin;
    // END is SQLite's other word for COMMIT.
    if (word == "COMMIT" || word == "END") return Control::Commit;
    if (word == "ROLLBACK") return Control::Rollback;
    if (word == "SAVEPOINT" || word == "RELEASE") return Control::Other;
    return Control::None;
}

// The statements run as one transaction anyway: an explicit BEGIN first and COMMIT (or
// ROLLBACK) last say just that and are taken out. True when the text ends in ROLLBACK.
// Any other transaction statement is refused: the call cannot be split into several.
bool takeOutTransaction(std::vector<Statement>& statements) {
    bool rollback = false;
    if (statements.size() >= 2 && controlOf(statements.front().get()) == Control::Begin) {
        Control last = controlOf(statements.back().get());
        if (last == Control::Commit || last == Control::Rollback) {
            rollback = last == Control::Rollback;
            statements.pop_back();
            statements.erase(statements.begin());
        }
    }
    // Runs on what is left, so a BEGIN without its closing COMMIT or ROLLBACK, or a second BEGIN
    // in the middle, is refused here.
    for (const auto& s : statements)
        if (controlOf(s.get()) != Control::None)
            throw std::runtime_error(
                "all statements of one call run as one transaction: BEGIN may only come first, and COMMIT or "
                "ROLLBACK last");
    return rollback;
}

// SQLite counts a plain BEGIN, COMMIT or ROLLBACK as read-only, so wrapping selects in them does
// not force a writable open.
bool allReadOnly(const std::vector<Statement>& statements) {
    for (const auto& s : statements)
        if (!sqlite3_stmt_readonly(s.get())) return false;
    return true;
}

// Makes ":No", "@no" and "NO" the same key, "no".
std::string paramKey(std::string name) {
    if (!name.empty() && (name[0] == ':' || name[0] == '@' || name[0] == '$')) name.erase(0, 1);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool plainInteger(const std::string& s, sqlite3_int64& out) {
    try {
        size_t used = 0;
        long long n = std::stoll(s, &used);
        // Only text that prints back identically is an integer: "42" and "-7" are, while "007",
        // "+5" and "12a" stay text and keep their exact spelling. A number beyond 64 bits makes
        // stoll throw and stays text too.
        if (used != s.size() || std::to_string(n) != s) return false;
        out = n;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void bindParams(sqlite3* db, sqlite3_stmt* s, const SqlCommand& command) {
    for (int i = 1; i <= sqlite3_bind_parameter_count(s); ++i) {
        const char* name = sqlite3_bind_parameter_name(s, i);
        if (!name) throw std::runtime_error("parameters must be named (such as :name)");
        const std::pair<std::string, std::string>* value = nullptr;
        // The search does not stop at a match, so of two values for one name the last given wins.
        for (const auto& p : command.params)
            if (paramKey(p.first) == paramKey(name)) value = &p;
        if (!value) throw std::runtime_error(std::string("no value given for parameter ") + name);
        sqlite3_int64 n = 0;
        int rc = plainInteger(value->second, n)
                     ? sqlite3_bind_int64(s, i, n)
                     : sqlite3_bind_text(s, i, value->second.data(), int(value->second.size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) fail(db);
    }
}

void runAll(sqlite3* db, std::vector<Statement>& statements, const SqlCommand& command, std::ostream& out) {
    bool firstResult = true;
    for (auto& s : statements) {
        bindParams(db, s.get(), command);
        ReadScope snapshot(db);  // the statement's reads see one state of the file
        int rc;
        // Statements with result columns print CSV; the others are just stepped to their end.
        if (sqlite3_column_count(s.get()) > 0) {
            if (!firstResult) out << "\r\n";
            firstResult = false;
            rc = writeCsv(s.get(), out);
        } else {
            while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {}
        }
        if (rc != SQLITE_DONE) fail(db);
    }
}

std::unique_ptr<jet::Database> openDatabase(const SqlCommand& command, bool readOnly) {
    jet::OpenOptions options;
    options.password = command.password;
    options.readOnly = readOnly;
    return jet::Database::open(command.path, options);
}

std::ostream& usage(std::ostream& err) {
    return err << "usage: jet [--password PW] sql " << kSqlUsage << "\n";
}

}  // namespace

int runSqlCommand(const SqlCommand& command, std::ostream& out, std::ostream& err) {
    try {
        // Reads open the file read-only; only statements that write need it writable.
        auto jdb = openDatabase(command, true);
        Connection db = connect(*jdb);
        auto statements = prepareAll(db.get(), command.statements);
        if (!allReadOnly(statements)) {
            // Order matters: statements go before their connection, and the connection before the
            // database its virtual tables refer to. A statement left alive would keep the old
            // connection open past the replacement of jdb.
            statements.clear();
            db.reset();
            jdb = openDatabase(command, false);
            db = connect(*jdb);
            statements = prepareAll(db.get(), command.statements);
        }
        // Must come before the BEGIN below, since SQLite refuses a BEGIN inside an open
        // transaction.
        bool rollback = takeOutTransaction(statements);
        exec(db.get(), "BEGIN");
        try {
            runAll(db.get(), statements, command, out);
            // A trial run has printed its results by now, and only its changes are undone.
            exec(db.get(), rollback ? "ROLLBACK" : "COMMIT");
        } catch (...) {
            // The result is ignored because SQLite may already have rolled back by itself. The
            // exception carries its own copy of the error text, so this call cannot overwrite it.
            sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        out.flush();
        err << "jet sql: " << e.what() << " (nothing was changed)\n";
        return 1;
    }
}

// Initialized from a literal, hence set before any dynamic initializer runs; the command's static
// registration in another source file relies on that.
const char* const kSqlUsage =
    "FILE \"STATEMENTS\" [--param name=value]...\n"
    "      (the statements run as one transaction: all or nothing; a BEGIN before them and a COMMIT,\n"
    "      or a ROLLBACK for a trial run, after them may be given)";

int runSqlCommand(const std::string& password, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err) {
    SqlCommand command;
    command.password = password;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--param" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            // Splits at the first '=', so "f=a=b" gives f the value "a=b" and "f=" gives it an
            // empty text, while "=5" has no name and is refused.
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                usage(err << "jet sql: --param wants name=value, got '" << v << "'\n");
                return 2;
            }
            command.params.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else {  // statements may start with a "--" comment, so no other option is known
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        usage(err);
        return 2;
    }
    command.path = positional[0];
    command.statements = positional[1];
    return runSqlCommand(command, out, err);
}

}  // namespace jetsql
