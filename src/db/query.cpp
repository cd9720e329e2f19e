#include "query.h"

#include "currentrow.h"
#include "dberror.h"
#include "lockwait.h"
#include "rowstore.h"
#include "dialect.h"
#include "selectshape.h"
#include "serveredit.h"
#include "sqlstatement.h"

#include <QHash>
#include <QElapsedTimer>
#include <QTimer>
#include <jet.h>
#include <sqlite3.h>
#ifdef LUMORA_HAVE_JETSQL
#include <jetsql.h>
#endif

#include <algorithm>
#include <limits>

namespace db {

using detail::ColumnKind;

// Enough rows for a screenful and a little more; a start-up must not wait for the rest.
constexpr int kFirstRows = 200;
constexpr qint64 kSnapshotMs = 1000;  // see Impl::snapshot
constexpr int kMoreRows = 1000;

namespace {

struct FieldInfo {
    QString name;
    QString baseColumn;  // "" when the field is not a column of the base table
    ColumnKind kind = ColumnKind::Other;
    int size = 0;  // characters a text column holds; 0 when not limited
};

// What the base table makes of a value posted into a new row, per field: whether reading the
// row back could show something else than the edit buffer holds.
enum PostedAs : uint8_t {
    FillsNull = 1,     // NULL becomes something (AutoNumber, a default, Yes/No, the row id)...
    FillsKnown = 16,   // ...which is PostedRule::fill, whatever the row
    KeepsText = 2,     // a text reads back exactly as given
    KeepsInteger = 4,  // a whole number (qint64) reads back as given
    Computed = 8,      // not a stored column, or one the table may change (triggers): read it
};

struct PostedRule {
    uint8_t as = Computed;  // PostedAs flags
    QVariant fill;          // with FillsKnown: what a NULL reads back as
};

// SQLite's affinity rules, in their order: what a plain SQLite column converts values to.
enum class Affinity { Integer, Text, Blob, Real, Numeric };

Affinity affinityOf(const QString& declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT")))
        return Affinity::Integer;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return Affinity::Text;
    if (t.isEmpty() || t.contains(QLatin1String("BLOB")))
        return Affinity::Blob;
    if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) || t.contains(QLatin1String("DOUB")))
        return Affinity::Real;
    return Affinity::Numeric;
}

uint8_t keepsByKind(ColumnKind kind, bool keepsText, bool keepsInteger)
{
    if (kind == ColumnKind::Text && keepsText)
        return KeepsText;
    if (kind == ColumnKind::Integer && keepsInteger)
        return KeepsInteger;
    return 0;
}

// An Access table through the engine: AutoNumber and Yes/No columns and defaults fill NULL;
// fixed-length texts are padded, and Jet 3 files keep texts in a code page.
// A default of a whole-number or Yes/No column is a constant (Date() or Now() do not convert
// to one), so the row it fills in is known without reading it.
QVariant constantFill(const jet::Column& col, ColumnKind kind, const jet::Value& fill)
{
    if (col.isAutoNumber())
        return QVariant();
    if (col.type == jet::Type::Bool && kind == ColumnKind::Bool)
        return QVariant(!fill.isNull() && fill.i != 0);  // Yes/No stores no NULL
    if (col.isInteger() && kind == ColumnKind::Integer && fill.kind == jet::Value::Kind::Int)
        return QVariant(qint64(fill.i));
    return QVariant();
}

std::vector<PostedRule> postedAsInEngine(jet::Database& engine, const QString& table, const std::vector<FieldInfo>& fields)
{
    std::vector<PostedRule> out(fields.size());
    jet::Table* t = engine.findTable(table.toStdString());
    if (!t)
        return out;
    const auto& columns = t->def().columns;
    const bool unicode = engine.format() == jet::Format::Jet4;
    for (size_t i = 0; i < fields.size(); ++i) {
        for (size_t c = 0; c < columns.size() && !fields[i].baseColumn.isEmpty(); ++c) {
            const jet::Column& col = columns[c];
            if (QString::fromStdString(col.name).compare(fields[i].baseColumn, Qt::CaseInsensitive) != 0)
                continue;
            bool fills = col.isAutoNumber() || col.type == jet::Type::Bool;
            QVariant fill;
            try {
                const jet::Value value = t->defaultValue(c);
                fills = fills || !value.isNull();
                if (fills)
                    fill = constantFill(col, fields[i].kind, value);
            } catch (const jet::Error&) {
                fills = true;  // a default the engine cannot evaluate: the insert says so
            }
            const bool text = (col.type == jet::Type::Text && !col.isFixed()) || col.type == jet::Type::Memo;
            out[i].as = uint8_t((fills ? FillsNull : 0) | (fill.isValid() ? FillsKnown : 0)
                                | keepsByKind(fields[i].kind, text && unicode, col.isInteger()));
            out[i].fill = fill;
            break;
        }
    }
    return out;
}

// A plain SQLite table: defaults and the row id's alias fill NULL; columns convert values by
// their affinity; generated columns and triggers may put anything in the row.
std::vector<PostedRule> postedAsInSqlite(sqlite3* db, const QString& table, const std::vector<FieldInfo>& fields)
{
    std::vector<PostedRule> out(fields.size());
    detail::Statement triggers(db, QStringLiteral("select 1 from sqlite_schema where type = 'trigger' and tbl_name = ?1 "
                                                  "collate nocase union all select 1 from sqlite_temp_schema "
                                                  "where type = 'trigger' and tbl_name = ?1 collate nocase"));
    triggers.bind(1, table);
    if (triggers.step())
        return out;
    detail::Statement info(db, QStringLiteral("select name, type, dflt_value is not null, pk, hidden, "
                                              "(select count(*) from pragma_table_info(?1) where pk > 0) "
                                              "from pragma_table_xinfo(?1)"));
    info.bind(1, table);
    while (info.step()) {
        const QString name = info.value(0).toString();
        const QString type = info.value(1).toString();
        const bool rowIdAlias = info.integer(3) == 1 && info.integer(5) == 1
            && type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        const bool fills = info.integer(2) != 0 || rowIdAlias;
        const Affinity affinity = affinityOf(type);
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].baseColumn.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (info.integer(4) >= 2)  // generated
                continue;
            out[i].as = uint8_t((fills ? FillsNull : 0)
                                | keepsByKind(fields[i].kind, affinity == Affinity::Text, affinity == Affinity::Integer));
        }
    }
    return out;
}

// A new row's buffer shows what reading the row back would, once the NULLs the table fills
// with a known value hold it: every value is one the table keeps as given, every other NULL
// one it leaves NULL. The buffer is left as it was when not.
bool postedAsRead(const std::vector<PostedRule>& rules, QVariantList& buffer)
{
    std::vector<size_t> filled;
    for (size_t i = 0; i < rules.size(); ++i) {
        const uint8_t rule = rules[i].as;
        const QVariant& v = buffer.at(int(i));
        if (rule & Computed)
            return false;
        if (!v.isValid()) {
            if ((rule & FillsNull) && !(rule & FillsKnown))
                return false;
            if (rule & FillsNull)
                filled.push_back(i);
            continue;
        }
        switch (v.typeId()) {
        case QMetaType::QString: {
            // A lone surrogate does not survive UTF-8.
            const QString text = v.toString();
            if (!(rule & KeepsText) || text.isNull() || !QStringView(text).isValidUtf16())
                return false;
            break;
        }
        case QMetaType::LongLong:
            if (!(rule & KeepsInteger))
                return false;
            break;
        default:
            return false;
        }
    }
    for (size_t i : filled)
        buffer[int(i)] = rules[i].fill;
    return true;
}

}  // namespace

struct Query::Impl {
    QPointer<Connection> connection;
    QMetaObject::Connection closeHook;
    QString sql;
    Params params;  // keyed by detail::paramKey

    State state = State::Closed;
    detail::SelectShape shape;
    bool hasRowId = false;
    std::vector<FieldInfo> fields;
    // The rows read, packed. A row's seq grows with its position and survives removals of
    // other rows, so a row is found again by binary search.
    detail::RowStore rows;
    qint64 nextSeq = 0;
    int cur = -1;
    bool eof = true;
    bool bof = true;

    QVariantList buffer;        // edit buffer of the current row
    std::vector<bool> changed;  // per field, assigned since edit()/append()
    int rowBeforeAppend = -1;
    QString insertSql;                // the last insert's text, for the fields in insertSqlFor
    std::vector<bool> insertSqlFor;
    std::vector<PostedRule> postedAs;  // per field, worked out at the first insert

    // What open() made of the SQL text the last time: a loop of lookups opens one text row
    // after row, and none of this depends on the parameters' values.
    QString preparedSql;  // the text these were made for
    detail::SelectShape preparedShape;
    QString preparedRun;  // the text run: the row id in front of the columns when editable

    int manyRows = 0;  // ManyRows holds open

    mutable QHash<qint64, qint64> seqOfRowId;  // built on the first bookmark lookup
    mutable bool seqIndexBuilt = false;

    std::unique_ptr<detail::RowReader> reader;  // the rest of the result, while unread
    int firstValueColumn = 0;                   // 1 when the row id leads the columns

#ifdef LUMORA_HAVE_JETSQL
    // One state of an Access file for the rows read until control goes back to the event
    // loop: a query opened and walked in one go sees one state; a grid that fetches more rows
    // later, when scrolled, sees the file as it is then, and holds no lock meanwhile. A long
    // loop that never returns to the event loop gives the lock up at the next batch of rows
    // after kSnapshotMs, so other processes' writes wait no longer than that.
    std::unique_ptr<jetsql::ReadScope> snapshot;
    QElapsedTimer snapshotAge;
    bool releaseQueued = false;
#endif

    void endRead()
    {
        reader.reset();  // a statement goes back to the connection's cache for the next open
#ifdef LUMORA_HAVE_JETSQL
        snapshot.reset();
#endif
    }

    // Reads up to max more rows, which wait in `rows` until shown; returns how many. A
    // failing read ends the result where it failed, and the batch is dropped.
    int readRows(int max, QObject* owner)
    {
        const int n = reader ? reader->columnCount() : 0;
#ifdef LUMORA_HAVE_JETSQL
        if (snapshot && snapshotAge.elapsed() > kSnapshotMs)
            snapshot.reset();
        // Only the engine's SQL has a state to hold; an ODBC server keeps its own.
        auto* statement = dynamic_cast<detail::Statement*>(reader.get());
        if (statement && !snapshot) {
            detail::waitForFile(statement->connection(), false);
            snapshot = std::make_unique<jetsql::ReadScope>(statement->connection());
            snapshotAge.start();
            // One pending release serves every snapshot taken before control goes back to the
            // event loop: a loop of lookups would otherwise queue a timer for each.
            if (!releaseQueued) {
                releaseQueued = true;
                QTimer::singleShot(0, owner, [this] {
                    releaseQueued = false;
                    snapshot.reset();
                });
            }
        }
#endif
        while (reader && rows.waiting() < max) {
            bool more = false;
            try {
                more = reader->step();
                if (more) {
                    const qint64 seq = nextSeq++;
                    for (int i = firstValueColumn; i < n; ++i)
                        reader->addValue(i, rows);
                    rows.appendBuilt(hasRowId ? reader->integer(0) : seq, seq);
                }
            } catch (const Error&) {
                endRead();
                rows.dropWaiting();
                throw;
            }
            if (!more)
                endRead();
        }
        return rows.waiting();
    }

    int positionOfSeq(qint64 seq) const { return rows.positionOfSeq(seq); }

    void forgetRowId(qint64 rowid)
    {
        if (seqIndexBuilt)
            seqOfRowId.remove(rowid);
    }

    void rememberRowId(int row)
    {
        if (seqIndexBuilt)
            seqOfRowId.insert(rows.rowid(row), rows.seq(row));
    }

    bool postedAsRead(Connection* connection)
    {
        if (postedAs.size() != fields.size()) {
            try {
                const ReadScope hold(*connection);
                if (jet::Database* engine = connection->engine())
                    postedAs = postedAsInEngine(*engine, shape.table, fields);
                else
                    postedAs = postedAsInSqlite(connection->handle(), shape.table, fields);
            } catch (const std::exception&) {
                postedAs.assign(fields.size(), PostedRule());  // the table could not tell: read every row back
            }
        }
        return db::postedAsRead(postedAs, buffer);
    }

    const Params& bindings() const { return params; }

    // The base table on a PostgreSQL server, kept for the next open of its table.
    QString serverTableOf;
    detail::ServerTable serverTable;
    const detail::ServerTable& serverTableFor(const QString& table)
    {
        const QString key = connection->connectionString() + QLatin1Char('\n') + table.toLower();
        if (serverTableOf != key) {
            serverTable = detail::serverTable(*connection, table);
            serverTableOf = key;
        }
        return serverTable;
    }
};

// ---- Field -------------------------------------------------------------------------------

QString Field::name() const
{
    return query_->fieldNames().value(index_);
}

QVariant Field::asVariant() const
{
    return query_->value(query_->currentRow(), index_);
}

bool Field::isNull() const
{
    return asVariant().isNull();
}

QString Field::asString() const
{
    return detail::variantToText(asVariant());
}

QDateTime Field::asDateTime() const
{
    return detail::variantToDateTime(asVariant());
}

bool Field::asBool() const
{
    const QVariant v = asVariant();
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed().toLower();
        return t == QLatin1String("true") || t == QLatin1String("yes") || (t.toLongLong() != 0);
    }
    return v.toBool();
}

qint64 Field::asInteger() const
{
    return asVariant().toLongLong();
}

double Field::asFloat() const
{
    return asVariant().toDouble();
}

void Field::setValue(const QVariant& value)
{
    query_->setFieldValue(index_, value);
}

// ---- Query: set-up -----------------------------------------------------------------------

Query::Query(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

Query::Query(Connection* connection, const QString& sql, QObject* parent) : Query(parent)
{
    setConnection(connection);
    setSql(sql);
}

Query::~Query()
{
    if (d->connection)
        d->connection->readers_.removeAll(this);
}

void Query::setConnection(Connection* connection)
{
    if (d->connection == connection)
        return;
    close();
    disconnect(d->closeHook);
    if (d->connection)
        d->connection->readers_.removeAll(this);
    d->connection = connection;
    if (connection) {
        d->closeHook = QObject::connect(connection, &Connection::aboutToClose, this, &Query::close);
        connection->readers_.append(this);
    }
}

Connection* Query::connection() const
{
    return d->connection;
}

void Query::setSql(const QString& sql)
{
    close();
    d->sql = sql;
}

QString Query::sql() const
{
    return d->sql;
}

void Query::setParam(const QString& name, const QVariant& value)
{
    d->params.insert(detail::paramKey(name), value);
}

QVariant Query::param(const QString& name) const
{
    return d->params.value(detail::paramKey(name));
}

// ---- open / close ------------------------------------------------------------------------

void Query::open()
{
    if (isOpen())
        return;
    if (!d->connection || !d->connection->isOpen())
        throw Error(QStringLiteral("The query's connection is not open"));
    detail::SelectShape shape;
    std::unique_ptr<detail::RowReader> reader;
    std::vector<FieldInfo> fields;
    int first = 0;
    if (d->connection->isOdbc()) {
        // Another server's rows, read as they come; on the main database's server the rows
        // of a single-table select are editable by their table's key.
        const detail::ServerTable none;
        const detail::ServerTable* table = &none;
        if (dialectOf(*d->connection) == Dialect::PostgreSQL)
            shape = detail::SelectShape::of(d->sql);
        if (shape.editable)
            table = &d->serverTableFor(shape.table);
        if (table->key.isEmpty())
            shape = detail::SelectShape();
        first = shape.editable ? 1 : 0;
        reader = d->connection->runOdbc(shape.editable ? detail::serverWithRowId(shape, table->key, d->sql) : d->sql,
                                        d->bindings());
        if (reader->columnCount() == 0)
            throw Error(QStringLiteral("The query's SQL returns no rows"));
        for (int i = first; i < reader->columnCount(); ++i) {
            FieldInfo f{reader->columnName(i), QString(), ColumnKind::Other, 0};
            const auto it = table->columns.constFind(f.name.toLower());
            if (shape.editable && it != table->columns.constEnd())
                f = FieldInfo{f.name, f.name, it->kind, it->size};
            fields.push_back(f);
        }
    } else {
        if (d->preparedSql.isNull() || d->preparedSql != d->sql) {
            d->preparedShape = detail::SelectShape::of(d->sql);
            d->preparedRun = d->preparedShape.editable ? d->preparedShape.withRowId(d->sql) : d->sql;
            d->preparedSql = d->sql;
        }
        shape = d->preparedShape;
        const bool withRowId = shape.editable;
        auto st = std::make_unique<detail::Statement>(d->connection->handle(), d->preparedRun);
        st->bindNamed(d->bindings());
        if (!st->isSelect())
            throw Error(QStringLiteral("The query's SQL returns no rows"));
        first = withRowId ? 1 : 0;
        for (int i = first; i < st->columnCount(); ++i) {
            FieldInfo f{st->columnName(i), QString(), st->columnKind(i), st->columnSize(i)};
            if (withRowId && st->originTable(i).compare(shape.table, Qt::CaseInsensitive) == 0)
                f.baseColumn = st->originColumn(i);
            fields.push_back(f);
        }
        reader = std::move(st);
    }

    // The first rows are read before anything changes, so a failing open leaves the query
    // closed as it was.
    d->reader = std::move(reader);
    d->firstValueColumn = first;
    d->hasRowId = first == 1;
    d->nextSeq = 0;
    d->rows.clear();
    try {
        d->readRows(kFirstRows, this);
    } catch (const Error&) {
        d->endRead();
        throw;
    }

    emit aboutToReset();
    d->shape = shape;
    d->fields = std::move(fields);
    d->insertSql.clear();  // names the columns of the text opened before
    d->postedAs.clear();
    d->rows.showWaiting();
    d->seqOfRowId.clear();
    d->seqIndexBuilt = false;
    d->cur = d->rows.empty() ? -1 : 0;
    d->eof = d->rows.empty();
    d->bof = true;
    d->state = State::Browse;
    emit reset();
    emit stateChanged(d->state);
    emit currentRowChanged(d->cur);
}

int Query::fetchedCount() const
{
    return d->rows.size();
}

bool Query::isComplete() const
{
    return !d->reader;
}

void Query::fetchMore(int count)
{
    if (!d->reader || count <= 0)
        return;
    const int more = d->readRows(count, this);
    if (more == 0)
        return;
    const int first = d->rows.size();
    const int last = first + more - 1;
    emit aboutToAppendRows(first, last);
    d->rows.showWaiting();
    for (int row = first; row <= last; ++row)
        d->rememberRowId(row);
    emit rowsAppended(first, last);
}

void Query::fetchAll()
{
    while (d->reader)
        fetchMore(std::numeric_limits<int>::max());
}

// Rows up to position row are read (as far as the result goes).
static void fetchThrough(Query& q, int row)
{
    while (!q.isComplete() && q.fetchedCount() <= row)
        q.fetchMore(std::max(kMoreRows, row + 1 - q.fetchedCount()));
}

void Query::close()
{
    if (d->state == State::Closed)
        return;
    emit aboutToReset();
    d->endRead();
    d->rows.clear();
    d->fields.clear();
    d->insertSql.clear();
    d->postedAs.clear();
    d->buffer.clear();
    d->changed.clear();
    d->seqOfRowId.clear();
    d->seqIndexBuilt = false;
    d->cur = -1;
    d->eof = d->bof = true;
    d->state = State::Closed;
    emit reset();
    emit stateChanged(d->state);
    emit currentRowChanged(-1);
}

bool Query::isOpen() const
{
    return d->state != State::Closed;
}

Query::State Query::state() const
{
    return d->state;
}

void Query::requireOpen(const char* what) const
{
    if (!isOpen())
        throw Error(QStringLiteral("Cannot %1: the query is closed").arg(QLatin1String(what)));
}

void Query::requireCurrent(const char* what) const
{
    requireOpen(what);
    if (d->cur < 0)
        throw Error(QStringLiteral("Cannot %1: the query has no current row").arg(QLatin1String(what)));
}

void Query::setState(State s)
{
    if (d->state == s)
        return;
    d->state = s;
    emit stateChanged(s);
}

// ---- navigation --------------------------------------------------------------------------

// Leaving a pending row stores it when something was assigned, else drops it.
void Query::checkBrowseMode()
{
    if (d->state != State::Edit && d->state != State::Insert)
        return;
    if (std::find(d->changed.begin(), d->changed.end(), true) != d->changed.end())
        post();
    else
        cancel();
}

void Query::moveTo(int row)
{
    if (row == d->cur)
        return;
    d->cur = row;
    emit currentRowChanged(row);
}

bool Query::first()
{
    requireOpen("go to the first row");
    checkBrowseMode();
    moveTo(d->rows.empty() ? -1 : 0);
    d->eof = d->rows.empty();
    d->bof = true;
    return !d->eof;
}

bool Query::last()
{
    requireOpen("go to the last row");
    checkBrowseMode();
    fetchAll();
    moveTo(d->rows.size() - 1);
    d->eof = d->rows.empty();
    d->bof = d->rows.empty();
    return !d->eof;
}

bool Query::next()
{
    requireOpen("go to the next row");
    checkBrowseMode();
    fetchThrough(*this, d->cur + 1);
    if (d->cur + 1 < d->rows.size()) {
        moveTo(d->cur + 1);
        d->bof = false;
        return true;
    }
    d->eof = true;
    return false;
}

bool Query::prior()
{
    requireOpen("go to the previous row");
    checkBrowseMode();
    if (d->cur > 0) {
        moveTo(d->cur - 1);
        d->eof = false;
        return true;
    }
    d->bof = true;
    return false;
}

bool Query::eof() const
{
    return !isOpen() || d->eof;
}

bool Query::bof() const
{
    return !isOpen() || d->bof;
}

bool Query::isEmpty() const
{
    return d->rows.empty();
}

int Query::recordCount() const
{
    const_cast<Query*>(this)->fetchAll();
    return d->rows.size();
}

int Query::currentRow() const
{
    return d->cur;
}

void Query::setCurrentRow(int row)
{
    requireOpen("change the current row");
    if (row == d->cur)
        return;
    checkBrowseMode();
    if (row >= 0)
        fetchThrough(*this, row);
    if (row < 0 || row >= d->rows.size())
        throw Error(QStringLiteral("Row %1 is out of range").arg(row));
    moveTo(row);
    d->eof = d->bof = false;
}

Bookmark Query::bookmark() const
{
    requireCurrent("take a bookmark");
    return bookmarkAt(d->cur);
}

Bookmark Query::bookmarkAt(int row) const
{
    if (row < 0 || row >= d->rows.size())
        throw Error(QStringLiteral("Row %1 is out of range").arg(row));
    return d->rows.rowid(row);
}

int Query::rowOfBookmark(Bookmark bookmark) const
{
    int row = d->hasRowId ? fetchedRowOfRowId(bookmark) : d->positionOfSeq(bookmark);
    if (row < 0 && !isComplete()) {
        const_cast<Query*>(this)->fetchAll();
        row = d->hasRowId ? fetchedRowOfRowId(bookmark) : d->positionOfSeq(bookmark);
    }
    return row;
}

int Query::fetchedRowOfRowId(qint64 rowid) const
{
    if (!d->seqIndexBuilt) {
        d->seqOfRowId.reserve(qsizetype(d->rows.size()));
        for (int row = 0; row < d->rows.size(); ++row)
            d->seqOfRowId.insert(d->rows.rowid(row), d->rows.seq(row));
        d->seqIndexBuilt = true;
    }
    auto it = d->seqOfRowId.constFind(rowid);
    return it == d->seqOfRowId.constEnd() ? -1 : d->positionOfSeq(it.value());
}

void Query::gotoBookmark(Bookmark bookmark)
{
    requireOpen("go to a bookmark");
    const int row = rowOfBookmark(bookmark);
    if (row < 0)
        throw Error(QStringLiteral("Record not found"));
    setCurrentRow(row);
}

// ---- fields ------------------------------------------------------------------------------

int Query::fieldCount() const
{
    return int(d->fields.size());
}

int Query::fieldSize(int index) const
{
    return index >= 0 && index < fieldCount() ? d->fields[size_t(index)].size : 0;
}

QStringList Query::fieldNames() const
{
    QStringList names;
    for (const FieldInfo& f : d->fields)
        names << f.name;
    return names;
}

int Query::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < d->fields.size(); ++i) {
        if (d->fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

Field Query::field(const QString& name)
{
    requireOpen("read a field");
    const int i = fieldIndex(name);
    if (i < 0)
        throw Error(QStringLiteral("Field '%1' not found").arg(name));
    return Field(this, i);
}

Field Query::field(int index)
{
    requireOpen("read a field");
    if (index < 0 || index >= fieldCount())
        throw Error(QStringLiteral("Field index %1 out of range").arg(index));
    return Field(this, index);
}

QVariant Query::value(int row, int column) const
{
    if (row < 0 || row >= d->rows.size() || column < 0 || column >= fieldCount())
        return QVariant();
    if (row == d->cur && (d->state == State::Edit || d->state == State::Insert))
        return d->buffer.at(column);
    return d->rows.value(row, column);
}

void Query::setFieldValue(int column, const QVariant& value)
{
    if (d->state != State::Edit && d->state != State::Insert)
        throw Error(QStringLiteral("Dataset not in edit or insert mode"));
    const FieldInfo& f = d->fields[size_t(column)];
    if (f.baseColumn.isEmpty())
        throw Error(QStringLiteral("Field '%1' cannot be modified").arg(f.name));
    d->buffer[column] = detail::coerceForColumn(value, f.kind, f.name);
    d->changed[size_t(column)] = true;
    emit rowChanged(d->cur);
}

// ---- editing -----------------------------------------------------------------------------

bool Query::canModify() const
{
    return isOpen() && d->hasRowId;
}

QString Query::baseTable() const
{
    return d->hasRowId ? d->shape.table : QString();
}

static void requireModifiable(const Query& q)
{
    if (!q.canModify())
        throw Error(QStringLiteral("Cannot modify a read-only dataset"));
}

void Query::append()
{
    requireOpen("append a row");
    requireModifiable(*this);
    checkBrowseMode();
    d->connection->settleReaders();  // the new row goes after the last one
    const int row = d->rows.size();
    QVariantList blank;
    for (size_t i = 0; i < d->fields.size(); ++i)
        blank.append(QVariant());
    d->rowBeforeAppend = d->cur;
    d->buffer = blank;
    d->changed.assign(d->fields.size(), false);
    emit aboutToInsertRow(row);
    d->rows.append(-1, d->nextSeq++, blank);  // row id -1: not stored yet
    d->cur = row;
    d->eof = d->bof = false;
    d->state = State::Insert;
    emit rowInserted(row);
    emit stateChanged(d->state);
    emit currentRowChanged(row);
}

void Query::edit()
{
    requireCurrent("edit");
    requireModifiable(*this);
    if (d->state != State::Browse)
        return;
    d->buffer = d->rows.values(d->cur);
    d->changed.assign(d->fields.size(), false);
    setState(State::Edit);
}

namespace {

// Assigned fields of the edit buffer as (base column, value) pairs.
std::vector<std::pair<QString, QVariant>> assignedColumns(const std::vector<FieldInfo>& fields,
                                                          const std::vector<bool>& changed,
                                                          const QVariantList& buffer)
{
    std::vector<std::pair<QString, QVariant>> out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (changed[i])
            out.emplace_back(fields[i].baseColumn, buffer.at(int(i)));
    }
    return out;
}

QString insertText(const QString& table, const std::vector<std::pair<QString, QVariant>>& cols)
{
    QString sql = QStringLiteral("insert into %1").arg(detail::quoteIdentifier(table));
    if (cols.empty()) {
        sql += QStringLiteral(" default values");
    } else {
        QStringList names, marks;
        for (const auto& c : cols) {
            names << detail::quoteIdentifier(c.first);
            marks << QStringLiteral("?");
        }
        sql += QStringLiteral(" (%1) values (%2)").arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    }
    return sql;
}

qint64 insertRow(sqlite3* db, const QString& sql, const std::vector<std::pair<QString, QVariant>>& cols)
{
    detail::Statement st(db, sql);
    for (size_t i = 0; i < cols.size(); ++i)
        st.bind(int(i) + 1, cols[i].second);
    st.step();
    return sqlite3_last_insert_rowid(db);
}

// ADO's report when the row under a row id no longer holds what was read.
const QString kRowChanged = QString::fromUtf8("无法为更新定位行。一些值可能已在最后一次读取后已更改。");

// "rowid = ? and ..." with its values: the row must still hold the values read for the fields
// given (all base columns when `only` is null). A row id names a new row once another program
// deleted the old one and the engine reused its page. Texts compare exactly, not by the
// engine's case-blind collation; a text read is compared as text, whatever the column holds.
struct RowMatch {
    QString sql;
    QVariantList values;
};

RowMatch rowStillAsRead(const std::vector<FieldInfo>& fields, const std::vector<bool>* only,
                        const detail::RowStore& rows, int row)
{
    RowMatch m{QStringLiteral("rowid = ?"), {rows.rowid(row)}};
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].baseColumn.isEmpty() || (only && !(*only)[i]))
            continue;
        const QVariant read = rows.value(row, int(i));
        const QString column = detail::quoteIdentifier(fields[i].baseColumn);
        if (read.typeId() == QMetaType::QString)
            m.sql += QStringLiteral(" and cast(%1 as text) is ? collate binary").arg(column);
        else
            m.sql += QStringLiteral(" and %1 is ? collate binary").arg(column);
        m.values << read;
    }
    return m;
}

// The base columns' values as read (those of `only`, when given), for a server's row match.
detail::ColumnValues readColumns(const std::vector<FieldInfo>& fields, const std::vector<bool>* only,
                                 const detail::RowStore& rows, int row)
{
    detail::ColumnValues out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].baseColumn.isEmpty() && (!only || (*only)[i]))
            out.emplace_back(fields[i].baseColumn, rows.value(row, int(i)));
    }
    return out;
}

void bindFrom(detail::Statement& st, int first, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        st.bind(first + i, values.at(i));
}

void updateRow(sqlite3* db, const QString& table, const RowMatch& match,
               const std::vector<std::pair<QString, QVariant>>& cols)
{
    QStringList sets;
    for (const auto& c : cols)
        sets << detail::quoteIdentifier(c.first) + QStringLiteral(" = ?");
    detail::Statement st(db, QStringLiteral("update %1 set %2 where %3")
                                 .arg(detail::quoteIdentifier(table), sets.join(QStringLiteral(", ")), match.sql));
    int i = 1;
    for (const auto& c : cols)
        st.bind(i++, c.second);
    bindFrom(st, i, match.values);
    st.step();
    if (sqlite3_changes(db) == 0)
        throw Error(kRowChanged);
}

}  // namespace

// The pending row onto a server: an append, or an edit of the row as the operator saw it.
// An edit of the key gives the row a new bookmark.
void Query::postOnServer(const std::vector<std::pair<QString, QVariant>>& cols)
{
    const int row = d->cur;
    qint64 rowid = -1;
    if (d->state == State::Insert) {
        rowid = detail::insertOnServer(*d->connection, d->shape, d->serverTable.key, cols);
    } else if (!cols.empty()) {
        rowid = detail::updateOnServer(*d->connection, d->shape, d->serverTable.key, d->rows.rowid(row),
                                       readColumns(d->fields, &d->changed, d->rows, row), cols);
        if (rowid < 0)
            throw Error(kRowChanged);
        d->forgetRowId(d->rows.rowid(row));
    } else {
        return;
    }
    d->rows.setRowId(row, rowid);
    d->rememberRowId(row);
}

void Query::post()
{
    if (d->state != State::Edit && d->state != State::Insert)
        return;
    d->connection->settleReaders();
    sqlite3* db = d->connection->handle();
    const auto cols = assignedColumns(d->fields, d->changed, d->buffer);
    const int row = d->cur;
    if (d->connection->isOdbc()) {
        postOnServer(cols);
    } else if (d->state == State::Insert) {
        // A loop of appends assigns the same fields row after row: the text is built once.
        if (d->insertSqlFor != d->changed || d->insertSql.isEmpty()) {
            d->insertSql = insertText(d->shape.table, cols);
            d->insertSqlFor = d->changed;
        }
        d->rows.setRowId(row, insertRow(db, d->insertSql, cols));
        d->rememberRowId(row);
    } else if (!cols.empty()) {
        updateRow(db, d->shape.table, rowStillAsRead(d->fields, &d->changed, d->rows, row), cols);
    }
    // A new row is read back only where that can show something else than was posted.
    const bool asPosted = d->state == State::Insert && !d->connection->isOdbc() && d->postedAsRead(d->connection);
    d->rows.setValues(row, d->buffer);
    d->changed.clear();
    setState(State::Browse);
    try {
        if (!asPosted)
            rereadRow(d->cur);
    } catch (const Error&) {
        // The row is stored; only the refresh of defaults failed. Keep what was written.
    }
    emit rowChanged(d->cur);
}

void Query::cancel()
{
    if (d->state == State::Edit) {
        d->changed.clear();
        setState(State::Browse);
        emit rowChanged(d->cur);
    } else if (d->state == State::Insert) {
        d->changed.clear();
        setState(State::Browse);
        dropRow(d->cur, d->rowBeforeAppend);
    }
}

// Takes a row out of the result. The new current row is settled before the views hear of
// the removal, so a view that moves its own current row meanwhile finds the query in step.
void Query::dropRow(int row, int preferred)
{
    emit aboutToRemoveRow(row);
    d->forgetRowId(d->rows.rowid(row));
    d->rows.erase(row);
    const int n = d->rows.size();
    d->cur = preferred >= 0 && preferred < n ? preferred : n - 1;
    d->eof = n == 0;
    emit rowRemoved(row);
    emit currentRowChanged(d->cur);
}

void Query::remove()
{
    requireCurrent("delete");
    requireModifiable(*this);
    if (d->state == State::Insert) {
        cancel();
        return;
    }
    cancel();
    d->connection->settleReaders();
    const int row = d->cur;
    if (d->connection->isOdbc()) {
        if (!detail::removeOnServer(*d->connection, d->shape, d->serverTable.key, d->rows.rowid(row),
                                    readColumns(d->fields, nullptr, d->rows, row)))
            throw Error(kRowChanged);
        dropRow(row, row);
        return;
    }
    sqlite3* db = d->connection->handle();
    const QString table = detail::quoteIdentifier(d->shape.table);
    const RowMatch match = rowStillAsRead(d->fields, nullptr, d->rows, row);
    detail::Statement st(db, QStringLiteral("delete from %1 where %2").arg(table, match.sql));
    bindFrom(st, 1, match.values);
    st.step();
    if (sqlite3_changes(db) == 0) {
        // A row another program deleted first is gone all the same: drop it from the result.
        // One that now holds other values (maybe a new row under the same id) stays.
        detail::Statement there(db, QStringLiteral("select 1 from %1 where rowid = ?").arg(table));
        there.bind(1, d->rows.rowid(row));
        if (there.step())
            throw Error(kRowChanged);
    }
    dropRow(row, row);
}

Query::ManyRows::ManyRows(Query& query) : query_(&query)
{
    if (query.d->manyRows++ == 0)
        emit query.aboutToChangeManyRows();
}

Query::ManyRows::~ManyRows()
{
    if (query_ && --query_->d->manyRows == 0) {
        emit query_->manyRowsChanged();
        emit query_->currentRowChanged(query_->currentRow());  // the views start afresh without one
    }
}

void Query::rereadRow(int position)
{
    if (d->connection->isOdbc()) {
        Params params = d->bindings();
        params.insert(QStringLiteral("lumora_rowid"), d->rows.rowid(position));
        const auto reader = d->connection->runOdbc(detail::serverRowById(d->shape, d->serverTable.key), params);
        if (!reader->step() || reader->columnCount() != fieldCount() + 1)
            return;
        for (int i = 0; i < fieldCount(); ++i)
            reader->addValue(i + 1, d->rows);
        d->rows.setBuilt(position);
        return;
    }
    detail::Statement st(d->connection->handle(), d->shape.rowById());
    // The query's own parameters, then the row id (a name no caller's text uses).
    st.bindNamed(d->bindings());
    const int rowIdAt = sqlite3_bind_parameter_index(st.raw(), ":lumora_rowid");
    if (rowIdAt == 0)
        return;
    st.bind(rowIdAt, d->rows.rowid(position));
    if (!st.step() || st.columnCount() != fieldCount() + 1)
        return;
    // Straight into the row's packed values, as rows are read.
    for (int i = 0; i < fieldCount(); ++i)
        st.addValue(i + 1, d->rows);
    d->rows.setBuilt(position);
}

// ---- LoopReads ---------------------------------------------------------------------------

constexpr qint64 kLoopHoldMs = 100;
// After a hold, rows take the lock statement by statement for a while: a writer of another
// process polls for the lock, and must find it free at some poll.
constexpr qint64 kLoopGapMs = 5;

LoopReads::LoopReads(Connection& connection) : connection_(connection)
{
    sinceFree_.start();
    // The engine goes with the connection: the hold must not outlive it.
    QObject::connect(&connection, &Connection::aboutToClose, &context_, [this] { hold_.reset(); });
}

LoopReads::~LoopReads() = default;

void LoopReads::row()
{
    if (hold_ && held_.elapsed() > kLoopHoldMs) {
        hold_.reset();
        leaveFileFree();
    } else if (givenUp_) {
        // The event loop took the hold. Grouped writes commit their chunk at a statement, where
        // the next row's hold has the file again: once in a while the chunk ends here instead.
        givenUp_ = false;
        if (sinceFree_.elapsed() > kLoopHoldMs)
            leaveFileFree();
    }
    if (gap_ && held_.elapsed() <= kLoopGapMs)
        return;
    gap_ = false;
    if (hold_)
        return;
    hold_ = std::make_unique<ReadScope>(connection_);
    held_.start();
    if (!releaseQueued_) {
        releaseQueued_ = true;
        QTimer::singleShot(0, &context_, [this] {
            releaseQueued_ = false;
            givenUp_ = hold_ != nullptr;
            hold_.reset();
        });
    }
}

// No hold: the loop's grouped writes give the file up too (a chunk kept open across the gap,
// its own time out of step with the hold's, would keep other processes out), and for a gap
// rows take the lock statement by statement.
void LoopReads::leaveFileFree()
{
#ifdef LUMORA_HAVE_JETSQL
    try {
        jetsql::endChunk(connection_.handle());
    } catch (const std::exception& e) {
        throw Error::from(e);
    }
#endif
    held_.start();
    sinceFree_.start();
    gap_ = true;
}

void LoopReads::end()
{
    hold_.reset();
}

void WriteRowByRow(Query& query, const QList<Bookmark>& rows, const std::function<void()>& work)
{
    if (rows.isEmpty())
        return;
    const Query::ManyRows quiet(query);
    GroupedSync sync(*query.connection());
    LoopReads reads(*query.connection());  // the rows' writes and read-backs share holds of the read lock
    for (Bookmark b : rows) {
        reads.row();
        query.gotoBookmark(b);
        work();
    }
    reads.end();
    sync.finish();
}

namespace detail {

void followCurrentRow(Query* query, QObject* receiver, const std::function<void()>& refresh)
{
    QObject::connect(query, &Query::reset, receiver, refresh);
    QObject::connect(query, &Query::currentRowChanged, receiver, refresh);
    QObject::connect(query, &Query::stateChanged, receiver, refresh);
    QObject::connect(query, &Query::rowChanged, receiver, [query, refresh](int row) {
        if (row == query->currentRow())
            refresh();
    });
}

}  // namespace detail

}  // namespace db
