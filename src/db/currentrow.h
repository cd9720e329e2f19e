// Shared by the widgets bound to one field of a query's current row. Internal.
#pragma once

#include <QObject>
#include <functional>

namespace db {
class Query;
}

namespace db::detail {

// Runs refresh whenever what the query's current row shows may have changed: an open or
// close, a move, a change of state, new values in the current row. Ends with receiver.
void followCurrentRow(Query* query, QObject* receiver, const std::function<void()>& refresh);

}  // namespace db::detail
