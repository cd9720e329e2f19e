#pragma once
// What the category and member dialogs share: they edit the main window's current record
// in place, and store or discard it.
#include <QString>

class QDialog;
class QWidget;

namespace db {
class Query;
}

namespace lumora {

// The title that makes a dialog add records one after another.
QString NewModeTitle();    // "新增"
QString EditModeTitle();   // "修改"

// OK: with `required` empty, shows `emptyMessage` and keeps the record pending. Otherwise
// stores the record (a refusal propagates, leaving it pending); then, in new mode, a new
// blank record is appended and `firstEdit` gets the focus; in edit mode the dialog closes.
void StoreRecord(QDialog &dialog, db::Query &query, const QString &required, const QString &emptyMessage,
                 QWidget *firstEdit);

// A record still new or changed is dropped or undone.
void DiscardPending(db::Query &query);

} // namespace lumora
