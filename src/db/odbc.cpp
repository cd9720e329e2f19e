/*
 * Runs SQL on a database server through the ODBC driver manager and turns its rows into Qt values.
 * A link opens the environment and connection handles in its constructor; run() then binds the
 * parameters, executes the statement and hands its handle to a reader, which fetches row by row.
 * Statements with named parameters go through positionalSql() first, because ODBC knows only "?"
 * marks. Failed calls are turned into exceptions by check(), which reads the handle's diagnostics,
 * so it has to run before that handle is used again or freed. A reader must be destroyed before
 * its link, since disconnecting drops the connection's statements too.
 */
#include "odbc.h"

#include "dberror.h"

#include <QDateTime>
#include <QHash>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <vector>

namespace db::detail {

namespace {

// fromWide() casts between the two types, and infoText() halves a byte count, on the strength of
// this.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's wide characters are UTF-16");

// One unit longer than the text, so the result ends in a zero and data() points at a terminated
// string even for an empty text. A character outside the basic plane takes two units, as in
// QString.
std::vector<SQLWCHAR> wide(const QString& text)
{
    std::vector<SQLWCHAR> out(size_t(text.size()) + 1, 0);
    for (int i = 0; i < text.size(); ++i)
        out[size_t(i)] = SQLWCHAR(text.at(i).unicode());
    return out;
}

// `chars` counts UTF-16 units, not bytes; callers holding a byte count divide it first.
QString fromWide(const SQLWCHAR* text, qsizetype chars)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), chars);
}

// Every diagnostic record of a handle, as the driver wrote them.
QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList parts;
    // Diagnostic records are numbered from 1; the call stops succeeding after the last one, which
    // ends the loop.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                            SQLSMALLINT(sizeof message / sizeof message[0]), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // The driver reports the full length of a message even when it had to cut it, so a
        // 3000-character message gives length 3000 with 1023 characters in the buffer. Without the
        // limit the copy would run past its end.
        const qsizetype n = std::min<qsizetype>(length, qsizetype(sizeof message / sizeof message[0]) - 1);
        parts << fromWide(message, n).trimmed();
    }
    parts.removeAll(QString());
    return parts.isEmpty() ? QStringLiteral("The ODBC driver reported a failure without a message")
                           : parts.join(QLatin1Char(' '));
}

// The SQLSTATE of a handle's first diagnostic record; "" when it has none.
QString firstState(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // No message buffer is passed: the state alone is wanted, and a message that does not fit
    // still counts as success.
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, nullptr, 0, &length)))
        return QString();
    return fromWide(state, 5);
}

// ODBC's "Timeout expired" states, and PostgreSQL's cancel of a statement past its time.
bool timedOut(SQLSMALLINT type, SQLHANDLE handle)
{
    const QString s = firstState(type, handle);
    return s == QLatin1String("HYT00") || s == QLatin1String("HYT01") || s == QLatin1String("57014");
}

// Class 08 is a connection exception (the server went away); PostgreSQL's 57P01 and 57P02
// say the server ended the session as it shut down or restarted.
bool isConnectionLoss(const QString& state)
{
    return state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") || state == QLatin1String("57P02");
}

// The failures the operator is told of in words of their own, by the SQLSTATEs a server
// gives them (the standard's and PostgreSQL's subclasses of its class 23), as the engine's
// kinds are told on the local file.
ErrorKind kindOfState(const QString& state)
{
    // Looked up by the full five characters, so another state of the same class, such as 23514,
    // falls through to Other and the driver's message has to tell the story.
    static const QHash<QString, ErrorKind> kinds = {
        {QStringLiteral("22001"), ErrorKind::TooLong},  // a text longer than its column
        {QStringLiteral("23502"), ErrorKind::Required}, // NULL in a NOT NULL column
        {QStringLiteral("23503"), ErrorKind::Related},  // a foreign key
        {QStringLiteral("23505"), ErrorKind::Duplicate},
        {QStringLiteral("53100"), ErrorKind::DiskFull},
        {QStringLiteral("25006"), ErrorKind::ReadOnly}, // a read-only transaction (a standby server)
    };
    return kinds.value(state, ErrorKind::Other);
}

// Throws for a failed call on `handle`, the one that holds its diagnostics (the parent handle when
// an allocation failed). SQL_NO_DATA passes, as it is the normal answer of an update that matched
// no row; callers that must tell it apart test rc themselves. A time-out is looked for first, so
// that it arrives as TimeoutError and not as a general Error.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle)
{
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return;
    if (timedOut(type, handle))
        throw TimeoutError(diagnostics(type, handle));
    throw Error(diagnostics(type, handle), kindOfState(firstState(type, handle)));
}

bool isWholeNumber(SQLSMALLINT type)
{
    return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT;
}

bool isFloating(SQLSMALLINT type)
{
    return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE;
}

bool isDateOrTimestamp(SQLSMALLINT type)
{
    // Drivers may describe a column with the ODBC 3 codes (SQL_TYPE_...) or the older ODBC 2 ones,
    // so both are accepted.
    return type == SQL_TYPE_DATE || type == SQL_TYPE_TIMESTAMP || type == SQL_DATE || type == SQL_TIMESTAMP;
}

bool isExactDecimal(SQLSMALLINT type)
{
    return type == SQL_DECIMAL || type == SQL_NUMERIC;
}

// An exact decimal as the number's own text: the server pads to the column's scale
// ("1001.00" for 1001 in a numeric(12,2)), which a member number must not keep.
QVariant decimalText(const QVariant& value)
{
    QString text = value.toString();
    // Without a point the zeros at the end are digits of the number: "1000" must stay "1000".
    if (value.isNull() || !text.contains(QLatin1Char('.')))
        return value;
    // "12.50" becomes "12.5"; "1001.00" becomes "1001." here and loses its point in the next step.
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // A small negative number rounded to the column's scale can arrive as "-0.00", which the steps
    // above leave as "-0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

bool isBinary(SQLSMALLINT type)
{
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

SQL_TIMESTAMP_STRUCT toTimestamp(const QDateTime& dt)
{
    SQL_TIMESTAMP_STRUCT t = {};
    const QDate d = dt.date();
    const QTime time = dt.time();
    t.year = SQLSMALLINT(d.year());
    t.month = SQLUSMALLINT(d.month());
    t.day = SQLUSMALLINT(d.day());
    t.hour = SQLUSMALLINT(time.hour());
    t.minute = SQLUSMALLINT(time.minute());
    t.second = SQLUSMALLINT(time.second());
    // ODBC counts the fraction in nanoseconds: 250 ms become 250000000. OdbcReader::read() divides
    // by the same factor on the way back.
    t.fraction = SQLUINTEGER(time.msec()) * 1000000u;
    return t;
}

// One executed statement; rows are fetched as the query asks for them.
class OdbcReader : public RowReader {
public:
    // `rows`: false when the statement ran but opened no cursor (a write that matched no
    // row gives SQL_NO_DATA, and fetching then is out of sequence).
    OdbcReader(SQLHSTMT stmt, bool rows) : stmt_(stmt), rows_(rows)
    {
        // Stays 0 when there is no cursor, which leaves the reader without columns and makes
        // step() return false at once.
        SQLSMALLINT n = 0;
        if (rows_)
            check(SQLNumResultCols(stmt_, &n), SQL_HANDLE_STMT, stmt_);
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            check(SQLDescribeColW(stmt_, i, name, SQLSMALLINT(sizeof name / sizeof name[0]), &nameLength, &type, &size,
                                  &digits, &nullable),
                  SQL_HANDLE_STMT, stmt_);
            // Limited to the buffer less its terminator, since the reported length is that of the
            // uncut name.
            names_ << fromWide(name, std::min<qsizetype>(nameLength, 255));
            types_.push_back(type);
        }
        values_.resize(size_t(n));
    }
    ~OdbcReader() override
    {
        // The reader owns the statement from the end of its constructor on; freeing the handle
        // also closes its cursor.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }

    // Fetches the next row and copies all its columns into values_, so value() and integer() can
    // be asked in any order and more than once. At the end it returns false and leaves the last
    // row's values in place.
    bool step() override
    {
        if (names_.isEmpty() || !rows_)
            return false;
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA)
            return false;
        check(rc, SQL_HANDLE_STMT, stmt_);
        // Columns are read from left to right, each to its end, because many drivers allow
        // SQLGetData only in rising column order and once per column.
        for (int i = 0; i < names_.size(); ++i)
            values_[size_t(i)] = read(SQLUSMALLINT(i + 1), types_[size_t(i)]);
        return true;
    }
    int columnCount() const override
    {
        return int(names_.size());
    }
    QString columnName(int i) const override
    {
        // An index out of range gives an empty name here, whereas value() and integer() throw
        // std::out_of_range.
        return names_.value(i);
    }
    QVariant value(int i) const override
    {
        return values_.at(size_t(i));
    }
    qint64 integer(int i) const override
    {
        // Null gives 0, as does text that is no number; a caller that must tell them apart asks
        // value().
        return values_.at(size_t(i)).toLongLong();
    }

private:
    // Picks the C type to fetch by the type the driver described. The indicator is what tells null
    // from zero: for a null column the driver leaves the variable alone, so v would still read 0.
    // Null becomes an invalid QVariant in each branch.
    QVariant read(SQLUSMALLINT column, SQLSMALLINT type)
    {
        SQLLEN indicator = 0;
        if (isWholeNumber(type)) {
            // Every integer width is fetched as 64 bits, so callers see a single type whatever the
            // column's size.
            SQLBIGINT v = 0;
            check(SQLGetData(stmt_, column, SQL_C_SBIGINT, &v, 0, &indicator), SQL_HANDLE_STMT, stmt_);
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(qint64(v));
        }
        if (isFloating(type)) {
            double v = 0;
            check(SQLGetData(stmt_, column, SQL_C_DOUBLE, &v, 0, &indicator), SQL_HANDLE_STMT, stmt_);
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(v);
        }
        if (type == SQL_BIT) {
            unsigned char v = 0;
            check(SQLGetData(stmt_, column, SQL_C_BIT, &v, 0, &indicator), SQL_HANDLE_STMT, stmt_);
            return indicator == SQL_NULL_DATA ? QVariant() : QVariant(v != 0);
        }
        if (isDateOrTimestamp(type)) {
            // A date as a date, as the Access files give theirs, not in each server's wording.
            SQL_TIMESTAMP_STRUCT t{};
            check(SQLGetData(stmt_, column, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator), SQL_HANDLE_STMT, stmt_);
            if (indicator == SQL_NULL_DATA)
                return QVariant();
            return QDateTime(QDate(t.year, t.month, t.day),
                             QTime(t.hour, t.minute, t.second, int(t.fraction / 1000000)));
        }
        if (isBinary(type))
            return readBinary(column);
        // Fetched as text and not as a double, which could not hold every decimal exactly.
        if (isExactDecimal(type))
            return decimalText(readText(column));
        // Text, dates without a time and the rest: as the server's own text.
        return readText(column);
    }

    // A present but empty text comes back as an empty string, so it stays distinct from null.
    QVariant readText(SQLUSMALLINT column)
    {
        QString out;
        const bool present = readPieces(column, SQL_C_WCHAR, sizeof(SQLWCHAR), [&out](const char* bytes, qsizetype n) {
            out += fromWide(reinterpret_cast<const SQLWCHAR*>(bytes), n / qsizetype(sizeof(SQLWCHAR)));
        });
        return present ? QVariant(out) : QVariant();
    }

    QVariant readBinary(SQLUSMALLINT column)
    {
        QByteArray out;
        const bool present =
            readPieces(column, SQL_C_BINARY, 0, [&out](const char* bytes, qsizetype n) { out.append(bytes, n); });
        return present ? QVariant(out) : QVariant();
    }

    // A value of any length, piece by piece: `append` takes each piece's bytes (without the
    // terminator the driver writes after text). False when the value is null.
    bool readPieces(SQLUSMALLINT column, SQLSMALLINT cType, qsizetype terminator,
                    const std::function<void(const char*, qsizetype)>& append)
    {
        // Aligned because readText() reads these bytes as SQLWCHAR units.
        alignas(8) char buffer[4096];
        // Text leaves room for the terminator, so a full piece is 4094 bytes (2047 units); binary
        // data uses all 4096. A text of 5000 units arrives in pieces of 2047, 2047 and 906.
        const qsizetype room = qsizetype(sizeof buffer) - terminator;
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc = SQLGetData(stmt_, column, cType, buffer, sizeof buffer, &indicator);
            // A driver may report the end only on the call after the last piece. The value was
            // present, so this is true and not null.
            if (rc == SQL_NO_DATA)
                return true;
            check(rc, SQL_HANDLE_STMT, stmt_);
            if (indicator == SQL_NULL_DATA)
                return false;
            // The indicator gives the bytes that were left before this call, which can exceed the
            // buffer: for the 5000-unit text it is 10000, then 5906, then 1812. SQL_NO_TOTAL means
            // the driver does not know the length, and the piece is taken as full.
            append(buffer, indicator == SQL_NO_TOTAL ? room : std::min<qsizetype>(indicator, room));
            // SQL_SUCCESS_WITH_INFO means the piece was cut and more follows, so the loop goes on.
            if (rc == SQL_SUCCESS)
                return true;
        }
    }

    SQLHSTMT stmt_;
    bool rows_;
    QStringList names_;
    std::vector<SQLSMALLINT> types_;
    std::vector<QVariant> values_;
};

// Keeps each bound value alive until the statement has run.
struct BoundValue {
    std::vector<SQLWCHAR> text;
    SQLBIGINT integer = 0;
    double real = 0;
    unsigned char bit = 0;
    SQL_TIMESTAMP_STRUCT timestamp = {};
    // Length of the text in bytes, or SQL_NULL_DATA; the driver reads it at execution, not when
    // binding.
    SQLLEN indicator = 0;
};

// Binds one value by its variant type, at a position counted from 1. ODBC stores the addresses of
// the fields of `b` and reads them when the statement executes, so `b` must neither move nor go
// away before then. Types without a branch of their own, such as unsigned 64-bit numbers, are sent
// as text.
void bindParameter(SQLHSTMT stmt, SQLUSMALLINT position, const QVariant& value, BoundValue& b)
{
    SQLRETURN rc;
    if (value.isNull()) {
        // The indicator alone carries the null; the text type and the size of 1 are there because
        // the call wants some type.
        b.indicator = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0,
                              &b.indicator);
    } else if (value.typeId() == QMetaType::Bool) {
        // A boolean column takes no whole number on some servers (PostgreSQL).
        b.bit = value.toBool() ? 1 : 0;
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &b.bit, 0, nullptr);
    } else if (value.typeId() == QMetaType::QDateTime || value.typeId() == QMetaType::QDate) {
        // A plain QDate becomes midnight of that day. The 23 and 3 in the call are the length of
        // "yyyy-mm-dd hh:mm:ss.fff" and its decimals.
        b.timestamp = toTimestamp(value.toDateTime());
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                              &b.timestamp, 0, nullptr);
    } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong
               || value.typeId() == QMetaType::UInt) {
        b.integer = value.toLongLong();
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.integer, 0, nullptr);
    } else if (value.typeId() == QMetaType::Double) {
        b.real = value.toDouble();
        rc = SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.real, 0, nullptr);
    } else {
        const QString text = value.toString();
        b.text = wide(text);
        // In bytes and without the terminator, while the column size below counts units: "Anna"
        // gives 8 here and 4 there. An empty text has the indicator 0 but still declares a size of
        // 1.
        b.indicator = SQLLEN(text.size() * sizeof(SQLWCHAR));
        rc =
            SQLBindParameter(stmt, position, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                             SQLULEN(std::max<qsizetype>(text.size(), 1)), 0, b.text.data(), b.indicator, &b.indicator);
    }
    check(rc, SQL_HANDLE_STMT, stmt);
}

QString infoText(SQLHDBC dbc, SQLUSMALLINT item)
{
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, item, buffer, sizeof buffer, &length)))
        return QString();
    // SQLGetInfoW gives its length in bytes, unlike SQLGetDiagRecW and SQLDescribeColW, which
    // count characters.
    return fromWide(buffer, std::min<qsizetype>(length / 2, 255));
}

}  // namespace

// Owns the environment and the connection. It is a member of its own so that a link whose
// constructor throws halfway still releases what it had opened, as ~OdbcLink() does not run then.
// ODBC wants the order used here: disconnect, free the connection, then its environment.
struct OdbcLink::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;

    ~Handles()
    {
        if (connected)
            SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC)
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV)
            SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

OdbcLink::OdbcLink(const QString& connectText, int loginTimeoutSeconds) : h_(std::make_unique<Handles>())
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env)))
        throw Error(QStringLiteral("The ODBC driver manager could not be started"));
    // The version has to be set before a connection handle can be allocated from the environment.
    check(SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
          h_->env);
    check(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc), SQL_HANDLE_ENV, h_->env);
    // Without a login time-out some drivers (FreeTDS) wait for minutes on a server that
    // accepts the connection and never answers.
    const SQLULEN timeout = SQLULEN(std::max(loginTimeoutSeconds, 1));
    // Both are set before connecting, as the login time-out has no effect later. Their results are
    // not checked, so a driver without them can still connect. The lower limit of 1 matters
    // because 0 means waiting without end.
    SQLSetConnectAttrW(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    SQLSetConnectAttrW(h_->dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    std::vector<SQLWCHAR> text = wide(connectText);
    SQLWCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    // NOPROMPT keeps the driver from opening a dialog of its own; an incomplete connection text
    // fails instead.
    const SQLRETURN rc = SQLDriverConnectW(h_->dbc, nullptr, text.data(), SQLSMALLINT(connectText.size()), out,
                                           SQLSMALLINT(sizeof out / sizeof out[0]), &outLength, SQL_DRIVER_NOPROMPT);
    check(rc, SQL_HANDLE_DBC, h_->dbc);
    // Set after the check, so that a failed login is not followed by SQLDisconnect.
    h_->connected = true;
    dbms_ = infoText(h_->dbc, SQL_DBMS_NAME);
    // A driver that has no quoted identifiers answers with a blank; trimmed, it is empty and
    // quoteIdentifier() falls back to the standard double quote.
    quote_ = infoText(h_->dbc, SQL_IDENTIFIER_QUOTE_CHAR).trimmed();
}

OdbcLink::~OdbcLink() = default;

QString OdbcLink::dbmsName() const
{
    return dbms_;
}

// Depends on what the constructor learned from the driver, so the same name can come out
// differently per link.
QString OdbcLink::quoteIdentifier(const QString& name) const
{
    if (dbms_.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive)
        || dbms_.contains(QLatin1String("ACCESS"), Qt::CaseInsensitive) || quote_ == QLatin1String("[")) {
        QString q = name;
        // Only the closing bracket needs doubling: a]b becomes [a]]b].
        q.replace(QLatin1String("]"), QLatin1String("]]"));
        return QLatin1Char('[') + q + QLatin1Char(']');
    }
    // The driver's own quote character, doubled inside ("" for PostgreSQL, `` for MySQL).
    const QString quote = quote_.isEmpty() ? QStringLiteral("\"") : quote_.left(1);
    QString q = name;
    // With a double quote as the quote character, a"b becomes "a""b".
    q.replace(quote, quote + quote);
    return quote + q + quote;
}

// `sql` carries "?" marks and `params` their values in the same order. The returned reader owns
// the statement; on failure it is freed here and the exception passes on.
std::unique_ptr<RowReader> OdbcLink::run(const QString& sql, const QVariantList& params)
{
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // Outside the try block, since a failed allocation leaves no statement to free and its
    // diagnostics lie with the connection.
    check(SQLAllocHandle(SQL_HANDLE_STMT, h_->dbc, &stmt), SQL_HANDLE_DBC, h_->dbc);
    try {
        // A server that stops answering after the login would otherwise be waited for
        // without end; a driver that cannot keep the time-out just runs without it.
        SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(statementTimeout_)), 0);
        std::vector<SQLWCHAR> text = wide(sql);
        // Sized once before the first bind: growing the vector later would move the values whose
        // addresses the driver holds. It may go when run() returns, as the statement is not
        // executed again.
        std::vector<BoundValue> bound(size_t(params.size()));
        for (int i = 0; i < params.size(); ++i)
            bindParameter(stmt, SQLUSMALLINT(i + 1), params.at(i), bound[size_t(i)]);
        const SQLRETURN rc = SQLExecDirectW(stmt, text.data(), SQLINTEGER(sql.size()));
        check(rc, SQL_HANDLE_STMT, stmt);
        SQLLEN changed = 0;
        // Drivers commonly give -1 where no count is known, as for a SELECT; that is kept as 0.
        changes_ = SQL_SUCCEEDED(SQLRowCount(stmt, &changed)) && changed > 0 ? int(changed) : 0;
        // If the reader's constructor throws, its destructor does not run, so the handle is still
        // freed just once, below.
        return std::make_unique<OdbcReader>(stmt, rc != SQL_NO_DATA);
    } catch (...) {
        // The state must be read before the handle is freed. Once set, lost_ stays set: a later,
        // ordinary failure does not clear it.
        lost_ = lost_ || isConnectionLoss(firstState(SQL_HANDLE_STMT, stmt));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        throw;
    }
}

void OdbcLink::setStatementTimeout(int seconds)
{
    // 0 means no limit to ODBC; negative values are taken as that. It applies to statements run
    // from now on.
    statementTimeout_ = std::max(seconds, 0);
}

bool OdbcLink::isLost() const
{
    return lost_;
}

int OdbcLink::changes() const
{
    return changes_;
}

void OdbcLink::beginTransaction()
{
    // ODBC has no call to begin a transaction: with autocommit off, the next statement opens one,
    // which lasts until endTransaction().
    check(SQLSetConnectAttrW(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, h_->dbc);
}

void OdbcLink::endTransaction(bool commit)
{
    // Has to come before autocommit is turned on again, because that switch commits a transaction
    // still open and a rollback would come too late.
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h_->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    SQLSetConnectAttrW(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    check(rc, SQL_HANDLE_DBC, h_->dbc);
}

// Rewrites :name parameters as "?" and appends their values in the order met, as run() needs them.
// A name used twice counts twice: "a = :x OR b = :x" gives "a = ? OR b = ?" and two values. Text
// in quotes or brackets is copied untouched, so a colon in it starts no parameter.
QString positionalSql(const QString& sql, const Params& params, QVariantList& values)
{
    QMap<QString, QVariant> byKey;
    // The given names and those found in the SQL both pass through paramKey(), so they meet in the
    // same form. If two given names share a key, the later one wins.
    for (auto it = params.begin(); it != params.end(); ++it)
        byKey.insert(paramKey(it.key()), it.value());
    QString out;
    out.reserve(sql.size());
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[') || c == QLatin1Char('`')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            // A doubled closer ("]]" in a bracketed name) is part of the quoted text.
            int end = sql.indexOf(close, i + 1);
            // In 'it''s' the first closer found is at index 3; the quote at 4 makes it a pair, so
            // the search goes on from 5 and ends at 6.
            while (end >= 0 && end + 1 < sql.size() && sql.at(end + 1) == close)
                end = sql.indexOf(close, end + 2);
            // Without a closer the rest of the statement is taken as quoted and left for the
            // server to judge.
            const int stop = end < 0 ? int(sql.size()) - 1 : end;
            out += sql.mid(i, stop - i + 1);
            i = stop;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char(':')) {
            // Both colons are consumed together, so that PostgreSQL's cast x::int is not read as a
            // parameter named int.
            out += QLatin1String("::");
            ++i;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size()
                   && (sql.at(i + 1).isLetter() || sql.at(i + 1) == QLatin1Char('_'))) {
            int j = i + 1;
            while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
                ++j;
            // A name without a value yields an invalid QVariant, which bindParameter() sends as
            // NULL.
            values << byKey.value(paramKey(sql.mid(i + 1, j - i - 1)));
            out += QLatin1Char('?');
            // Points at the name's last character, as the loop's ++i then moves past it.
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// Uses an environment of its own, so it works without any link. An empty list can mean that no
// source is set up or that the driver manager did not start.
QStringList odbcDataSourceNames()
{
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return {};
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    QStringList names;
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[512];
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                        sizeof description, &descriptionLength))) {
        names << QString::fromUtf8(reinterpret_cast<const char*>(name));
        // The first call must ask for the first entry and the later ones for the next, or the loop
        // would read the same entry forever.
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    names.sort(Qt::CaseInsensitive);
    // Drops names that are equal to the letter; two that differ in case both stay.
    names.removeDuplicates();
    return names;
}

// Makes a value fit for a connection text, where ";" ends an entry and braces enclose one. a;b}c
// becomes {a;b}}c}. Blanks at either end also call for braces, as they could be lost otherwise; an
// empty value stays empty.
QString odbcValue(const QString& value)
{
    const bool plain = !value.contains(QLatin1Char(';')) && !value.contains(QLatin1Char('{'))
        && !value.contains(QLatin1Char('}')) && !value.contains(QLatin1Char('=')) && value.trimmed() == value;
    if (plain)
        return value;
    QString q = value;
    q.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + q + QLatin1Char('}');
}

}  // namespace db::detail
