#include "recorddialog.h"

#include "query.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace lumora {

QString NewModeTitle()
{
    return QStringLiteral("新增");
}

QString EditModeTitle()
{
    return QStringLiteral("修改");
}

RecordDialog::RecordDialog(db::Query *record, QWidget *parent) : TFrm_Base(parent), record_(record) {}

void RecordDialog::enterField(QWidget *field)
{
    field->setFocus(Qt::TabFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(field))
        edit->selectAll();
}

void RecordDialog::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    if (firstEdit_)
        enterField(firstEdit_);
}

void RecordDialog::storeRecord(const QString &required, const QString &emptyMessage)
{
    // A text of spaces is stored as it is.
    if (required.isEmpty()) {
        ui::ShowInformation(emptyMessage, this);
        return;
    }
    record_->post();
    if (windowTitle() == NewModeTitle()) {
        record_->append();
        enterField(firstEdit_);
    } else {
        close();
    }
}

void RecordDialog::Button2Click()
{
    FormCloseQuery();
    close();
}

void RecordDialog::FormCloseQuery()
{
    const db::Query::State s = record_->state();
    if (s == db::Query::State::Edit || s == db::Query::State::Insert)
        record_->cancel();
}

void RecordDialog::done(int result)
{
    // Every way of closing (buttons, close box, system menu, Escape) passes here; the
    // dialog never refuses to close.
    ui::Guard([this] { FormCloseQuery(); }, this);
    TFrm_Base::done(result);
}

void RecordDialog::keyPressEvent(QKeyEvent *event)
{
    // Enter on a button the operator tabbed to presses it (the buttons are no default
    // button, so that Enter in the edits keeps its own meaning).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (auto *button = qobject_cast<QPushButton *>(focusWidget()); enter && button) {
        button->click();
        return;
    }
    TFrm_Base::keyPressEvent(event);
}

} // namespace lumora
