#include "recorddialog.h"

#include "ui/dialogs.h"

#include "query.h"

#include <QDialog>
#include <QWidget>

namespace lumora {

QString NewModeTitle()
{
    return QStringLiteral("新增");
}

QString EditModeTitle()
{
    return QStringLiteral("修改");
}

void StoreRecord(QDialog &dialog, db::Query &query, const QString &required, const QString &emptyMessage,
                 QWidget *firstEdit)
{
    // Only "no characters at all" is empty: a text of spaces is stored as it is.
    if (required.isEmpty()) {
        ui::ShowInformation(emptyMessage, &dialog);
        return;
    }
    query.post();
    if (dialog.windowTitle() == NewModeTitle()) {
        query.append();
        firstEdit->setFocus();
    } else {
        dialog.close();
    }
}

void DiscardPending(db::Query &query)
{
    const db::Query::State s = query.state();
    if (s == db::Query::State::Edit || s == db::Query::State::Insert)
        query.cancel();
}

} // namespace lumora
