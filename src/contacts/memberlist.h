#pragma once
// The member list beyond what the categories and members need themselves: a search over
// member number, name and telephone, each category's member count, and the export of the
// listed members to a workbook.
#include <QHash>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>

namespace db {
class Connection;
class Query;
} // namespace db

namespace lumora {

// The member list's SQL: the members of category :qy (-1: all), and with a search text
// only those whose number, name or telephone holds :find exactly as typed.
QString MemberListSql(bool searching);
// Reopens `members` with the search `find` ("" lists them all again), the category kept.
void SearchMembers(db::Query &members, const QString &find);

// Members per category id, as the member table holds them now.
QHash<qint64, int> CountMembersPerCategory(db::Connection &connection);

// Shows a category's member count after its name: "北京 (120)".
class CategoryCountDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CategoryCountDelegate(db::Query &categories, QObject *parent);
    void setCounts(QHash<qint64, int> counts);
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    db::Query &categories_;
    QHash<qint64, int> counts_;
};

// Writes the members the list `members` holds (its category and search; all when
// `everyone`) with their category's name to `path` (.xlsx, else CSV). Returns the count.
// Throws workbook::Error or db::Error.
int ExportMembers(db::Query &members, bool everyone, const QString &path);

} // namespace lumora
