#include "databasewait.h"

#include "dialogs.h"
#include "errortexts.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

namespace lumora::ui {

namespace {

constexpr qint64 kNoticeAfterMs = 1000;
constexpr int kStepMs = 50;

std::chrono::milliseconds &limit()
{
    static std::chrono::milliseconds l = std::chrono::seconds(20);  // as the engine waits
    return l;
}

}  // namespace

QString DatabaseInUseNotice()
{
    return DatabaseErrorText(db::ErrorKind::Locked) + QStringLiteral("\n正在等待，请稍候……");
}

void DatabaseWait::begin()
{
    ++depth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

bool DatabaseWait::wait(qint64 elapsedMs)
{
    if (elapsedMs >= limit().count())
        return false;
    if (elapsedMs >= kNoticeAfterMs && noticeOf_ == 0) {
        noticeOf_ = depth_;
        dialogs().notice(nullptr, DatabaseInUseNotice());
    }
    QEventLoop loop;
    QTimer::singleShot(kStepMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}

void DatabaseWait::done()
{
    if (noticeOf_ == depth_) {
        noticeOf_ = 0;
        dialogs().notice(nullptr, QString());
    }
    QApplication::restoreOverrideCursor();
    --depth_;
}

void DatabaseWait::install()
{
    static DatabaseWait waiter;
    db::setLockWaiter(&waiter);
}

void DatabaseWait::setLimit(std::chrono::milliseconds l)
{
    limit() = l;
}

}  // namespace lumora::ui
