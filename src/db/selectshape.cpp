/*
 * Decides by pattern whether a select reads plain rows of one table, and builds from it the texts
 * that carry the row id. of() looks the text up in a small per-thread cache and calls parse() on a
 * miss. A select that does not fit gives a shape with editable false and its other members empty,
 * so editable has to be checked before the rest is used.
 */
#include "selectshape.h"

#include <QHash>
#include <QRegularExpression>

namespace db::detail {

namespace {

// Only the opening mark is tested; the pattern has already matched the closing one.
QString unquote(const QString& name)
{
    if (name.size() >= 2 && (name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char('"'))
                             || name.startsWith(QLatin1Char('`'))))
        return name.mid(1, name.size() - 2);
    return name;
}

// The groups are the select list, the table, its alias and the tail. The words barred from the
// alias keep "from t where" from reading where as one. After the table only where, order by or
// limit may follow, so joins and comma lists do not match.
const QRegularExpression& selectPattern()
{
    static const QRegularExpression re(
        QStringLiteral(
            R"(^\s*select\s+(?!distinct\b|all\b|top\b)(.+?)\s+from\s+)"
            R"((\[[^\]]+\]|"[^"]+"|`[^`]+`|[A-Za-z_]\w*))"
            R"((?:\s+(?:as\s+)?(?!(?:where|order|group|limit|join|inner|left|right|full|cross|natural|union|having)\b)([A-Za-z_]\w*))?)"
            R"((\s+(?:where|order\s+by|limit)\b.*)?\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// Grouping or set operations give rows that are not rows of the base table.
bool hasNonRowShape(const QString& sql, const QString& list)
{
    static const QRegularExpression grouped(QStringLiteral(R"(\b(union|intersect|except|group\s+by|having)\b)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression aggregate(QStringLiteral(R"(\b(count|sum|min|max|avg|total|group_concat)\s*\()"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Aggregates are looked for in the select list alone: "select count(*) from t" is refused,
    // while a max() inside a where subquery is not.
    return grouped.match(sql).hasMatch() || aggregate.match(list).hasMatch();
}

}  // namespace

QString quoteIdentifier(const QString& name)
{
    QString q = name;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

SelectShape SelectShape::of(const QString& sql)
{
    // Batch loops open the same few texts once per row; the patterns cost more than the rest
    // of opening a kept statement. Bounded, since some texts carry their values.
    thread_local QHash<QString, SelectShape> known;
    const auto it = known.constFind(sql);
    if (it != known.constEnd())
        return it.value();
    // Emptied whole when full, which is simpler than tracking use; shapes are returned by value,
    // so none is left dangling.
    if (known.size() >= 64)
        known.clear();
    return known.insert(sql, parse(sql)).value();
}

// For "select a, b from t x order by a", listStart is 7, table t, qualifier x and from "t x", so
// byId reads "select x.rowid, a, b from t x where x.rowid = :lumora_rowid".
SelectShape SelectShape::parse(const QString& sql)
{
    SelectShape s;
    const QRegularExpressionMatch m = selectPattern().match(sql);
    if (!m.hasMatch() || hasNonRowShape(sql, m.captured(1)))
        return s;
    s.editable = true;
    s.list = m.captured(1);
    s.listStart = int(m.capturedStart(1));
    s.table = unquote(m.captured(2));
    s.qualifier = m.captured(3).isEmpty() ? m.captured(2) : m.captured(3);
    s.from = sql.mid(m.capturedStart(2), m.capturedEnd(m.captured(3).isEmpty() ? 2 : 3) - m.capturedStart(2));
    s.byId = QStringLiteral("select %1.rowid, %2 from %3 where %1.rowid = :lumora_rowid").arg(s.qualifier, s.list, s.from);
    return s;
}

// sql must be the text this shape was parsed from, as listStart is an offset into it. The row id
// becomes column 0 and the select's own columns start at 1.
QString SelectShape::withRowId(const QString& sql) const
{
    return sql.left(listStart) + qualifier + QStringLiteral(".rowid, ") + sql.mid(listStart);
}

QString SelectShape::rowById() const
{
    return byId;
}

}  // namespace db::detail
