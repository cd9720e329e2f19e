/*
 * Writes outgoing messages as rows of SmsTable, either one alone or a list with optional progress.
 * Both ways build one parameter set and pass it through queueRow, which fills in the number and
 * time and runs the insert. The variant with a window only adds a progress callback, so the rows
 * are the same with or without it.
 */
#include "smsqueue.h"

#include "publicunit.h"

#include "connection.h"

#include <QElapsedTimer>
#include <QProgressDialog>

#include <memory>

namespace lumora {

const char *const kMassSendShopNo = "not";

namespace {

const QString &insertSql()
{
    static const QString insert = QStringLiteral(
        "insert into SmsTable (SmsText, SmsTel, State, SmsDate, UserNo, ShopNo) "
        "values (:SmsText, :SmsTel, :State, :SmsDate, :UserNo, :ShopNo)");
    return insert;
}

// The parameters of one queue row; a loop changes the number and the time in place.
db::Params rowParams(const QString &message, const QString &shopNo)
{
    // The keys must match the placeholders in insertSql. SmsTel and SmsDate are only reserved
    // here; queueRow sets both before every insert.
    return {{QStringLiteral("SmsText"), message},
            {QStringLiteral("SmsTel"), QString()},
            {QStringLiteral("State"), QStringLiteral("未发送")},
            {QStringLiteral("SmsDate"), QDateTime()},
            {QStringLiteral("UserNo"), QStringLiteral("MainForm.Workername")},
            {QStringLiteral("ShopNo"), shopNo}};
}

void queueRow(db::Connection &connection, db::Params &params, const QString &tel)
{
    params[QStringLiteral("SmsTel")] = tel;
    // Asked for anew for each row, so the rows of a long list can carry different times.
    params[QStringLiteral("SmsDate")] = GetServerDateTime(connection);
    connection.execute(insertSql(), params);
}

} // namespace

void QueueMessage(db::Connection &connection, const QString &message, const QString &tel, const QString &shopNo)
{
    db::Params params = rowParams(message, shopNo);
    queueRow(connection, params, tel);
}

void QueueMessages(db::Connection &connection, const QString &message, const QStringList &tels,
                   const QString &shopNo, const std::function<void(int, int)> &progress)
{
    db::GroupedSync grouped(connection);
    db::Params params = rowParams(message, shopNo);
    const int total = int(tels.size());
    for (int i = 0; i < total; ++i) {
        queueRow(connection, params, tels.at(i));
        // Reports after every 64th row and after the last: 150 numbers give calls at 64, 128 and
        // 150. An empty list gives none.
        if (progress && (i % 64 == 63 || i + 1 == total))
            progress(i + 1, total);
    }
    grouped.finish();
}

void QueueMessagesShowingProgress(db::Connection &connection, const QString &message, const QStringList &tels,
                                  const QString &shopNo, QWidget *parent, int showAfterMs)
{
    std::unique_ptr<QProgressDialog> dialog;
    QElapsedTimer clock;
    clock.start();
    QueueMessages(connection, message, tels, shopNo, [&](int done, int total) {
        // The last call has done equal to total and so cannot open a window for finished work.
        // Lists of up to 64 numbers make only that call and never show one.
        if (!dialog && done < total && clock.elapsed() >= showAfterMs) {
            dialog = std::make_unique<QProgressDialog>(QStringLiteral("正在把短信放入发送队列..."), QString(), 0,
                                                       total, parent);
            dialog->setObjectName(QStringLiteral("QueueProgress"));
            dialog->setWindowTitle(QStringLiteral("短信发送"));
            dialog->setCancelButton(nullptr);
            dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no close box
            dialog->setWindowModality(Qt::ApplicationModal);
            // The delay has already been measured by clock, so Qt's own waiting time is switched
            // off.
            dialog->setMinimumDuration(0);
        }
        if (dialog)
            dialog->setValue(done);
    });
}

} // namespace lumora
