/*
 * Runs begin, commit and rollback on one connection, through its ODBC link when there is one and
 * as SQL text otherwise. An object destroyed without commit() rolls back.
 */
#include "transaction.h"

#include "connection.h"
#include "odbc.h"

namespace db {

Transaction::Transaction(Connection& connection) : connection_(connection)
{
    if (detail::OdbcLink* link = connection_.odbcLink())
        link->beginTransaction();
    else
        connection_.execute(QStringLiteral("begin"));
}

Transaction::~Transaction()
{
    if (!open_)
        return;
    // An exception leaving a destructor would end the program, so a failed rollback is swallowed.
    try {
        end(false);
    } catch (...) {
        // A server gone away drops the transaction itself.
    }
}

void Transaction::commit()
{
    end(true);
}

void Transaction::end(bool commit)
{
    open_ = false;
    if (detail::OdbcLink* link = connection_.odbcLink())
        link->endTransaction(commit);
    else if (connection_.isOpen())
        connection_.execute(commit ? QStringLiteral("commit") : QStringLiteral("rollback"));
}

}  // namespace db
