#pragma once
// The operator's words for the database failures that have a remedy of their own. The
// general error report puts them before the failure's own (technical) text.
#include "dberror.h"

#include <QString>

#include <exception>

namespace lumora::ui {

// The text for a kind of failure; "" for db::ErrorKind::Other.
QString DatabaseErrorText(db::ErrorKind kind);
// What the general error report shows for a failure: the text for its kind, then a new
// line and its own text (a full stop added as ErrorReportText adds one); its own text alone
// when its kind has no text.
QString OperatorErrorText(const std::exception &e);

}  // namespace lumora::ui
