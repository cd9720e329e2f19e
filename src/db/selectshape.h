// Recognises the single-table selects whose rows can be edited through their base table
// ("select * from Teltb where ...", "select a, b from t x order by a"). Internal.
#pragma once

#include <QString>

namespace db::detail {

struct SelectShape {
    bool editable = false;
    QString table;      // base table name, brackets or quotes removed
    QString qualifier;  // how the select names the table (its alias when it has one)
    QString list;       // the select list as written
    QString from;       // table and alias as written
    int listStart = 0;  // position of the select list in the text
    QString byId;       // rowById()'s text, made once with the shape (every post reads its row again)

    static SelectShape of(const QString& sql);
    // The select with the base row id put in front of its columns.
    QString withRowId(const QString& sql) const;
    // One row of the same columns, found by row id (parameter :lumora_rowid).
    QString rowById() const;

private:
    static SelectShape parse(const QString& sql);
};

QString quoteIdentifier(const QString& name);

}  // namespace db::detail
