/*
 * Runs SQLite statements and converts values between QVariant and what SQLite stores. A Statement
 * prepares its text or borrows it already prepared from its connection's cache, binds parameters,
 * is stepped, and hands out columns as QVariants or straight into a RowStore. The kind derived
 * from a column's declared type decides how a stored number or text is read. The destructor resets
 * the statement and gives it back to the cache, or finalizes it. The caches sit in one static hash
 * keyed by connection, so lending and returning go through the same entry.
 */
#include "sqlstatement.h"

#include "rowstore.h"

#include "dberror.h"
#include "enginekind.h"
#include "lockwait.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#ifdef LUMORA_HAVE_JETSQL
#include "jetsql/jetsql.h"
#endif

namespace db::detail {

namespace {

// Day 0 of the day numbers Access uses for dates.
const QDateTime& accessEpoch()
{
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    return epoch;
}

// Whole days and the fraction become milliseconds: 2.5 gives 216000000. Rounding matters because
// most fractions of a day are not exact in binary, and cutting off could lose a millisecond.
QDateTime fromDays(double days)
{
    const qint64 ms = qint64(std::llround(days * 86400000.0));
    return accessEpoch().addMSecs(ms);
}

// Takes a date with or without a time and falls back to midnight for a date alone. Text that fits
// no form gives an invalid QDateTime, which the callers test for.
QDateTime fromIsoText(QString text)
{
    text = text.trimmed();
    // Position 10 is just behind "yyyy-MM-dd"; the space there becomes the T of the ISO form.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

// "yyyy-MM-dd HH:mm:ss", written by hand: it is bound for every date of every row written.
QString dateTimeText(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Other years do not fit the four fixed digits below, and an invalid date has none, so Qt
    // formats those.
    if (!d.isValid() || d.year() < 0 || d.year() > 9999)
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    char buf[20];
    // Fills from the last digit to the first, which gives leading zeros: put(5, 7, 2) writes "07"
    // at 5 and 6.
    const auto put = [&buf](int at, int value, int digits) {
        for (int k = digits - 1; k >= 0; --k, value /= 10)
            buf[at + k] = char('0' + value % 10);
    };
    put(0, d.year(), 4);
    buf[4] = '-';
    put(5, d.month(), 2);
    buf[7] = '-';
    put(8, d.day(), 2);
    buf[10] = ' ';
    put(11, t.hour(), 2);
    buf[13] = ':';
    put(14, t.minute(), 2);
    buf[16] = ':';
    put(17, t.second(), 2);
    // The length is given, so the buffer needs no terminator. Milliseconds are not written.
    return QString::fromLatin1(buf, 19);
}

}  // namespace

// The first test that fits wins, mostly by a word contained in the type: VARCHAR(50) is Text,
// BIGINT is Integer. SQLite has no declared type for an expression, and that null gives Other.
ColumnKind kindOfDeclType(const char* declType)
{
    if (!declType)
        return ColumnKind::Other;
    const QString t = QString::fromLatin1(declType).toUpper();
    if (t.contains(QLatin1String("BOOL")) || t == QLatin1String("BIT") || t == QLatin1String("YESNO"))
        return ColumnKind::Bool;
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return ColumnKind::DateTime;
    if (t.contains(QLatin1String("INT")) || t == QLatin1String("COUNTER") || t == QLatin1String("AUTOINCREMENT"))
        return ColumnKind::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("TEXT")) || t.contains(QLatin1String("CLOB"))
        || t == QLatin1String("MEMO"))
        return ColumnKind::Text;
    if (t.contains(QLatin1String("BLOB")) || t.contains(QLatin1String("BINARY")) || t == QLatin1String("OLE"))
        return ColumnKind::Blob;
    // Decimal columns stay Other: their exact text must not pass through a double.
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB"))
        || t.contains(QLatin1String("MONEY")) || t.contains(QLatin1String("CURRENCY")))
        return ColumnKind::Real;
    return ColumnKind::Other;
}

bool isPlainInteger(const QString& text, qint64* value)
{
    // Most texts bound are not numbers: passed over without converting them.
    if (text.isEmpty() || !(text.front().isDigit() || text.front() == QLatin1Char('-')))
        return false;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // The number must print back as the same text. "42" passes, while "007" and "-0" fail, so
    // codes with leading zeros remain text. Numbers too large for 64 bits fail through ok.
    if (!ok || QString::number(n) != text)
        return false;
    if (value)
        *value = n;
    return true;
}

// Fits a value to its column before it is written. Text is parsed for number, yes/no and date
// columns, and an Error naming the field is thrown when that fails; values that are not text
// change only for a Text column.
QVariant coerceForColumn(const QVariant& value, ColumnKind kind, const QString& field)
{
    if (value.isNull())
        return value;
    if (value.typeId() != QMetaType::QString)
        return kind == ColumnKind::Text ? QVariant(variantToText(value)) : value;
    const QString text = value.toString();
    // Decimal columns have kind Other, so their text passes through with all its digits.
    if (kind == ColumnKind::Text || kind == ColumnKind::Other || kind == ColumnKind::Blob)
        return value;
    if (text.trimmed().isEmpty())
        return QVariant();  // empty text clears a non-text field
    const QString bad = QStringLiteral("'%1' is not a valid value for field '%2'").arg(text, field);
    bool ok = false;
    switch (kind) {
    case ColumnKind::Integer: {
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw Error(bad);
        return QVariant(n);
    }
    case ColumnKind::Real: {
        // Parses in the C locale: "1.5" is taken, "1,5" is an error.
        const double x = text.trimmed().toDouble(&ok);
        if (!ok)
            throw Error(bad);
        return QVariant(x);
    }
    case ColumnKind::Bool: {
        const QString t = text.trimmed().toLower();
        // Access stores True as -1, so that is accepted beside 1. Other numbers, such as 2, are
        // refused.
        if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("-1") || t == QLatin1String("1"))
            return QVariant(true);
        if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
            return QVariant(false);
        throw Error(bad);
    }
    case ColumnKind::DateTime: {
        const QDateTime dt = fromIsoText(text);
        if (!dt.isValid())
            throw Error(bad);
        return QVariant(dt);
    }
    default:
        return value;
    }
}

QString variantToText(const QVariant& value)
{
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A time of exactly midnight is left out: the first of May 2024 gives "2024-05-01", at
        // half past eight "2024-05-01 08:30:00".
        return dt.time() == QTime(0, 0) ? dt.date().toString(Qt::ISODate) : dateTimeText(dt);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        // Fifteen digits hide the binary rounding: 0.1 + 0.2 reads "0.3".
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

// Double and float count as day numbers and text is read as ISO. Other types, integers among them,
// give an invalid QDateTime.
QDateTime variantToDateTime(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime();
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDays(value.toDouble());
    case QMetaType::QString:
        return fromIsoText(value.toString());
    default:
        return QDateTime();
    }
}

// Expects key in the form paramKey() makes, while given may still carry its prefix and capitals:
// ":SmsTel" matches "smstel".
bool sameParam(const QString& given, const QString& key)
{
    QStringView g = QStringView(given).trimmed();
    if (!g.isEmpty() && (g.front() == QLatin1Char(':') || g.front() == QLatin1Char('@') || g.front() == QLatin1Char('$')))
        g = g.mid(1);
    // Case-insensitive comparison goes character by character: other lengths never match,
    // and most names of a statement's parameters differ in length.
    if (g.size() != key.size() || g.isEmpty())
        return g.size() == key.size();
    // The last letters differ in most names of one statement (:SmsText, :SmsTel, :SmsDate).
    const QChar a = g.back(), b = key.back();
    // Half of a surrogate pair cannot be folded alone, so such names go on to the full comparison.
    if (!a.isSurrogate() && !b.isSurrogate() && a.toCaseFolded() != b.toCaseFolded())
        return false;
    return g.compare(key, Qt::CaseInsensitive) == 0;
}

// Trims, lowers and removes one prefix character: " :SmsTel" becomes "smstel". sameParam() drops
// the same prefixes, and the two must stay in step.
QString paramKey(const QString& name)
{
    QString key = name.trimmed().toLower();
    if (key.startsWith(QLatin1Char(':')) || key.startsWith(QLatin1Char('@')) || key.startsWith(QLatin1Char('$')))
        key.remove(0, 1);
    return key;
}

namespace {

// Prepared statements kept for reuse, per database that asked for it: batch loops run the
// same few statements once per row, and preparing them again each time cost as much as
// running them. Bounded, since some texts carry their values.
constexpr int kCachedStatements = 64;

// A kept statement with what was read about it once (column kinds, sizes and names,
// parameter names).
struct KeptStatement {
    // Finalized by the cache while inUse is false, and left to the borrowing Statement while it is
    // true.
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;  // lent to a Statement, its entry kept for the return
    std::vector<ColumnKind> kinds;
    std::vector<QString> paramNames;
    // A size of -1 has not been read yet; see columnSize().
    std::vector<int> sizes;
    // Three entries for a column, in the order name() fills them.
    std::vector<QString> names;
};

// The inner key is the exact SQL text, so two texts that differ by a space are kept as two
// statements.
QHash<sqlite3*, QHash<QString, KeptStatement>>& statementCaches()
{
    static QHash<sqlite3*, QHash<QString, KeptStatement>> caches;
    return caches;
}

}  // namespace

// A connection without an entry here has its statements prepared and finalized one by one.
void enableStatementCache(sqlite3* db)
{
    statementCaches().insert(db, {});
}

// Belongs before closing the connection, since sqlite3_close() refuses while statements are not
// finalized. A connection without a cache is passed over.
void dropStatementCache(sqlite3* db)
{
    auto it = statementCaches().find(db);
    if (it == statementCaches().end())
        return;
    for (const KeptStatement& kept : std::as_const(it.value()))
        if (!kept.inUse)  // a lent one is finalized by its Statement, which finds no cache then
            sqlite3_finalize(kept.stmt);
    statementCaches().erase(it);
}

Statement::Statement(sqlite3* db, const QString& sql) : db_(db)
{
    if (!db_)
        throw Error(std::string("The connection is not open"));
    auto cache = statementCaches().find(db_);
    if (cache != statementCaches().end()) {
        // Set just for connections with a cache; an empty sql_ tells the destructor to finalize.
        sql_ = sql;
        const auto kept = cache.value().find(sql);  // in use until this statement ends
        // When the same text is already running, as in nested loops, this one is prepared
        // separately below.
        if (kept != cache.value().end() && !kept->inUse) {
            kept->inUse = true;
            stmt_ = kept->stmt;
            // The vectors move out and leave the entry's own empty until the destructor moves them
            // back.
            kinds_ = std::move(kept->kinds);
            paramNames_ = std::move(kept->paramNames);
            sizes_ = std::move(kept->sizes);
            names_ = std::move(kept->names);
            return;
        }
    }
    prepare(sql);
    // Read once after preparing; a borrowed statement brings its kinds along.
    const int n = sqlite3_column_count(stmt_);
    kinds_.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        kinds_.push_back(kindOfDeclType(sqlite3_column_decltype(stmt_, i)));
}

void Statement::prepare(const QString& sql)
{
    waitForFile(db_, false);  // preparing reads the file's catalog
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &stmt_, &tail) != SQLITE_OK)
        fail();
    // SQLite reports success with no statement for a text that is empty or just a comment.
    if (!stmt_)
        throw Error(std::string("The SQL text holds no statement"));
    // tail points behind the first statement, and semicolons and spaces are all that may follow.
    // "select 1; " passes, "select 1; select 2" throws, and so does a comment after the semicolon.
    for (; tail && *tail; ++tail) {
        if (*tail != ';' && !QChar::isSpace(uchar(*tail))) {
            // The constructor has not finished, so no destructor will run; the statement has to be
            // released here.
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw Error(std::string("Only one SQL statement can be run at a time"));
        }
    }
}

Statement::~Statement()
{
    auto cache = statementCaches().find(db_);
    if (cache != statementCaches().end() && !sql_.isEmpty()) {
        const auto kept = cache.value().find(sql_);
        // Comparing the pointers tells the borrowed statement from a second one prepared for the
        // same text meanwhile.
        const bool lent = kept != cache.value().end() && kept->inUse && kept->stmt == stmt_;
        // A new text is kept while there are fewer than 64. Nothing is pushed out for it, so later
        // texts are finalized after use.
        if (lent || (kept == cache.value().end() && cache.value().size() < kCachedStatements)) {
            // The reset ends a select left half read, which would otherwise go on holding its read
            // lock. It does not drop bound values, so those are cleared separately.
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            KeptStatement back{stmt_, false, std::move(kinds_), std::move(paramNames_), std::move(sizes_), std::move(names_)};
            if (lent)
                *kept = std::move(back);
            else
                cache.value().insert(sql_, std::move(back));
            return;
        }
    }
    // Also reached when the cache was dropped while the statement was lent out.
    sqlite3_finalize(stmt_);
}

// Throws in every case. It has to follow the failed call directly, because sqlite3_errmsg()
// describes the connection's latest one.
void Statement::fail() const
{
    ErrorKind kind = ErrorKind::Other;
#ifdef LUMORA_HAVE_JETSQL
    if (const auto engine = jetsql::engineFailure(db_))
        kind = detail::engineErrorKind(engine->code, engine->cause);
#endif
    throw Error(std::string(sqlite3_errmsg(db_)), kind);
}

// Binds all of the statement's parameters each time, so no value of an earlier run remains. One
// that params does not name is bound as null.
void Statement::bindNamed(const Params& params)
{
    // The statement's parameter names are read once: a statement kept prepared binds again
    // for every row of a loop.
    const int n = sqlite3_bind_parameter_count(stmt_);
    if (int(paramNames_.size()) != n) {
        paramNames_.clear();
        for (int i = 1; i <= n; ++i) {
            // A plain "?" has no name; its empty key matches nothing and leads to null.
            const char* name = sqlite3_bind_parameter_name(stmt_, i);
            paramNames_.push_back(name ? paramKey(QString::fromUtf8(name)) : QString());
        }
    }
    for (int i = 1; i <= n; ++i) {
        // SQLite numbers parameters from 1, the vector from 0.
        const QString& wanted = paramNames_[size_t(i - 1)];
        // From the end: where two given names mean one parameter, the last one counts.
        QVariant value;
        for (auto it = params.end(); !wanted.isEmpty() && it != params.begin();) {
            --it;
            if (sameParam(it.key(), wanted)) {
                value = it.value();
                break;
            }
        }
        bind(i, value);
    }
}

void Statement::bind(int position, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt_, position);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(stmt_, position, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(stmt_, position, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, position, value.toDouble());
            break;
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            // Dates are stored as text to the second; a date without a time gets 00:00:00.
            const QByteArray t = dateTimeText(variantToDateTime(value)).toUtf8();
            // The bytes go away at the end of this case, so SQLite is told to copy them.
            rc = sqlite3_bind_text(stmt_, position, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray b = value.toByteArray();
            rc = sqlite3_bind_blob(stmt_, position, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString text = value.toString();
            qint64 n = 0;
            // "42" is bound as the number 42, "007" as text. A column with text affinity turns the
            // number back into text, and as isPlainInteger() demands the same spelling, "42" comes
            // out unchanged.
            if (isPlainInteger(text, &n)) {
                rc = sqlite3_bind_int64(stmt_, position, n);
            } else {
                // Most texts bound (numbers, codes, names of one row after another) are short
                // and ASCII: their bytes go from the stack, SQLite copies them.
                char ascii[128];
                const qsizetype size = text.size();
                qsizetype i = 0;
                for (; i < size && i < qsizetype(sizeof ascii) && text.at(i).unicode() < 0x80; ++i)
                    ascii[i] = char(text.at(i).unicode());
                // True when the loop took the whole text: ASCII and at most 128 characters. An
                // empty text also ends here and is bound as empty, not null.
                if (i == size) {
                    rc = sqlite3_bind_text(stmt_, position, ascii, int(size), SQLITE_TRANSIENT);
                } else {
                    const QByteArray t = text.toUtf8();
                    rc = sqlite3_bind_text(stmt_, position, t.constData(), int(t.size()), SQLITE_TRANSIENT);
                }
            }
        }
        }
    }
    if (rc != SQLITE_OK)
        fail();
}

// True with a row to read, false at the end; failures leave through fail(), which throws.
bool Statement::step()
{
    // A statement is busy between its rows, so the wait comes before a run starts and not before
    // each further row. The flag passed tells whether it writes.
    if (!sqlite3_stmt_busy(stmt_))
        waitForFile(db_, !sqlite3_stmt_readonly(stmt_));
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail();
}

int Statement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}

// Per column: its name, origin table and origin column, read once per kept statement.
const QString& Statement::name(int i, int which) const
{
    if (names_.empty()) {
        const int n = sqlite3_column_count(stmt_);
        names_.reserve(size_t(3 * n));
        for (int c = 0; c < n; ++c) {
            names_.push_back(QString::fromUtf8(sqlite3_column_name(stmt_, c)));
            // Null for a computed column, which becomes an empty QString; the same holds for the
            // origin column.
            names_.push_back(QString::fromUtf8(sqlite3_column_table_name(stmt_, c)));
            names_.push_back(QString::fromUtf8(sqlite3_column_origin_name(stmt_, c)));
        }
    }
    // The origin column of column 2 is at 3 * 2 + 2 = 8.
    return names_[size_t(3 * i + which)];
}

QString Statement::columnName(int i) const
{
    return name(i, 0);
}

ColumnKind Statement::columnKind(int i) const
{
    return kinds_[size_t(i)];
}

int Statement::columnSize(int i) const
{
    // Finds the length in types such as VARCHAR(50) or CHAR ( 20 ), giving 50 and 20.
    static const QRegularExpression sized(QStringLiteral(R"(CHAR\s*\(\s*(\d+)\s*\))"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (sizes_.empty())
        sizes_.assign(size_t(sqlite3_column_count(stmt_)), -1);  // read once per kept statement
    int& size = sizes_[size_t(i)];
    if (size < 0) {
        const QRegularExpressionMatch m = sized.match(QString::fromLatin1(sqlite3_column_decltype(stmt_, i)));
        // 0 stands for no length given, as opposed to -1 for not read, so the pattern is matched
        // once for a column.
        size = m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    return size;
}

QString Statement::originTable(int i) const
{
    return name(i, 1);
}

QString Statement::originColumn(int i) const
{
    return name(i, 2);
}

// SQLite converts what is stored; a null reads as 0.
qint64 Statement::integer(int i) const
{
    return sqlite3_column_int64(stmt_, i);
}

bool Statement::isReadOnly() const
{
    return sqlite3_stmt_readonly(stmt_) != 0;
}

bool Statement::isSelect() const
{
    return sqlite3_column_count(stmt_) > 0;
}

QVariant Statement::value(int i) const
{
    // SQLite gives a type to each stored value, not to the column, so one column may pass through
    // several of these cases. The declared kind then refines the result.
    switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER: {
        const qint64 n = sqlite3_column_int64(stmt_, i);
        const ColumnKind kind = columnKind(i);
        // Anything but 0 is true, so both 1 and the -1 of Access fit.
        if (kind == ColumnKind::Bool)
            return QVariant(n != 0);
        if (kind == ColumnKind::DateTime)
            return QVariant(fromDays(double(n)));
        return QVariant(n);
    }
    case SQLITE_FLOAT: {
        const double x = sqlite3_column_double(stmt_, i);
        // A fractional number in a date column is a day count whose fraction is the time of day.
        return columnKind(i) == ColumnKind::DateTime ? QVariant(fromDays(x)) : QVariant(x);
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return QVariant(QByteArray(p, sqlite3_column_bytes(stmt_, i)));
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        // The text pointer is fetched first because the byte count refers to the UTF-8 form that
        // call produces.
        const QString text = QString::fromUtf8(p, sqlite3_column_bytes(stmt_, i));
        if (columnKind(i) == ColumnKind::DateTime) {
            const QDateTime dt = fromIsoText(text);
            // Text that is no date is returned as it stands, so the caller still sees what the
            // field holds.
            if (dt.isValid())
                return QVariant(dt);
        }
        return QVariant(text);
    }
    }
}

// The general way, through a QVariant; Statement has a shorter one for text.
void RowReader::addValue(int i, RowStore& store) const
{
    store.add(value(i));
}

void Statement::addValue(int i, RowStore& store) const
{
    // Dates kept as text must go through value(), which parses them; the store would otherwise
    // hold plain text.
    if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT || columnKind(i) == ColumnKind::DateTime) {
        store.add(value(i));
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    const int n = sqlite3_column_bytes(stmt_, i);
    // ASCII bytes are the same in UTF-8 and Latin-1, so they can be copied unconverted. One byte
    // from 0x80 up sends the text through a QString.
    if (p && std::all_of(p, p + n, [](char c) { return uchar(c) < 0x80; }))
        store.addLatin1(p, n);
    else
        store.addText(QString::fromUtf8(p, n));
}

}  // namespace db::detail
