#pragma once
// The wait cursor while a step keeps the operator waiting, restored on every way out (or
// earlier, before a message box); nothing where no GUI application runs.
#include <QCursor>
#include <QGuiApplication>

namespace lumora::ui {

class WaitCursor {
public:
    WaitCursor() : on_(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (on_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor() { restore(); }
    void restore()
    {
        if (on_)
            QGuiApplication::restoreOverrideCursor();
        on_ = false;
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool on_;
};

} // namespace lumora::ui
