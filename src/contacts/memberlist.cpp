/*
 * Builds the SQL behind the member list, reuses its conditions for searching and exporting, and
 * supplies the member counts drawn beside the categories. The list query itself carries the state:
 * its SQL text and its :qy and :find parameters say what is listed, and ExportMembers reads them
 * back to pick the same members. CountMembersPerCategory gathers counts in the form
 * CategoryCountDelegate takes through setCounts and holds until the next call.
 */
#include "memberlist.h"

#include "connection.h"
#include "query.h"
#include "tablewriter.h"

namespace lumora {

namespace {

const QString kFind = QStringLiteral("find");
const QString kQy = QStringLiteral("qy");

// instr() matches anywhere and as typed; a LIKE pattern would read the operator's "%" and "_".
QString searchTerm(const QString &table)
{
    return QStringLiteral(" and (instr(%1mNo, :find) > 0 or instr(%1mName, :find) > 0 or instr(%1mTel, :find) > 0)")
        .arg(table);
}

} // namespace

QString MemberListSql(bool searching)
{
    // With :qy at -1 the test is -1 in(-1, AreaId), true for every row, even one without a
    // category; with 5 it holds only where AreaId is 5.
    QString sql = QStringLiteral("select * from Teltb where :qy in(-1, AreaId)");
    return searching ? sql + searchTerm(QString()) : sql;
}

void SearchMembers(db::Query &members, const QString &find)
{
    members.close();
    members.setSql(MemberListSql(!find.isEmpty()));
    if (!find.isEmpty())
        members.setParam(kFind, find);
    members.open();
}

QHash<qint64, int> CountMembersPerCategory(db::Connection &connection)
{
    const db::ResultSet rs = connection.execute(
        QStringLiteral("select AreaId, count(*) as n from Teltb where AreaId is not null group by AreaId"));
    QHash<qint64, int> counts;
    counts.reserve(int(rs.rows.size()));
    for (const QVariantList &row : rs.rows)
        counts.insert(row.at(0).toLongLong(), row.at(1).toInt());
    return counts;
}

CategoryCountDelegate::CategoryCountDelegate(db::Query &categories, QObject *parent)
    : QStyledItemDelegate(parent), categories_(categories)
{
}

void CategoryCountDelegate::setCounts(QHash<qint64, int> counts)
{
    counts_ = std::move(counts);
}

void CategoryCountDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const int id = categories_.fieldIndex(QStringLiteral("Auid"));
    if (id < 0 || !index.isValid())
        return;
    // The id is looked up by row number, so the view's rows must be the query's rows in the same
    // order. A category without members has no entry in the counts and shows 0.
    const int n = counts_.value(categories_.value(index.row(), id).toLongLong(), 0);
    option->text += QStringLiteral(" (%1)").arg(n);
}

int ExportMembers(db::Query &members, bool everyone, const QString &path)
{
    // The SQL text tells whether a search is on, so the list's SQL must come from MemberListSql; a
    // different text counts as a search and needs :find.
    const bool searching = !everyone && members.sql() != MemberListSql(false);
    // The left join keeps members whose AreaId is empty or matches no category.
    QString sql = QStringLiteral("select t.mNo, t.mName, t.mTel, a.Area from Teltb t left join Areatb a on a.Auid = t.AreaId");
    if (!everyone)
        sql += QStringLiteral(" where :qy in(-1, t.AreaId)") + (searching ? searchTerm(QStringLiteral("t.")) : QString());
    db::Query rows(members.connection(), sql);
    if (!everyone) {
        rows.setParam(kQy, members.param(kQy));
        if (searching)
            rows.setParam(kFind, members.param(kFind));
    }
    workbook::TableWriter out(path, {QStringLiteral("会员号"), QStringLiteral("姓名"), QStringLiteral("电话"), QStringLiteral("分类")},
                              QStringLiteral("会员"));
    int count = 0;
    rows.open();
    for (rows.first(); !rows.eof(); rows.next(), ++count)
        out.addRow({rows.field(0).asString(), rows.field(1).asString(), rows.field(2).asString(), rows.field(3).asString()});
    out.finish();
    return count;
}

} // namespace lumora
