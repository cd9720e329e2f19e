/*
 * Sorts failures into this layer's error kinds and passes errors to one program-wide handler, or
 * to a message box while none is set. Error::from() reaches engineErrorKind() through kindOf().
 */
#include "dberror.h"

#include "enginekind.h"

#include <QApplication>
#include <QMessageBox>

namespace db {

namespace {
// Built on first use, so a handler can be set even while other files' statics initialise.
ErrorHandler& handlerSlot()
{
    static ErrorHandler handler;
    return handler;
}
}  // namespace

void setErrorHandler(ErrorHandler handler)
{
    handlerSlot() = std::move(handler);
}

void reportError(const Error& error)
{
    // An empty function tests false, so setting one brings the message box back.
    if (handlerSlot()) {
        handlerSlot()(error);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), error.text());
}

void reportError(const QString& message)
{
    reportError(Error(message));
}

ErrorKind Error::kindOf(const std::exception& e)
{
    // The pointer cast gives null on a mismatch instead of throwing; subclasses such as
    // TimeoutError match too.
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->kind();
    if (const auto* engine = dynamic_cast<const jet::Error*>(&e))
        return detail::engineErrorKind(engine->code(), engine->cause());
    return ErrorKind::Other;
}

namespace detail {

ErrorKind engineErrorKind(jet::Errc code, jet::Cause cause)
{
    // The cause outranks the code: Locked with Errc::ReadOnly gives Locked, while Cause::Other
    // with it gives ReadOnly.
    switch (cause) {
    case jet::Cause::Locked:
        return ErrorKind::Locked;
    case jet::Cause::DiskFull:
        return ErrorKind::DiskFull;
    case jet::Cause::TooLong:
        return ErrorKind::TooLong;
    case jet::Cause::Required:
        return ErrorKind::Required;
    case jet::Cause::Related:
        return ErrorKind::Related;
    case jet::Cause::Duplicate:
        return ErrorKind::Duplicate;
    case jet::Cause::Other:
        break;
    }
    switch (code) {
    case jet::Errc::Corrupt:
        return ErrorKind::Damaged;
    case jet::Errc::ReadOnly:
        return ErrorKind::ReadOnly;
    default:
        return ErrorKind::Other;
    }
}

}  // namespace detail

}  // namespace db
