/*
 * Passes an error message to the one handler held for the whole process, or shows it in a modal
 * box when none is set.
 */
#include "dberror.h"

#include <QApplication>
#include <QMessageBox>

namespace db {

namespace {
ErrorHandler& handlerSlot()
{
    static ErrorHandler handler;
    return handler;
}
}  // namespace

void setErrorHandler(ErrorHandler handler)
{
    // An empty handler brings the message box back.
    handlerSlot() = std::move(handler);
}

void reportError(const QString& message)
{
    if (handlerSlot()) {
        handlerSlot()(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), message);
}

}  // namespace db
