#include "recordingdialogs.h"

#include <QCoreApplication>

namespace lumora::ui {

RecordingDialogs::RecordingDialogs()
{
    setDialogs(this);
}

RecordingDialogs::~RecordingDialogs()
{
    setDialogs(nullptr);
}

QStringList RecordingDialogs::texts() const
{
    QStringList out;
    for (const Shown &s : shown)
        out << s.text;
    return out;
}

QStringList RecordingDialogs::texts(Kind kind) const
{
    QStringList out;
    for (const Shown &s : shown)
        if (s.kind == kind)
            out << s.text;
    return out;
}

void RecordingDialogs::clear()
{
    // Only the log is emptied; queued answers, file names and scripts stay.
    shown.clear();
    modalClasses.clear();
}

namespace {

void record(RecordingDialogs &d, RecordingDialogs::Kind kind, const QString &text, const QString &caption)
{
    d.shown.push_back({kind, text, caption});
    if (d.onShown)
        d.onShown(d.shown.back());
}

} // namespace

void RecordingDialogs::information(QWidget *, const QString &text)
{
    record(*this, Kind::Information, text, ApplicationTitle());
}

void RecordingDialogs::error(QWidget *, const QString &text, const QString &caption)
{
    record(*this, Kind::Error, text, caption);
}

bool RecordingDialogs::question(QWidget *, const QString &text, const QString &caption)
{
    record(*this, Kind::Question, text, caption);
    if (answers.empty())
        return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
}

void RecordingDialogs::errorReport(QWidget *, const QString &text)
{
    record(*this, Kind::ErrorReport, text, ApplicationTitle());
}

QString RecordingDialogs::openFileName(QWidget *, const QString &filter, const QString &)
{
    return answerFile(Kind::OpenFile, filter);
}

QString RecordingDialogs::saveFileName(QWidget *, const QString &filter, const QString &)
{
    return answerFile(Kind::SaveFile, filter);
}

QString RecordingDialogs::answerFile(Kind kind, const QString &filter)
{
    record(*this, kind, filter, QString());
    if (fileNames.empty())
        return QString();
    const QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

void RecordingDialogs::notice(QWidget *, const QString &text)
{
    noticeUp = !text.isEmpty();
    if (!noticeUp)
        return;
    shown.push_back({Kind::Notice, text, ApplicationTitle()});
    if (onNotice)
        onNotice(text);
}

int RecordingDialogs::execModal(QDialog &dialog)
{
    modalClasses << QString::fromLatin1(dialog.metaObject()->className());
    // Clears a result left from an earlier run, so a reused dialog does not return an old code.
    dialog.setResult(0);
    dialog.show();  // runs the window's show handler, as the real modal loop does
    QCoreApplication::processEvents();
    if (!scripts.empty()) {
        // Taken off the queue before it runs, so a script that opens another modal window leaves
        // the next entry for that one.
        const Script script = scripts.front();
        scripts.pop_front();
        script(dialog);
    }
    // The operator walks away: a window still open is closed as by its close button.
    if (dialog.isVisible())
        dialog.close();
    return dialog.result();
}

} // namespace lumora::ui
