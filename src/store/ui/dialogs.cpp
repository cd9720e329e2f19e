#include "dialogs.h"
#include "errortexts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include <stdexcept>

namespace lumora::ui {
namespace {

QMessageBox::StandardButton box(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox mb(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(mb.exec());
}

class PlatformDialogs : public Dialogs {
public:
    void information(QWidget *parent, const QString &text) override
    {
        box(parent, QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok);
    }
    void error(QWidget *parent, const QString &text, const QString &caption) override
    {
        box(parent, QMessageBox::Critical, caption, text, QMessageBox::Ok);
    }
    bool question(QWidget *parent, const QString &text, const QString &caption) override
    {
        return box(parent, QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    }
    void errorReport(QWidget *parent, const QString &text) override
    {
        box(parent, QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
    }
    QString openFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) override
    {
        return fileName(parent, filter, defaultSuffix, QFileDialog::AcceptOpen);
    }
    QString saveFileName(QWidget *parent, const QString &filter, const QString &defaultSuffix) override
    {
        return fileName(parent, filter, defaultSuffix, QFileDialog::AcceptSave);
    }
    static QString fileName(QWidget *parent, const QString &filter, const QString &defaultSuffix,
                            QFileDialog::AcceptMode mode)
    {
        QFileDialog fd(parent, QString(), QString(), filter);
        fd.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        fd.setAcceptMode(mode);
        fd.setDefaultSuffix(defaultSuffix);
        return fd.exec() == QDialog::Accepted && !fd.selectedFiles().isEmpty()
            ? fd.selectedFiles().front()
            : QString();
    }
    int execModal(QDialog &dialog) override
    {
        return dialog.exec();
    }
    void notice(QWidget *parent, const QString &text) override
    {
        delete notice_;  // a QPointer: null once its parent took it along
        if (text.isEmpty())
            return;
        notice_ = new QMessageBox(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::NoButton, parent);
        notice_->setWindowModality(Qt::NonModal);
        notice_->show();
    }

private:
    QPointer<QMessageBox> notice_;
};

Dialogs *&installed()
{
    static Dialogs *d = nullptr;
    return d;
}

bool &terminated()
{
    static bool t = false;
    return t;
}

} // namespace

QString ApplicationTitle()
{
    return QStringLiteral("Lumora-群发短信软件");
}

Dialogs &dialogs()
{
    static PlatformDialogs platform;
    return installed() ? *installed() : platform;
}

void setDialogs(Dialogs *d)
{
    installed() = d;
}

void ShowInformation(const QString &text, QWidget *parent)
{
    dialogs().information(parent, text);
}

void ShowError(const QString &text, const QString &caption, QWidget *parent)
{
    dialogs().error(parent, text, caption);
}

bool AskQuestion(const QString &text, const QString &caption, QWidget *parent)
{
    return dialogs().question(parent, text, caption);
}

QString OpenFileName(const QString &filter, const QString &defaultSuffix, QWidget *parent)
{
    return dialogs().openFileName(parent, filter, defaultSuffix);
}

QString SaveFileName(const QString &filter, const QString &defaultSuffix, QWidget *parent)
{
    return dialogs().saveFileName(parent, filter, defaultSuffix);
}

int ExecModal(QDialog &dialog)
{
    return dialogs().execModal(dialog);
}

QString ErrorReportText(const QString &message)
{
    // Compares character codes: "disk full" ends in "l", which is above ".", and becomes "disk
    // full.", while "Failed!" stays as it is because "!" sorts below. The empty check comes first
    // since back() needs a character.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ReportCurrentException(QWidget *parent)
{
    QString message;
    try {
        throw;
    } catch (const std::exception &e) {
        message = OperatorErrorText(e);
    } catch (...) {
        message = ErrorReportText(QStringLiteral("未知错误"));
    }
    dialogs().errorReport(parent, message);
}

bool Guard(const std::function<void()> &handler, QWidget *parent)
{
    try {
        handler();
        return true;
    } catch (...) {
        ReportCurrentException(parent);
        return false;
    }
}

void TerminateApplication()
{
    // The flag is needed besides quit(), which has no effect while no event loop runs; startup
    // code can still see the request through ApplicationTerminated().
    terminated() = true;
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

bool ApplicationTerminated()
{
    return terminated();
}

void ResetTerminated()
{
    terminated() = false;
}

} // namespace lumora::ui
