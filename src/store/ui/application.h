#pragma once
// The application object: title, fonts, and the general error report for every failure
// that an event handler lets through.
#include <QApplication>

namespace lumora::ui {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Loads Qt's own Chinese translations (Debian's qt6-translations-l10n), so that the file
// dialog and the standard buttons are Chinese; nothing happens where they are missing.
void InstallQtChinese();
// "宋体"/"SimSun" map to a Song face, "黑体"/"SimHei" to a Hei face, where the system has none.
void InstallFontSubstitutes();
// The base window's font: "宋体", 13 pixels high.
QFont SongFont();

} // namespace lumora::ui
