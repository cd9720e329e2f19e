/*
 * Fills a combo box from a list query and ties the choice to a key, optionally stored in a field
 * of a data query. List changes rebuild the items, and the choice is then found again by its key,
 * from the data field when bound or from chosenKey_ when not. updating_ marks changes made by the
 * code itself, so that they neither overwrite the remembered key nor start another refresh.
 */
#include "dblookupcombobox.h"

#include "currentrow.h"
#include "dberror.h"
#include "sqlstatement.h"

#include <QKeyEvent>

namespace db {

namespace {
// Keys compare by their text, so an integer key matches a field holding the same number.
bool sameKey(const QVariant& a, const QVariant& b)
{
    // Null matches nothing, not even another null, so a null key leaves the box without a choice.
    return !a.isNull() && !b.isNull() && detail::variantToText(a) == detail::variantToText(b);
}
}  // namespace

DBLookupComboBox::DBLookupComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this](int index) { onActivated(index); });
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // Rebuilding the items moves the index too; without this check, clear() would wipe the key
        // that is to be restored.
        if (!updating_)
            chosenKey_ = keyValue();
    });
}

void DBLookupComboBox::setListSource(Query* list, const QString& keyField, const QString& listField)
{
    if (list_)
        disconnect(list_, nullptr, this, nullptr);
    list_ = list;
    keyField_ = keyField;
    listField_ = listField;
    if (list) {
        // Any change of the list's rows shows at once; a pending new row waits for its post.
        connect(list, &Query::reset, this, [this] { reloadList(); });
        connect(list, &Query::rowRemoved, this, [this] { reloadList(); });
        connect(list, &Query::stateChanged, this, [this](Query::State s) {
            if (s == Query::State::Browse)
                reloadList();
        });
    }
    reloadList();
}

void DBLookupComboBox::setDataSource(Query* data, const QString& dataField)
{
    if (data_)
        disconnect(data_, nullptr, this, nullptr);
    data_ = data;
    dataField_ = dataField;
    if (data)
        detail::followCurrentRow(data, this, [this] { showDataField(); });
    showDataField();
}

QString DBLookupComboBox::text() const
{
    return currentIndex() < 0 ? QString() : itemText(currentIndex());
}

QVariant DBLookupComboBox::keyValue() const
{
    return currentIndex() < 0 ? QVariant() : itemData(currentIndex());
}

void DBLookupComboBox::setKeyValue(const QVariant& key)
{
    chosenKey_ = key;
    showKey(key);
}

void DBLookupComboBox::showKey(const QVariant& key)
{
    // The former value is put back at the end, so a call made inside another update does not lift
    // the outer guard.
    const bool wasUpdating = updating_;
    updating_ = true;
    int found = -1;
    // The first match wins when keys repeat. With no match the index is -1, but setKeyValue and
    // showDataField keep the key for a later list.
    for (int i = 0; i < count() && found < 0; ++i) {
        if (sameKey(itemData(i), key))
            found = i;
    }
    setCurrentIndex(found);
    updating_ = wasUpdating;
}

void DBLookupComboBox::reloadList()
{
    if (updating_)
        return;
    // Rows are collected before the box is cleared, so the old items stay while the query is read.
    QList<std::pair<QString, QVariant>> items;
    if (list_ && list_->isOpen()) {
        const int key = list_->fieldIndex(keyField_);
        const int shown = list_->fieldIndex(listField_);
        try {
            // If either field is missing from the list query, no rows are offered.
            const int rows = key >= 0 && shown >= 0 ? list_->recordCount() : 0;
            for (int row = 0; row < rows; ++row)
                items.append({detail::variantToText(list_->value(row, shown)), list_->value(row, key)});
        } catch (const Error& e) {
            reportError(e);  // the rows read before the failure are offered
        }
    }
    updating_ = true;
    clear();
    for (const auto& item : items)
        addItem(item.first, item.second);
    updating_ = false;
    if (data_)
        showDataField();
    else
        showKey(chosenKey_);  // a reopened list keeps the choice
}

void DBLookupComboBox::showDataField()
{
    if (updating_ || !data_)
        return;
    // Stays null when the data query is closed, has no current row or lacks the field, and the box
    // then shows no choice.
    QVariant key;
    if (data_->isOpen() && data_->currentRow() >= 0) {
        const int i = data_->fieldIndex(dataField_);
        if (i >= 0)
            key = data_->value(data_->currentRow(), i);
    }
    chosenKey_ = key;
    showKey(key);
}

void DBLookupComboBox::onActivated(int index)
{
    const QVariant key = index < 0 ? QVariant() : itemData(index);
    if (data_ && data_->isOpen() && data_->currentRow() >= 0) {
        // Edit and setValue can signal changes of the data query; the guard keeps showDataField
        // from putting the old value back halfway.
        updating_ = true;
        try {
            // Only a query at rest is put into edit; one already changing a row just takes the
            // value.
            if (data_->state() == Query::State::Browse)
                data_->edit();
            data_->field(dataField_).setValue(key);
        } catch (const Error& e) {
            // Lifted first, since showDataField returns at once while it is set. The box then
            // shows the field's value again, and keyValueChanged is not sent.
            updating_ = false;
            showDataField();
            reportError(e);
            return;
        }
        updating_ = false;
    }
    emit keyValueChanged(key);
}

void DBLookupComboBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit returnPressed();
        return;
    }
    QComboBox::keyPressEvent(event);
}

}  // namespace db
