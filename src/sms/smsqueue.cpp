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
        if (telChars_ > 0 && tel.size() > telChars_)
            throw db::Error(QStringLiteral("手机号码太长,发送队列里每条最多只能放%1个字符(这里有%2个),请分几次发送.")
                                .arg(telChars_)
                                .arg(tel.size()));
        params_[QStringLiteral("SmsTel")] = tel;
        params_[QStringLiteral("SmsDate")] = GetServerDateTime(connection_);
        connection_.execute(insertSql(), params_);
    }

private:
    db::Connection &connection_;
    int telChars_;
    db::Params params_;
};

// The failure that stopped a queue send, with the count the operator must not queue again.
[[noreturn]] void reportStopped(const std::exception &failure, int kept, int total)
{
    throw db::Error(QString::fromUtf8(failure.what()) + QLatin1Char('\n')
                    + QStringLiteral("已经放入发送队列: %1 条(共 %2 个号码),请不要重复发送这些号码.").arg(kept).arg(total));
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

} // namespace

void QueueMessage(db::Connection &connection, const QString &message, const QString &tel, const QString &shopNo)
{
    QueueRow(connection, message, shopNo).insert(tel);
}

void QueueMessages(db::Connection &connection, const QString &message, const QStringList &tels,
                   const QString &shopNo, const std::function<void(int, int)> &progress)
{
    db::GroupedSync grouped(connection);
    QueueRow row(connection, message, shopNo);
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
