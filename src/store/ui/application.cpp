#include "application.h"

#include "databasewait.h"
#include "dialogs.h"
#include "errortexts.h"

#include "dberror.h"

#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

namespace lumora::ui {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle());
    InstallFontSubstitutes();
    InstallQtChinese();
    // A database held by another program is waited for with the windows alive.
    DatabaseWait::install();
    // Failures inside the data-aware widgets come to the same general error report.
    db::setErrorHandler([](const db::Error &e) { dialogs().errorReport(nullptr, OperatorErrorText(e)); });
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

void InstallQtChinese()
{
    // Qt's standard dialogs and buttons speak as the rest of the program, whatever the
    // system's language.
    static QTranslator qtbase;
    if (qtbase.isEmpty()
        && !qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(&qtbase);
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
