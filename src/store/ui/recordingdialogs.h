#pragma once
// Scripted stand-in for the operator, for tests: records every box shown and answers
// questions, file dialogs and modal windows from queues.
#include "dialogs.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

namespace lumora::ui {

class RecordingDialogs : public Dialogs {
public:
    enum class Kind { Information, Error, Question, ErrorReport, OpenFile, SaveFile, Notice };
    struct Shown {
        Kind kind;
        QString text;
        QString caption;
    };
    // What the operator does with a modal window: acts on it while it is shown (clicks,
    // typing, closing). The window's result code is returned to the caller.
    using Script = std::function<void(QDialog &)>;

    RecordingDialogs();   // installs itself
    ~RecordingDialogs() override;  // puts the real boxes back

    QList<Shown> shown;
    std::deque<bool> answers;        // question boxes; No when empty
    std::deque<QString> fileNames;   // open- and save-file dialogs; cancelled when empty
    std::deque<Script> scripts;      // modal windows; closed at once when empty
    QStringList modalClasses;        // class name of every modal window opened
    // Called when a notice goes up (the operator looking at it; a test acts then).
    std::function<void(const QString &)> onNotice;
    bool noticeUp = false;  // a notice is up now

    QStringList texts() const;       // texts of all boxes shown, in order
    QStringList texts(Kind kind) const;
    void clear();
    // Called as each box is shown (before a question is answered): what stands behind it
    // at that moment can be looked at.
    std::function<void(const Shown &)> onShown;

    void information(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text, const QString &caption) override;
    bool question(QWidget *parent, const QString &text, const QString &caption) override;
    void errorReport(QWidget *parent, const QString &text) override;
    QString openFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) override;
    QString saveFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) override;
    int execModal(QDialog &dialog) override;
    void notice(QWidget *parent, const QString &text) override;  // recorded when put up

private:
    QString answerFile(Kind kind, const QString &filter);
};

} // namespace lumora::ui
