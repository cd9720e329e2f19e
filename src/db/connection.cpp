#include "connection.h"

#include "dberror.h"
#include "query.h"
#include "sqlstatement.h"

#include <jet.h>
#include <sqlite3.h>

#ifdef LUMORA_HAVE_JETSQL
#include "jetsql/jetsql.h"
#endif

namespace db {

// ---- connection string -------------------------------------------------------------------

namespace {

// Reads a quoted value starting at text[pos] (the quote); a doubled quote stands for one.
QString readQuoted(const QString& text, int& pos)
{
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

QString readValue(const QString& text, int& pos)
{
    while (pos < text.size() && text.at(pos).isSpace())
        ++pos;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('"') || text.at(pos) == QLatin1Char('\''))) {
        const QString value = readQuoted(text, pos);
        while (pos < text.size() && text.at(pos).isSpace())
            ++pos;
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

bool isSqlServerProvider(const QString& provider)
{
    static const char* const names[] = {"SQLOLEDB", "SQLNCLI", "MSOLEDBSQL", "MSDASQL"};
    for (const char* name : names) {
        if (provider.startsWith(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

ConnectionString ConnectionString::parse(const QString& text)
{
    ConnectionString result;
    int pos = 0;
    while (pos < text.size()) {
        if (text.at(pos) == QLatin1Char(';') || text.at(pos).isSpace()) {
            ++pos;
            continue;
        }
        const QString key = readKey(text, pos);
        if (key.isEmpty())
            throw Error(QStringLiteral("Connection string has a value without a key"));
        result.values.insert(key.toLower(), readValue(text, pos));
    }
    return result;
}

QString ConnectionString::quoteValue(const QString& value)
{
    const bool plain = !value.contains(QLatin1Char(';')) && value.trimmed() == value
        && !value.startsWith(QLatin1Char('"')) && !value.startsWith(QLatin1Char('\''));
    if (plain)
        return value;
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
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant ResultSet::value(int row, const QString& name) const
{
    const int c = column(name);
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

    ~Backend()
    {
        if (sql) {
            detail::dropPreparedStatements(sql);
            sqlite3_close_v2(sql);
        }
    }

    void openSqlite(const QString& path, int flags)
    {
        const QByteArray p = path.toUtf8();
        if (sqlite3_open_v2(p.constData(), &sql, flags, nullptr) != SQLITE_OK) {
            const std::string message = sql ? sqlite3_errmsg(sql) : "out of memory";
            throw Error(message);
        }
        sqlite3_extended_result_codes(sql, 0);
    }

    void openJet(const ConnectionString& cs)
    {
        const QString path = cs.dataSource();
        if (path.isEmpty())
            throw Error(QStringLiteral("The connection string names no Data Source"));
#ifdef LUMORA_HAVE_JETSQL
        jet::OpenOptions options;
        options.password = cs.password().toStdString();
        try {
            // The engine opens files shared (deny none): the modem-side service works on
            // the same file while we run.
            jet = jet::Database::open(path.toStdString(), options);
            openSqlite(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            jetsql::attach(sql, *jet);
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            throw Error(std::string(e.what()));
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
    const ConnectionString cs = ConnectionString::parse(connectionString_);
    const QString provider = cs.provider();
    auto backend = std::make_unique<Backend>();
    if (isJetProvider(provider)) {
        backend->openJet(cs);
    } else if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) {
        // A plain SQLite file behind the same query code (tools and tests).
        backend->openSqlite(cs.dataSource(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } else if (isSqlServerProvider(provider)) {
        throw Error(QStringLiteral("SQL Server connections (Provider=%1) are not supported yet").arg(provider));
    } else if (provider.isEmpty()) {
        throw Error(QStringLiteral("The connection string names no Provider"));
    } else {
        throw Error(QStringLiteral("Provider not supported: %1").arg(provider));
    }
    backend_ = std::move(backend);
    emit opened();
}

void Connection::close()
{
    if (!backend_)
        return;
    emit aboutToClose();
    backend_.reset();
}

bool Connection::isOpen() const
{
    return backend_ != nullptr;
}

sqlite3* Connection::handle() const
{
    return backend_ ? backend_->sql : nullptr;
}

void Connection::settleReaders()
{
    const QList<QPointer<Query>> readers = readers_;
    for (const QPointer<Query>& q : readers) {
        if (q)
            q->fetchAll();
    }
    readers_.removeAll(nullptr);
}

ResultSet Connection::execute(const QString& sql, const Params& params)
{
    if (!isOpen())
        throw Error(QStringLiteral("The connection is not open"));
    detail::Statement st(handle(), sql);
    st.bindNamed(params);
    if (!st.isReadOnly())
        settleReaders();
    ResultSet rs;
    const int n = st.columnCount();
    for (int i = 0; i < n; ++i)
        rs.columns << st.columnName(i);
    while (st.step()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row << st.value(i);
        rs.rows.push_back(std::move(row));
    }
    if (!st.isSelect())
        rs.changes = sqlite3_changes(handle());
    return rs;
}

// ---- grouped syncs ------------------------------------------------------------------------

struct GroupedSync::Group {
    jet::GroupedSync sync;
    explicit Group(jet::Database& db) : sync(db) {}
};

GroupedSync::GroupedSync(Connection& connection)
{
    if (connection.backend_ && connection.backend_->jet)
        group_ = std::make_unique<Group>(*connection.backend_->jet);
}

GroupedSync::~GroupedSync() = default;

void GroupedSync::finish()
{
    if (group_)
        group_->sync.finish();
}

}  // namespace db
