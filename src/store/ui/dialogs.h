#pragma once
// The one way windows talk to the operator through boxes and modal windows. Tests install
// a scripted implementation (RecordingDialogs) to answer for the operator and read what
// was shown.
#include <QString>

#include <exception>
#include <functional>

class QDialog;
class QWidget;

namespace lumora::ui {

// The application title: caption of the taskbar entry, the information boxes and the
// general error report.
QString ApplicationTitle();

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The text, the application title as caption, one OK button, no icon.
    virtual void information(QWidget *parent, const QString &text) = 0;
    // Stop icon, the given caption, one OK button.
    virtual void error(QWidget *parent, const QString &text, const QString &caption) = 0;
    // Yes and No, the given caption, no icon; true on Yes.
    virtual bool question(QWidget *parent, const QString &text, const QString &caption) = 0;
    // The general error report: `text` as it is shown, the application title as caption,
    // stop icon, OK button.
    virtual void errorReport(QWidget *parent, const QString &text) = 0;
    // A file to open, or "" when the operator cancelled.
    virtual QString openFileName(QWidget *parent, const QString &filter,
                                 const QString &defaultSuffix) = 0;
    // A file to write (the dialog asks before an existing file is replaced), or "" when the
    // operator cancelled.
    virtual QString saveFileName(QWidget *parent, const QString &filter,
                                 const QString &defaultSuffix) = 0;
    // Shows `dialog` modally; returns its result code.
    virtual int execModal(QDialog &dialog) = 0;
    // A notice that stays up, not modal and without buttons, while the program is busy
    // (the database in use by another program); an empty text takes it down.
    virtual void notice(QWidget *parent, const QString &text) = 0;
};

// The installed implementation (the real message boxes unless a test installed its own).
Dialogs &dialogs();
// Installs `d` (not owned); nullptr puts the real message boxes back.
void setDialogs(Dialogs *d);

// Shortcuts for the boxes of every window.
void ShowInformation(const QString &text, QWidget *parent = nullptr);
void ShowError(const QString &text, const QString &caption, QWidget *parent = nullptr);
bool AskQuestion(const QString &text, const QString &caption, QWidget *parent = nullptr);
QString OpenFileName(const QString &filter, const QString &defaultSuffix, QWidget *parent = nullptr);
QString SaveFileName(const QString &filter, const QString &defaultSuffix, QWidget *parent = nullptr);
int ExecModal(QDialog &dialog);

// The text of the general error report: the failure's own text, with a full stop added
// when its last character sorts above ".".
QString ErrorReportText(const QString &message);
// Shows the general error report for the failure being handled (call inside a catch).
void ReportCurrentException(QWidget *parent = nullptr);

// Runs a handler; a failure it does not catch goes to the general error report and the
// program goes on. Returns false when the handler failed.
bool Guard(const std::function<void()> &handler, QWidget *parent = nullptr);

// Application.Terminate: the program ends as soon as control is back in the main loop
// (or before that loop starts).
void TerminateApplication();
bool ApplicationTerminated();
void ResetTerminated();  // for tests that start the program more than once

} // namespace lumora::ui
