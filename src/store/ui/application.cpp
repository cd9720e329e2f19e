/*
 * Routes failures from event handlers and data-aware widgets into one error report, and sets the
 * program's title and font replacements. Event delivery is wrapped in notify(), so a handler's
 * exception ends there and the event loop keeps running.
 */
#include "application.h"

#include "dialogs.h"

#include "dberror.h"

#include <QFont>
#include <QWidget>

namespace lumora::ui {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle());
    InstallFontSubstitutes();
    // Failures inside the data-aware widgets come to the same general error report.
    db::setErrorHandler([](const QString &message) { dialogs().errorReport(nullptr, ErrorReportText(message)); });
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Only a widget can own a box; for any other receiver the report opens without a parent.
        ReportCurrentException(receiver && receiver->isWidgetType() ? static_cast<QWidget *>(receiver) : nullptr);
        return false;
    }
}

void InstallFontSubstitutes()
{
    const QStringList song{QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                           QStringLiteral("WenQuanYi Zen Hei")};
    // Qt looks substitutes up by the requested family name, so the Chinese and the English name
    // each need an entry.
    QFont::insertSubstitutions(QStringLiteral("宋体"), song);
    QFont::insertSubstitutions(QStringLiteral("SimSun"), song);
    const QStringList hei{QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UMing CN")};
    QFont::insertSubstitutions(QStringLiteral("黑体"), hei);
    QFont::insertSubstitutions(QStringLiteral("SimHei"), hei);
}

QFont SongFont()
{
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(13);
    return f;
}

} // namespace lumora::ui
