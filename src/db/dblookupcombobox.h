// Drop-down list showing one column of a list query, keyed by another of its columns. When
// bound to a field of a data query it shows the row whose key that field holds, and a choice
// stores the chosen row's key into that field (putting the query into edit state).
#pragma once

#include "query.h"

#include <QComboBox>
#include <QPointer>

namespace db {

class DBLookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit DBLookupComboBox(QWidget* parent = nullptr);

    void setListSource(Query* list, const QString& keyField, const QString& listField);
    void setDataSource(Query* data, const QString& dataField);  // optional

    QString text() const;      // the shown text of the chosen row; "" when none
    QVariant keyValue() const; // the chosen row's key; null when none
    void setKeyValue(const QVariant& key);

signals:
    void returnPressed();  // Enter or Return
    void keyValueChanged(const QVariant& key);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reloadList();
    void showDataField();
    void onActivated(int index);
    void showKey(const QVariant& key);

    QPointer<Query> list_;
    QString keyField_, listField_;
    QPointer<Query> data_;
    QString dataField_;
    QVariant chosenKey_;  // kept while the list is reloaded
    bool updating_ = false;
};

}  // namespace db
