// Line edit bound to one field of a query's current row. A change of its text (typed, pasted,
// or set from outside, by an assistive tool say) puts a browsing query into edit state and
// writes the text into its edit buffer; the query's post() stores it.
#pragma once

#include "query.h"

#include <QLineEdit>
#include <QPointer>

namespace db {

class DBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent = nullptr);
    void setDataSource(Query* query, const QString& field);
    Query* query() const;
    QString dataField() const;

private:
    void showField();
    void storeText(const QString& text);

    QPointer<Query> query_;
    QString field_;
    bool updating_ = false;
    bool showing_ = false;  // the field's value going into the edit: no change of the record
};

}  // namespace db
