// The one exception type of the data-access layer. Every failing connection, statement or
// data-set operation throws it, carrying the driver's own message text (for the local file:
// the engine's text), so the general error report can show it unchanged, and the kind of
// failure where the program has words of its own for it.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace db {

// The failures with a remedy the operator can be told; Other for all the rest.
enum class ErrorKind {
    Other,
    Locked,     // another program holds the database file (the lock's time-out)
    DiskFull,   // no room left on the disk
    TooLong,    // a text longer than its field
    Required,   // a field that must have a value got none
    Related,    // a related record is required, or related records are in the way
    Duplicate,  // a unique index already holds the value
    Damaged,    // the file (or its journal) is damaged
    ReadOnly,   // the file or its folder may not be written
    ConnectionLost,  // the server went away during the statement: a write may or may not have been kept
};

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, ErrorKind kind = ErrorKind::Other)
        : std::runtime_error(message), kind_(kind)
    {}
    explicit Error(const QString& message, ErrorKind kind = ErrorKind::Other)
        : std::runtime_error(message.toStdString()), kind_(kind)
    {}
    // Any failure of a layer below (the engine's jet::Error among them) as this layer's
    // error: its text, and its kind where it has one.
    static Error from(const std::exception& e)
    {
        return Error(std::string(e.what()), kindOf(e));
    }
    // The message as the driver gave it.
    QString text() const { return QString::fromUtf8(what()); }
    ErrorKind kind() const { return kind_; }
    // The kind of any failure: a db::Error's own, an engine error's, else Other.
    static ErrorKind kindOf(const std::exception& e);

private:
    ErrorKind kind_;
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
using ErrorHandler = std::function<void(const Error& error)>;
void setErrorHandler(ErrorHandler handler);
void reportError(const Error& error);
// A message alone (its kind unknown: pass the Error itself where there is one).
void reportError(const QString& message);

}  // namespace db
