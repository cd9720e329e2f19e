#pragma once
// The queue table SmsTable, from which the modem-side service sends: one row per number.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace db { class Connection; }

namespace lumora {

// ShopNo of the rows the mass send queues; the single-message window leaves it empty.
extern const char *const kMassSendShopNo;

// One row: the message and the number as they are, State "未发送", SmsDate from
// GetServerDateTime, UserNo "MainForm.Workername", `shopNo`. One parameterised insert on
// `connection`; throws the database's error, or a clear one for a number text longer than
// the file's SmsTel column.
void QueueMessage(db::Connection &connection, const QString &message, const QString &tel, const QString &shopNo);

// One row per number, in order. On the Access file each row is its own insert, the disk
// syncs shared, all rows on disk when this returns; on a database server the rows go in
// statements of up to 500 rows, each its own commit (one clock read each). A server that
// goes away mid-statement leaves that statement's rows in doubt: the error says how many. A refused insert stops the loop and throws db::Error: every
// row before it that can still be written is kept, and the error's text ends with a line
// naming how many rows are in the queue. `progress` (may be empty) hears (done, total) after
// the first 64 rows, then every tenth of a second or so (after each statement on a server); the rows before each call are
// committed, so it may run the event loop without keeping other processes out of the file.
void QueueMessages(db::Connection &connection, const QString &message, const QStringList &tels,
                   const QString &shopNo, const std::function<void(int, int)> &progress = {});

// QueueMessages with a progress window over `parent` once the work has taken more than
// `showAfterMs` (-1: the delay of SetQueueProgressDelay). The window cannot be cancelled,
// closed or hidden while the rows go in.
void QueueMessagesShowingProgress(db::Connection &connection, const QString &message, const QStringList &tels,
                                  const QString &shopNo, QWidget *parent, int showAfterMs = -1);

// The delay before a queue send's progress window shows: half a second unless told (tests
// show it at once).
void SetQueueProgressDelay(int ms);

} // namespace lumora
