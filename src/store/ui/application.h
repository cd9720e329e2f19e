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

// "宋体" and "SimSun" map to a Song face where the system has neither.
void InstallFontSubstitutes();
// The base window's font: "宋体", 13 pixels high.
QFont SongFont();

} // namespace lumora::ui
