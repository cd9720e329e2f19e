/*
 * Keeps the list of opted-out numbers in a database table and filters or marks telephones against
 * it. Numbers are compared in their OptOutKey form: AddOptOut stores that form, and WithoutOptOut
 * and OptOutDelegate convert each telephone before looking it up in a set loaded beforehand. That
 * set is a snapshot, so later additions or removals count only once it is loaded again.
 */
#include "optout.h"

#include "connection.h"
#include "dberror.h"
#include "publicunit.h"

namespace lumora {

const char *const kOptOutTable = "OptOutTel";

void EnsureOptOutTable(db::Connection &connection)
{
    // No index on the number: its texts are digits, but an index would make the engine
    // refuse any other character a hand-typed number might hold.
    connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS OptOutTel (Tel VARCHAR(30), AddTime DATETIME)"));
}

QString OptOutKey(const QString &tel)
{
    QString t = tel.trimmed();
    for (const QLatin1String prefix : {QLatin1String("+86"), QLatin1String("0086")}) {
        // The whole length decides: "+86" and eleven more characters make 14, so the prefix goes,
        // while the shorter "+8610086" stays as it is.
        if (t.startsWith(prefix) && t.size() == prefix.size() + 11)
            return t.mid(prefix.size());
    }
    return t;
}

bool LooksLikeTel(const QString &tel)
{
    const QString t = tel.trimmed();
    if (t.size() < 3 || t.size() > 20)
        return false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        // isDigit() alone accepts digits of other scripts, such as full-width ones, hence the
        // ASCII test. The plus counts towards the length, so "+12" just passes.
        if (!(t[i].isDigit() && t[i].unicode() < 128) && !(i == 0 && t[i] == QLatin1Char('+')))
            return false;
    }
    return true;
}

namespace {
QSet<QString> readOptOut(db::Connection &connection)
{
    const db::ResultSet rs = connection.execute(QStringLiteral("select Tel from OptOutTel"));
    QSet<QString> out;
    out.reserve(int(rs.rows.size()));
    for (const QVariantList &row : rs.rows)
        out.insert(row.at(0).toString());
    return out;
}
} // namespace

QSet<QString> LoadOptOut(db::Connection &connection)
{
    EnsureOptOutTable(connection);
    return readOptOut(connection);
}

QSet<QString> PeekOptOut(db::Connection &connection)
{
    try {
        return readOptOut(connection);
    } catch (const db::Error &) {
        return {};
    }
}

OptOutAdded AddOptOut(db::Connection &connection, const QStringList &tels)
{
    QSet<QString> known = LoadOptOut(connection);
    OptOutAdded result;
    const QDateTime now = GetServerDateTime(connection);
    db::GroupedSync group(connection);
    for (const QString &tel : tels) {
        if (!LooksLikeTel(tel)) {
            ++result.rejected;
            continue;
        }
        const QString key = OptOutKey(tel);
        if (known.contains(key)) {
            ++result.known;
            continue;
        }
        connection.execute(QStringLiteral("insert into OptOutTel (Tel, AddTime) values (:tel, :now)"),
                           {{QStringLiteral("tel"), key}, {QStringLiteral("now"), now}});
        // A number repeated within tels now counts as known: an eleven-digit number given both
        // with and without "+86" yields added 1, known 1.
        known.insert(key);
        ++result.added;
    }
    // Called explicitly because the group's destructor swallows errors; only finish() reports a
    // failure to the caller.
    group.finish();
    return result;
}

// The keys are matched as given, without OptOutKey, and the table must already exist.
void RemoveOptOut(db::Connection &connection, const QStringList &keys)
{
    db::GroupedSync group(connection);
    for (const QString &key : keys)
        connection.execute(QStringLiteral("delete from OptOutTel where Tel = :tel"), {{QStringLiteral("tel"), key}});
    group.finish();
}

QStringList WithoutOptOut(const QStringList &tels, const QSet<QString> &optOut, int *skipped)
{
    QStringList out;
    out.reserve(tels.size());
    for (const QString &tel : tels) {
        if (!optOut.contains(OptOutKey(tel)))
            out << tel;
    }
    if (skipped)
        *skipped = int(tels.size() - out.size());
    return out;
}

OptOutDelegate::OptOutDelegate(int telColumn, QObject *parent) : SendListRowDelegate(parent), telColumn_(telColumn)
{
}

void OptOutDelegate::setOptOut(QSet<QString> optOut)
{
    optOut_ = std::move(optOut);
}

bool OptOutDelegate::marked(const QModelIndex &index) const
{
    return !optOut_.isEmpty() && optOut_.contains(OptOutKey(index.sibling(index.row(), telColumn_).data().toString()));
}

void OptOutDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    SendListRowDelegate::initStyleOption(option, index);
    if (!marked(index))
        return;
    option->palette.setColor(QPalette::Text, Qt::red);
    // Selected rows draw their text in this colour, so the mark stays red under the selection too.
    option->palette.setColor(QPalette::HighlightedText, Qt::red);
    if (index.column() == telColumn_)
        option->text += QStringLiteral(" (退订)");
}

} // namespace lumora
