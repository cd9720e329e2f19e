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
// `connection`; throws the database's error.
void QueueMessage(db::Connection &connection, const QString &message, const QString &tel, const QString &shopNo);

// One row per number, in order, each its own insert; the disk syncs are shared and all rows
// are on disk when this returns. A refused insert stops the loop and throws; the rows
// before it stay. `progress` (may be empty) hears (done, total) now and then.
void QueueMessages(db::Connection &connection, const QString &message, const QStringList &tels,
                   const QString &shopNo, const std::function<void(int, int)> &progress = {});

// QueueMessages with a progress window (that cannot be cancelled) over `parent` once the
// work has taken more than `showAfterMs`.
void QueueMessagesShowingProgress(db::Connection &connection, const QString &message, const QStringList &tels,
                                  const QString &shopNo, QWidget *parent, int showAfterMs = 500);

} // namespace lumora
