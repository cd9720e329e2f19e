#include "dbedit.h"

#include "currentrow.h"
#include "dberror.h"

namespace db {

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent)
{
    // Every change of the text but the edit's own showing of the field, not only typing: an
    // assistive tool or an on-screen keyboard sets the text as a program does (setText), and
    // what the edit shows is what is stored.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showing_)
            storeText(text);
    });
}

void DBEdit::setDataSource(Query* query, const QString& field)
{
    if (query_)
        disconnect(query_, nullptr, this, nullptr);
    query_ = query;
    field_ = field;
    if (query)
        detail::followCurrentRow(query, this, [this] { showField(); });
    showField();
}

Query* DBEdit::query() const
{
    return query_;
}

QString DBEdit::dataField() const
{
    return field_;
}

void DBEdit::showField()
{
    if (updating_)
        return;
    QString text;
    int size = 0;
    if (query_ && query_->isOpen()) {
        const int i = query_->fieldIndex(field_);
        size = query_->fieldSize(i);
        if (i >= 0 && query_->currentRow() >= 0)
            text = query_->field(i).asString();
    }
    showing_ = true;
    setMaxLength(size > 0 ? size : 32767);  // as many characters as the column holds
    if (text != this->text())
        setText(text);
    showing_ = false;
}

void DBEdit::storeText(const QString& text)
{
    if (!query_ || !query_->isOpen() || query_->currentRow() < 0)
        return;
    updating_ = true;
    try {
        if (query_->state() == Query::State::Browse)
            query_->edit();
        query_->field(field_).setValue(text);
    } catch (const Error& e) {
        updating_ = false;
        showField();
        reportError(e);
        return;
    }
    updating_ = false;
}

}  // namespace db
