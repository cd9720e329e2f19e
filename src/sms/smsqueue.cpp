#include "smsqueue.h"

#include "publicunit.h"

#include "connection.h"
#include "dberror.h"
#include "query.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QProgressDialog>

#include <algorithm>
#include <memory>

namespace lumora {

const char *const kMassSendShopNo = "not";

namespace {

// How long queued rows wait in one engine transaction: the modem-side service gets the
// file between two of them.
constexpr int kCommitEveryMs = 100;
constexpr int kFirstProgressRows = 64;

int g_progressDelayMs = 500;

const QString &insertSql()
{
    static const QString insert = QStringLiteral(
        "insert into SmsTable (SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) "
        "values (:SmsText, :SmsTel, :State, :SmsDate, :UserNo, :ShopNo)");
    return insert;
}

// The characters SmsTel holds in this file (0: no limit known). Older files have Text(50).
int telColumnChars(db::Connection &connection)
{
    db::Query columns(&connection, QStringLiteral("select SmsTel from SmsTable where 1=0"));
    columns.open();
    return columns.fieldSize(0);
}

// One row's values, with the check the engine would make in English.
class QueueRow {
public:
    QueueRow(db::Connection &connection, const QString &message, const QString &shopNo)
        : connection_(connection), telChars_(telColumnChars(connection)),
          params_{{QStringLiteral("SmsText"), message},
                  {QStringLiteral("SmsTel"), QString()},
                  {QStringLiteral("State"), QStringLiteral("未发送")},
                  {QStringLiteral("SmsDate"), QDateTime()},
                  {QStringLiteral("UserNo"), QStringLiteral("MainForm.Workername")},
                  {QStringLiteral("ShopNo"), shopNo}}
    {
    }

    void insert(const QString &tel)
    {
        check(tel);
        params_[QStringLiteral("SmsTel")] = tel;
        params_[QStringLiteral("SmsDate")] = GetServerDateTime(connection_);
        connection_.execute(insertSql(), params_);
    }

    bool fits(const QString &tel) const { return telChars_ <= 0 || tel.size() <= telChars_; }

    // Rows [from, to) of `tels`, all checked to fit, in one statement with one clock read:
    // one round trip to a server instead of two per row. The values the rows share are
    // bound once (the ODBC driver mangles the type of a date bound hundreds of times). The
    // statement keeps all its rows or none.
    void insertMany(const QStringList &tels, int from, int to)
    {
        QString sql = QStringLiteral(
            "insert into SmsTable (SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) "
            "select :SmsText, n.tel, :State, :SmsDate, :UserNo, :ShopNo from (values ");
        db::Params params = params_;
        params.remove(QStringLiteral("SmsTel"));
        params[QStringLiteral("SmsDate")] = GetServerDateTime(connection_);
        for (int i = from; i < to; ++i) {
            if (i > from)
                sql += QLatin1Char(',');
            sql += QStringLiteral("(%1, :t%1)").arg(i - from);
            params[QStringLiteral("t%1").arg(i - from)] = tels.at(i);
        }
        sql += QStringLiteral(") as n(pos, tel) order by n.pos");
        connection_.execute(sql, params);
    }

    // Throws the clear message for a number text too long for SmsTel.
    void check(const QString &tel) const
    {
        if (!fits(tel))
            throw db::Error(QStringLiteral("手机号码太长,发送队列里每条最多只能放%1个字符(这里有%2个),请分几次发送.")
                                .arg(telChars_)
                                .arg(tel.size()));
    }

private:
    db::Connection &connection_;
    int telChars_;
    db::Params params_;
};

// The failure that stopped a queue send, with the count the operator must not queue again.
// A server that went away during a statement may have kept its rows or not: `inDoubt` names
// how many, so that the operator looks at the queue before sending them again.
[[noreturn]] void reportStopped(const std::exception &failure, int kept, int total, int inDoubt = 0)
{
    const QString text = QString::fromUtf8(failure.what()) + QLatin1Char('\n')
                         + QStringLiteral("已经放入发送队列: %1 条(共 %2 个号码),请不要重复发送这些号码.").arg(kept).arg(total);
    if (inDoubt == 0)
        throw db::Error(text);
    throw db::Error(text + QLatin1Char('\n')
                        + QStringLiteral("连接断开时正在写入的 %1 条不知道是否已经放入发送队列,请先查看发送队列再决定是否重发.")
                              .arg(inDoubt),
                    db::ErrorKind::ConnectionLost);
}

// One row in its own chunk; false when it could not be written (nothing of it stays).
bool writeAlone(QueueRow &row, db::GroupedSync &grouped, const QString &tel)
{
    try {
        row.insert(tel);
        grouped.commit();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The rows a lost chunk took with it, written again one commit each until one fails even
// without grouped syncs (a full disk may still take rows that a grouped window's journal
// had no room for). Returns the rows now in the queue.
int rewriteLost(QueueRow &row, db::GroupedSync &grouped, const QStringList &tels, int kept, int written)
{
    bool grouping = true;
    for (; kept < written; ++kept) {
        if (writeAlone(row, grouped, tels.at(kept)))
            continue;
        if (!grouping)
            break;
        grouping = false;
        try {
            grouped.finish();  // each statement on disk on its own from here
        } catch (const std::exception &) {
            // What is committed stays; the rows go on one by one.
        }
        if (!writeAlone(row, grouped, tels.at(kept)))
            break;
    }
    return kept;
}

// A progress window that offers no way out: Escape and the close box neither end nor hide
// it (a hidden one would give the main window back for a second send while this one runs).
class QueueProgressWindow : public QProgressDialog {
public:
    QueueProgressWindow(int total, QWidget *parent)
        : QProgressDialog(QStringLiteral("正在把短信放入发送队列..."), QString(), 0, total, parent)
    {
        setObjectName(QStringLiteral("QueueProgress"));
        setWindowTitle(QStringLiteral("短信发送"));
        setCancelButton(nullptr);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
        setWindowModality(Qt::ApplicationModal);
        setMinimumDuration(0);
    }

    void reject() override {}

protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

// On a database server: the numbers in statements of up to kServerRowsPerStatement rows
// each, every statement its own commit. A statement refused stops the loop after the rows
// of that statement are tried one by one, so that every row before the one at fault is kept
// and counted; a number too long stops it at that number.
constexpr int kServerRowsPerStatement = 500;

// The end of the next statement's rows from `from`: at most `most` rows, none too long.
int fittingEnd(const QueueRow &row, const QStringList &tels, int from, int most)
{
    const int end = std::min(int(tels.size()), from + most);
    for (int i = from; i < end; ++i) {
        if (!row.fits(tels.at(i)))
            return i;
    }
    return end;
}

void queueOnServer(QueueRow &row, const QStringList &tels, const std::function<void(int, int)> &progress)
{
    const int total = int(tels.size());
    int kept = 0;
    int inFlight = 0;  // rows of the statement being written
    try {
        while (kept < total) {
            const int end = fittingEnd(row, tels, kept, kept == 0 ? kFirstProgressRows : kServerRowsPerStatement);
            if (end == kept)
                row.check(tels.at(kept));  // the number's own message
            try {
                inFlight = end - kept;
                row.insertMany(tels, kept, end);
                kept = end;
            } catch (const std::exception &failure) {
                if (db::Error::kindOf(failure) == db::ErrorKind::ConnectionLost)
                    throw;
                for (inFlight = 1; kept < end; ++kept)
                    row.insert(tels.at(kept));  // the first row at fault throws
            }
            inFlight = 0;
            if (progress)
                progress(kept, total);
        }
    } catch (const std::exception &failure) {
        const bool lost = db::Error::kindOf(failure) == db::ErrorKind::ConnectionLost;
        reportStopped(failure, kept, total, lost ? inFlight : 0);
    }
}

} // namespace

void QueueMessage(db::Connection &connection, const QString &message, const QString &tel, const QString &shopNo)
{
    QueueRow(connection, message, shopNo).insert(tel);
}

void QueueMessages(db::Connection &connection, const QString &message, const QStringList &tels,
                   const QString &shopNo, const std::function<void(int, int)> &progress)
{
    QueueRow row(connection, message, shopNo);
    if (connection.isOdbc())
        return queueOnServer(row, tels, progress);
    db::GroupedSync grouped(connection);
    const int total = int(tels.size());
    int written = 0;  // inserts that went through; all but the lost ones are kept
    QElapsedTimer sinceCommit;
    sinceCommit.start();
    try {
        while (written < total) {
            row.insert(tels.at(written));
            ++written;
            if (written == kFirstProgressRows || written == total || sinceCommit.elapsed() >= kCommitEveryMs) {
                grouped.commit();
                sinceCommit.restart();
                if (progress)
                    progress(written, total);
            }
        }
        grouped.finish();
    } catch (const std::exception &failure) {
        try {
            grouped.commit();  // the rows before the failing one
        } catch (const std::exception &) {
            // Lost with their chunk: written again below.
        }
        const int kept = rewriteLost(row, grouped, tels, std::max(0, written - grouped.lostWrites()), written);
        reportStopped(failure, kept, total);
    }
}

void QueueMessagesShowingProgress(db::Connection &connection, const QString &message, const QStringList &tels,
                                  const QString &shopNo, QWidget *parent, int showAfterMs)
{
    std::unique_ptr<QueueProgressWindow> dialog;
    const int delay = showAfterMs < 0 ? g_progressDelayMs : showAfterMs;
    QElapsedTimer clock;
    clock.start();
    QueueMessages(connection, message, tels, shopNo, [&](int done, int total) {
        if (!dialog && done < total && clock.elapsed() >= delay)
            dialog = std::make_unique<QueueProgressWindow>(total, parent);
        if (dialog)
            dialog->setValue(done);
    });
}

void SetQueueProgressDelay(int ms)
{
    g_progressDelayMs = ms;
}

} // namespace lumora
