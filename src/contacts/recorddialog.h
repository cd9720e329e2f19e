#pragma once
// What the category and member dialogs share: they hold no data, but edit the main
// window's current record in place and store or discard it.
#include "ui/frmbase.h"

#include <QString>

class QLineEdit;

namespace db {
class Query;
}

namespace lumora {

// The title that makes a dialog add records one after another, and the one of editing.
QString NewModeTitle();   // "新增"
QString EditModeTitle();  // "修改"

class RecordDialog : public ui::TFrm_Base {
    Q_OBJECT
public:
    // `record`: the query holding the record to store (new, or in edit state).
    explicit RecordDialog(db::Query *record, QWidget *parent = nullptr);

public slots:
    void Button2Click();    // Cancel: discard, close
    void FormCloseQuery();  // every close: a record still pending is discarded

protected:
    // The field the dialog opens on, and returns to for the next new record.
    void setFirstEdit(QLineEdit *edit) { firstEdit_ = edit; }
    // OK: with `required` empty (no characters at all), shows `emptyMessage` and keeps the
    // record pending. Otherwise stores it (a refusal propagates, leaving it pending); then,
    // in new mode, appends a new blank record and enters the first edit; in edit mode closes.
    void storeRecord(const QString &required, const QString &emptyMessage);
    // Moves the focus to `field` as Tab does: an edit's whole text is selected, so typing
    // replaces it.
    static void enterField(QWidget *field);
    void done(int result) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

    db::Query *record_;

private:
    QLineEdit *firstEdit_ = nullptr;
};

} // namespace lumora
