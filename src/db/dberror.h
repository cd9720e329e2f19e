// The one exception type of the data-access layer. Every failing connection, statement or
// data-set operation throws it, carrying the driver's own message text (for the local file:
// the engine's text), so the general error report can show it unchanged.
#pragma once

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>

namespace db {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    // The message as the operator sees it.
    QString text() const { return QString::fromUtf8(what()); }
};

// A statement the server did not finish within the connection's statement time-out.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// The data-aware widgets run inside Qt's event handling, where an exception must not pass.
// A failure there (a post refused while moving the grid's row, a bad value typed) goes to
// this handler; the program points it at its general error report. Without one, a plain
// error box shows the message.
using ErrorHandler = std::function<void(const QString& message)>;
void setErrorHandler(ErrorHandler handler);
void reportError(const QString& message);

}  // namespace db
