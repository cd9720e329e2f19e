// Inside the data-access layer: the kind of an engine failure (jet::Errc and jet::Cause).
#pragma once

#include "dberror.h"
#include "jet.h"

namespace db::detail {

ErrorKind engineErrorKind(jet::Errc code, jet::Cause cause);

}  // namespace db::detail
