#include "connection.h"

#include "dberror.h"
#include "ddl.h"
#include "dialect.h"
#include "lockwait.h"
#include "odbc.h"
#include "query.h"
#include "sqlstatement.h"

#include <QAbstractEventDispatcher>
#include <QFileInfo>
#include <utility>
#include <QRegularExpression>
#include <jet.h>
#include <sqlite3.h>

#ifdef LUMORA_HAVE_JETSQL
#include "jetsql/jetsql.h"
#include "create.h"
#else
namespace jetsql {
// Empty definitions are enough for a build without the SQL front end: the unique_ptr members that
// name these types need them complete to be destroyed.
class ReadScope {};
class WriteBatch {};
}  // namespace jetsql
#endif

namespace db {

// ---- connection string -------------------------------------------------------------------

namespace {

// Reads a quoted value starting at text[pos] (the quote); a doubled quote stands for one.
QString readQuoted(const QString& text, int& pos)
{
    // pos moves past the opening quote here and stands just after the closing one on return. With
    // double quotes, "a""b" is read as a"b.
    const QChar quote = text.at(pos++);
    QString out;
    while (pos < text.size()) {
        const QChar c = text.at(pos++);
        if (c != quote) {
            out += c;
        } else if (pos < text.size() && text.at(pos) == quote) {
            out += quote;
            ++pos;
        } else {
            return out;
        }
    }
    throw Error(QStringLiteral("Unclosed quote in the connection string"));
}

// Reads a key up to its '='; "==" inside a key stands for a literal '='.
QString readKey(const QString& text, int& pos)
{
    QString key;
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        // A ';' or the end of the text before a single '=' leads to the error below. The key
        // a==b=1 is read as a=b, with pos left at the 1.
        if (c == QLatin1Char(';'))
            break;
        ++pos;
        if (c != QLatin1Char('=')) {
            key += c;
        } else if (pos < text.size() && text.at(pos) == QLatin1Char('=')) {
            key += c;
            ++pos;
        } else {
            return key.trimmed();
        }
    }
    throw Error(QStringLiteral("Connection string part \"%1\" has no '='").arg(key.trimmed()));
}

// Reads the value after a key's '=' and leaves pos on the following ';' or at the end of the text.
// Spaces inside quotes are kept, those around an unquoted value are dropped, and a quote counts as
// one only when it comes first.
QString readValue(const QString& text, int& pos)
{
    while (pos < text.size() && text.at(pos).isSpace())
        ++pos;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('"') || text.at(pos) == QLatin1Char('\''))) {
        const QString value = readQuoted(text, pos);
        while (pos < text.size() && text.at(pos).isSpace())
            ++pos;
        // Only spaces may stand between the closing quote and the ';'. Without this check the rest
        // would be taken for the next key.
        if (pos < text.size() && text.at(pos) != QLatin1Char(';'))
            throw Error(QStringLiteral("Unexpected text after a quoted value in the connection string"));
        return value;
    }
    const int end = text.indexOf(QLatin1Char(';'), pos);
    const QString value = text.mid(pos, end < 0 ? -1 : end - pos).trimmed();
    pos = end < 0 ? int(text.size()) : end;
    return value;
}

bool isJetProvider(const QString& provider)
{
    return provider.compare(QLatin1String("Microsoft.Jet.OLEDB.4.0"), Qt::CaseInsensitive) == 0;
}

// ADO's Mode: "Read", "Write", "ReadWrite" and the "Share ..." words, several joined by '|'.
// Read-only when it asks to read and nothing asks to write.
bool readOnlyMode(const QString& mode)
{
    bool read = false;
    for (const QString& word : mode.split(QLatin1Char('|'))) {
        const QString w = word.trimmed();
        if (w.compare(QLatin1String("Read"), Qt::CaseInsensitive) == 0)
            read = true;
        else if (w.compare(QLatin1String("Write"), Qt::CaseInsensitive) == 0
                 || w.compare(QLatin1String("ReadWrite"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return read;
}

bool isSqlServerProvider(const QString& provider)
{
    // Matched as prefixes, so names with a version behind them, such as SQLNCLI11 or SQLOLEDB.1,
    // are accepted too.
    static const char* const names[] = {"SQLOLEDB", "SQLNCLI", "MSOLEDBSQL"};
    for (const char* name : names) {
        if (provider.startsWith(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The ODBC part of a connection text: what follows "Provider=MSDASQL;", or the whole text
// when it starts with Driver= or DSN=. "" when the text is not an ODBC one. Taken as it
// stands, so the driver reads its own syntax (values in braces).
QString odbcPart(const QString& text)
{
    const QString t = text.trimmed();
    // The match takes in the first ';', so "Provider=MSDASQL.1;DSN=x" leaves "DSN=x". Provider has
    // to be the first key of the text for this.
    static const QRegularExpression msdasql(QStringLiteral("^provider\\s*=\\s*msdasql[^;]*(;|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = msdasql.match(t);
    if (m.hasMatch())
        return t.mid(m.capturedEnd());
    static const QRegularExpression direct(QStringLiteral("^(driver|dsn|filedsn)\\s*="),
                                           QRegularExpression::CaseInsensitiveOption);
    return direct.match(t).hasMatch() ? t : QString();
}

QString& sqlServerDriverSetting()
{
    // One setting for the whole process, made on first use and empty until
    // setSqlServerOdbcDriver() fills it.
    static QString driver;
    return driver;
}

// Debian's FreeTDS ODBC driver by its library path (found without any registration), else
// by the name odbcinst.ini gives it.
QString freeTdsDriver()
{
    static const char* const paths[] = {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so",
                                        "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
                                        "/usr/lib/odbc/libtdsodbc.so", "/usr/local/lib/libtdsodbc.so"};
    for (const char* p : paths) {
        if (QFileInfo::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    }
    // The braces are part of the returned text, since the caller puts it behind "Driver=" without
    // quoting it.
    return QStringLiteral("{FreeTDS}");
}

QString bracketed(const QString& name)
{
    QString q = name;
    q.replace(QLatin1String("]"), QLatin1String("]]"));
    return QLatin1Char('[') + q + QLatin1Char(']');
}

}  // namespace

ConnectionString ConnectionString::parse(const QString& text)
{
    ConnectionString result;
    int pos = 0;
    while (pos < text.size()) {
        // readValue() stops on the ';' rather than after it, so separators are skipped here;
        // doubled or trailing ones do no harm.
        if (text.at(pos) == QLatin1Char(';') || text.at(pos).isSpace()) {
            ++pos;
            continue;
        }
        const QString key = readKey(text, pos);
        if (key.isEmpty())
            throw Error(QStringLiteral("Connection string has a value without a key"));
        // Keys are stored in lower case, so look-ups must use lower-case names, as "initial
        // catalog" further down does.
        result.values.insert(key.toLower(), readValue(text, pos));
    }
    return result;
}

QString ConnectionString::quoteValue(const QString& value)
{
    // Quotes are added only where readValue() would otherwise read something else: at a ';', at
    // outer spaces, or at a leading quote. a"b stays as it is, and so does an empty value.
    const bool plain = !value.contains(QLatin1Char(';')) && value.trimmed() == value
        && !value.startsWith(QLatin1Char('"')) && !value.startsWith(QLatin1Char('\''));
    if (plain)
        return value;
    // A value free of double quotes is wrapped in them: a;b becomes "a;b". With double quotes
    // inside, single ones serve, and only a value holding both kinds needs its double quotes
    // doubled.
    if (!value.contains(QLatin1Char('"')))
        return QLatin1Char('"') + value + QLatin1Char('"');
    if (!value.contains(QLatin1Char('\'')))
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    QString doubled = value;
    doubled.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// ---- result set --------------------------------------------------------------------------

int ResultSet::column(const QString& name) const
{
    // Names are compared without regard to case, and of several equal ones the leftmost wins.
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant ResultSet::value(int row, const QString& name) const
{
    const int c = column(name);
    // A wrong field name or row raises an error here, so a null result can only come from the
    // stored value.
    if (c < 0)
        throw Error(QStringLiteral("Field '%1' not found").arg(name));
    if (row < 0 || size_t(row) >= rows.size())
        throw Error(QStringLiteral("Row %1 is out of range").arg(row));
    return rows[size_t(row)].at(c);
}

// ---- connection --------------------------------------------------------------------------

// What an open connection holds. SQLite goes first on the way out: its virtual tables
// refer to the engine's database.
struct Connection::Backend {
    std::unique_ptr<jet::Database> jet;
    sqlite3* sql = nullptr;
    std::unique_ptr<detail::OdbcLink> odbc;
    QString odbcText;  // what `odbc` connected with, to connect again after a loss
    // Links lost and replaced: the readers of queries read on them may still free their
    // statements, so they go only with the connection.
    std::vector<std::unique_ptr<detail::OdbcLink>> lost;

    ~Backend()
    {
        if (sql) {
            // Cached statements must go before the handle. sqlite3_close_v2 puts off the real
            // close while any statement is left, and the virtual tables would then outlive the
            // engine, which is destroyed after this body.
            detail::dropStatementCache(sql);
            sqlite3_close_v2(sql);
        }
    }

    void openSqlite(const QString& path, int flags)
    {
        const QByteArray p = path.toUtf8();
        if (sqlite3_open_v2(p.constData(), &sql, flags, nullptr) != SQLITE_OK) {
            // SQLite usually supplies a handle even when opening fails, and the message belongs to
            // it, so it is copied before the throw. The destructor of Backend closes that handle.
            const std::string message = sql ? sqlite3_errmsg(sql) : "out of memory";
            throw Error(message);
        }
        // Errors are then reported as primary codes only, without their extended forms.
        sqlite3_extended_result_codes(sql, 0);
        detail::enableStatementCache(sql);
    }

    void openJet(const ConnectionString& cs)
    {
        const QString path = cs.dataSource();
        if (path.isEmpty())
            throw Error(QStringLiteral("The connection string names no Data Source"));
#ifdef LUMORA_HAVE_JETSQL
        jet::OpenOptions options;
        options.password = cs.password().toStdString();
        // Read-only: the file may be one the user can only read, and nothing is made beside
        // it (the lock file is the first writer's).
        options.readOnly = readOnlyMode(cs.value(QStringLiteral("mode")));
        try {
            // The engine opens files shared (deny none): the modem-side service works on
            // the same file while we run.
            jet = jet::Database::open(path.toStdString(), options);
            openSqlite(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            jetsql::attach(sql, *jet);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            throw Error::from(e);
        }
#else
        throw Error(QStringLiteral("This build has no SQL front end for Access files"));
#endif
    }
};

Connection::Connection(QObject* parent) : QObject(parent) {}

Connection::~Connection()
{
    close();
}

void Connection::setConnectionString(const QString& text)
{
    // Only stored: an open connection keeps its backend, and the new text counts from the next
    // open().
    connectionString_ = text;
}

QString Connection::connectionString() const
{
    return connectionString_;
}

void Connection::setLoginPrompt(bool on)
{
    loginPrompt_ = on;
}

bool Connection::loginPrompt() const
{
    return loginPrompt_;
}

void Connection::open()
{
    if (isOpen())
        return;
    auto backend = std::make_unique<Backend>();
    const QString odbc = odbcPart(connectionString_);
    if (!odbc.isEmpty()) {
        backend->odbc = std::make_unique<detail::OdbcLink>(odbc, loginTimeout_);
        backend->odbc->setStatementTimeout(statementTimeout_);
        backend->odbcText = odbc;
        backend_ = std::move(backend);
        emit opened();
        return;
    }
    const ConnectionString cs = ConnectionString::parse(connectionString_);
    const QString provider = cs.provider();
    if (isJetProvider(provider)) {
        backend->openJet(cs);
    } else if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) {
        // A plain SQLite file behind the same query code (tools and tests).
        backend->openSqlite(cs.dataSource(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } else if (isSqlServerProvider(provider)) {
        backend->odbcText = sqlServerOdbcText(cs);
        backend->odbc = std::make_unique<detail::OdbcLink>(backend->odbcText, loginTimeout_);
        backend->odbc->setStatementTimeout(statementTimeout_);
    } else if (provider.isEmpty()) {
        throw Error(QStringLiteral("The connection string names no Provider"));
    } else {
        throw Error(QStringLiteral("Provider not supported: %1").arg(provider));
    }
    backend_ = std::move(backend);
    emit opened();
}

QString Connection::odbcDataSourceText(const QString& dsn, const QString& user, const QString& password)
{
    QString text = QStringLiteral("DSN=") + detail::odbcValue(dsn);
    if (!user.isEmpty())
        text += QStringLiteral(";UID=") + detail::odbcValue(user);
    if (!password.isEmpty())
        text += QStringLiteral(";PWD=") + detail::odbcValue(password);
    return text;
}

QStringList Connection::odbcDataSources()
{
    return detail::odbcDataSourceNames();
}

QString Connection::sqlServerOdbcText(const ConnectionString& oledb)
{
    QString server = oledb.dataSource();
    QString port;
    // The port follows the last comma of an OLE DB data source: "host,1433" gives Server=host and
    // Port=1433. Without a comma no Port part is written.
    const int comma = server.lastIndexOf(QLatin1Char(','));
    if (comma >= 0) {
        port = server.mid(comma + 1).trimmed();
        server = server.left(comma).trimmed();
    }
    QStringList parts;
    parts << QStringLiteral("Driver=") + sqlServerOdbcDriver();
    parts << QStringLiteral("Server=") + detail::odbcValue(server);
    if (!port.isEmpty())
        parts << QStringLiteral("Port=") + detail::odbcValue(port);
    parts << QStringLiteral("Database=") + detail::odbcValue(oledb.value(QStringLiteral("initial catalog")));
    parts << QStringLiteral("UID=") + detail::odbcValue(oledb.value(QStringLiteral("user id")));
    parts << QStringLiteral("PWD=") + detail::odbcValue(oledb.value(QStringLiteral("password")));
    // Texts of the server's code page arrive as Unicode whatever the server keeps. The
    // protocol version is named: FreeTDS's version probing falls back to an older login
    // that waits with no time-out on a server that accepts and never answers.
    parts << QStringLiteral("ClientCharset=UTF-8") << QStringLiteral("TDS_Version=7.4");
    return parts.join(QLatin1Char(';'));
}

void Connection::setSqlServerOdbcDriver(const QString& driver)
{
    // Applies to connections opened afterwards, whichever object opens them; an empty text brings
    // back the search in freeTdsDriver().
    sqlServerDriverSetting() = driver;
}

QString Connection::sqlServerOdbcDriver()
{
    const QString& set = sqlServerDriverSetting();
    return set.isEmpty() ? freeTdsDriver() : set;
}

void Connection::close()
{
    if (!backend_)
        return;
    // Sent before the reset so that listeners can still use the backend; GroupedSync writes out
    // its pending work at this point. A connection that is not open sends nothing.
    emit aboutToClose();
    backend_.reset();
}

bool Connection::isOpen() const
{
    return backend_ != nullptr;
}

sqlite3* Connection::handle() const
{
    // Null while closed and also for an ODBC connection, which has no SQLite handle.
    return backend_ ? backend_->sql : nullptr;
}

jet::Database* Connection::engine() const
{
    // Null for anything but a Jet connection, so it also tells whether the engine is in use.
    return backend_ ? backend_->jet.get() : nullptr;
}

QStringList Connection::tableNames() const
{
    QStringList out;
    if (jet::Database* db = engine()) {
        for (const std::string& name : db->tableNames(false))
            out << QString::fromStdString(name);
    }
    return out;
}

QStringList Connection::columnNames(const QString& table) const
{
    QStringList out;
    jet::Database* db = engine();
    if (!db || !tableNames().contains(table, Qt::CaseInsensitive))
        return out;
    for (const jet::Column& c : db->table(table.toStdString()).def().columns)
        out << QString::fromStdString(c.name);
    return out;
}

bool Connection::isOdbc() const
{
    return backend_ && backend_->odbc;
}

detail::OdbcLink* Connection::odbcLink() const
{
    return backend_ ? backend_->odbc.get() : nullptr;
}

QString Connection::serverName() const
{
    return isOdbc() ? backend_->odbc->dbmsName() : QString();
}

void Connection::setLoginTimeout(int seconds)
{
    // Read when open() creates an ODBC link; a change does not reach a link that already exists.
    loginTimeout_ = seconds;
}

int Connection::loginTimeout() const
{
    return loginTimeout_;
}

void Connection::setStatementTimeout(int seconds)
{
    statementTimeout_ = seconds;
    if (backend_ && backend_->odbc)
        backend_->odbc->setStatementTimeout(seconds);
}

int Connection::statementTimeout() const
{
    return statementTimeout_;
}

QString Connection::quoteIdentifier(const QString& name) const
{
    // The quoting style depends on the backend, so there is no answer before open().
    if (!isOpen())
        throw Error(QStringLiteral("The connection is not open"));
    if (isOdbc())
        return backend_->odbc->quoteIdentifier(name);
    // SQLite reads brackets as Access does but has no escape inside them; backquotes
    // double theirs. (Double quotes would turn an unknown column into a text literal.)
    if (!name.contains(QLatin1Char(']')))
        return bracketed(name);
    // Reached only by names holding a ']': a]b comes out between backquotes, with any backquote of
    // its own doubled.
    QString q = name;
    q.replace(QLatin1String("`"), QLatin1String("``"));
    return QLatin1Char('`') + q + QLatin1Char('`');
}

QString Connection::quoteTableName(const QString& name) const
{
    QStringList parts;
    // Each part is quoted by itself: dbo.Users becomes [dbo].[Users] on SQLite. Quoted as a whole
    // it would name one table with a dot in its name.
    for (const QString& part : name.split(QLatin1Char('.')))
        parts << quoteIdentifier(part);
    return parts.join(QLatin1Char('.'));
}

std::unique_ptr<detail::RowReader> Connection::runOdbc(const QString& sql, const Params& params)
{
    if (!isOdbc())
        throw Error(QStringLiteral("The connection is not an ODBC one"));
    QVariantList values;
    const QString text = detail::positionalSql(sqlFor(dialectOf(*this), sql), params, values);
    // A server that went away is connected to again at the next statement.
    if (backend_->odbc->isLost()) {
        auto fresh = std::make_unique<detail::OdbcLink>(backend_->odbcText, loginTimeout_);
        fresh->setStatementTimeout(statementTimeout_);
        backend_->lost.push_back(std::exchange(backend_->odbc, std::move(fresh)));
    }
    try {
        return backend_->odbc->run(text, values);
    } catch (const Error& e) {
        if (backend_->odbc->isLost())
            throw Error(connectionLostText(backend_->odbcText, e.text()), ErrorKind::ConnectionLost);
        throw;
    }
}

void Connection::settleReaders()
{
    // Every write statement passes here: the list is copied only when a reader is unread
    // (reading may open or close queries), and cleaned only when a query has gone.
    bool unread = false, gone = false;
    for (const QPointer<Query>& q : std::as_const(readers_)) {
        gone |= q.isNull();
        unread |= q && !q->isComplete();
    }
    if (unread) {
        const QList<QPointer<Query>> readers = readers_;
        for (const QPointer<Query>& q : readers) {
            // Checked again for each query, since reading an earlier one may have destroyed it;
            // the QPointer is null then.
            if (q)
                q->fetchAll();
        }
        // Reading may have removed queries after the first count, so the list is cleaned in any
        // case.
        gone = true;
    }
    if (gone)
        readers_.removeAll(nullptr);
}

ResultSet Connection::execute(const QString& sql, const Params& params)
{
    if (!isOpen())
        throw Error(QStringLiteral("The connection is not open"));
    if (backend_->jet) {
        if (const auto create = ddl::parseCreateTable(sql)) {
            createJetTable(create->spec, create->ifNotExists);
            return {};
        }
    }
    std::unique_ptr<detail::RowReader> reader;
    detail::Statement* st = nullptr;
    if (isOdbc()) {
        try {
            reader = runOdbc(sql, params);
        } catch (const Error&) {
            // Servers check IF NOT EXISTS and then make the table, not in one step: two
            // programs starting at once both see none, and the second fails on the first's
            // table. Asked again, it finds the table there.
            const auto create = ddl::parseCreateTable(sql);
            if (!create || !create->ifNotExists)
                throw;
            reader = runOdbc(sql, params);
        }
    } else {
        auto statement = std::make_unique<detail::Statement>(handle(), sql);
        statement->bindNamed(params);
        if (!statement->isReadOnly())
            settleReaders();
        st = statement.get();
        reader = std::move(statement);
    }
    ResultSet rs;
    const int n = reader->columnCount();
    for (int i = 0; i < n; ++i)
        rs.columns << reader->columnName(i);
    while (reader->step()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row << reader->value(i);
        rs.rows.push_back(std::move(row));
    }
    if (st && !st->isSelect())
        rs.changes = sqlite3_changes(handle());
    else if (!st && n == 0)
        rs.changes = backend_->odbc->changes();
    return rs;
}

void Connection::createJetTable(const jet::TableSpec& spec, bool ifNotExists)
{
#ifdef LUMORA_HAVE_JETSQL
    settleReaders();
    try {
        if (backend_->jet->findTable(spec.name)) {
            if (ifNotExists)
                return;
            throw Error("a table named \"" + spec.name + "\" already exists");
        }
        jet::addTable(*backend_->jet, spec);
        jetsql::attach(backend_->sql, *backend_->jet);
    } catch (const Error&) {
        throw;
    } catch (const jet::Error& e) {
        // Another process may have added it between the look and the write.
        if (!(ifNotExists && backend_->jet->findTable(spec.name)))
            throw Error(std::string(e.what()));
        jetsql::attach(backend_->sql, *backend_->jet);
    }
#else
    (void)spec;
    (void)ifNotExists;
#endif
}

// ---- grouped syncs -----------------------------------------------------------------------

GroupedSync::GroupedSync(Connection& connection)
{
    if (connection.backend_ && connection.backend_->jet) {
        sync_ = std::make_unique<jet::GroupedSync>(*connection.backend_->jet);
#ifdef LUMORA_HAVE_JETSQL
        handle_ = connection.handle();
        batch_ = std::make_unique<jetsql::WriteBatch>(handle_);
        lostAtStart_ = jetsql::lostBatchStatements(handle_);
        if (QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance())
            waiting_ = QObject::connect(events, &QAbstractEventDispatcher::aboutToBlock,
                                        [handle = handle_] { jetsql::endChunkBeforeWaiting(handle); });
#endif
        // Closing the connection destroys the engine: what was written is kept first.
        closing_ = QObject::connect(&connection, &Connection::aboutToClose, [this] { end(); });
    }
}

GroupedSync::~GroupedSync()
{
    // The lambda captures this and has no context object, so Qt would not drop the link by itself;
    // a later close() would call into a destroyed object.
    QObject::disconnect(closing_);
    end();
}

void GroupedSync::end() noexcept
{
    QObject::disconnect(waiting_);
    try {
        finish();
    } catch (...) {
        // Only finish() reports.
    }
    batch_.reset();
    sync_.reset();
    handle_ = nullptr;
}

void GroupedSync::commit()
{
#ifdef LUMORA_HAVE_JETSQL
    if (!batch_)
        return;
    try {
        jetsql::endChunk(handle_);
    } catch (const std::exception& e) {
        throw Error(std::string(e.what()));
    }
#endif
}

int GroupedSync::lostWrites() const
{
#ifdef LUMORA_HAVE_JETSQL
    if (handle_)
        return int(jetsql::lostBatchStatements(handle_) - lostAtStart_);
#endif
    return 0;
}

void GroupedSync::finish()
{
    if (!sync_)
        return;
    try {
#ifdef LUMORA_HAVE_JETSQL
        if (batch_)
            batch_->finish();
#endif
        sync_->finish();
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error::from(e);
    }
}

// ---- read scopes -------------------------------------------------------------------------

ReadScope::ReadScope(Connection& connection)
{
#ifdef LUMORA_HAVE_JETSQL
    if (connection.isOpen() && !connection.isOdbc()) {
        detail::waitForFile(connection.handle(), false);
        try {
            hold_ = std::make_unique<jetsql::ReadScope>(connection.handle());
        } catch (const std::exception& e) {
            throw Error::from(e);
        }
    }
#else
    (void)connection;
#endif
}

// Defaulted here rather than in the class, because destroying hold_ needs the complete
// jetsql::ReadScope.
ReadScope::~ReadScope() = default;

}  // namespace db
