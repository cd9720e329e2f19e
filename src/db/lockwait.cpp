/*
 * Keeps the one installed waiter for the whole process and, in builds with the jetsql engine,
 * alternates between asking whether the file is busy and handing the waiter a slice of time.
 */
#include "lockwait.h"

#include "dberror.h"

#include <QElapsedTimer>

#ifdef LUMORA_HAVE_JETSQL
#include "jetsql/jetsql.h"
#endif

namespace db {

namespace {
LockWaiter*& installedWaiter()
{
    static LockWaiter* waiter = nullptr;
    return waiter;
}
}  // namespace

void setLockWaiter(LockWaiter* waiter)
{
    installedWaiter() = waiter;
}

namespace detail {

void waitForFile(sqlite3* db, bool write)
{
#ifdef LUMORA_HAVE_JETSQL
    LockWaiter* waiter = installedWaiter();
    if (!waiter || !db || !jetsql::fileBusy(db, write))
        return;
    waiter->begin();
    // As a destructor, this calls done() on the same waiter also when wait() throws or gives up.
    struct Done {
        LockWaiter* waiter;
        ~Done()
        {
            waiter->done();
        }
    } done{waiter};
    QElapsedTimer since;
    since.start();
    do {
        if (!waiter->wait(since.elapsed()))
            throw Error(QStringLiteral("The database is locked by another program."), ErrorKind::Locked);
    } while (jetsql::fileBusy(db, write));
#else
    (void)db;
    (void)write;
#endif
}

}  // namespace detail

}  // namespace db
