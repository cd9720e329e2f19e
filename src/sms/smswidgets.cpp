/*
 * Builds the read-only figure field and positions windows for the SMS dialogs; centring over an
 * owner falls back to centring on the screen.
 */
#include "smswidgets.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include "ui/frmbase.h"

namespace lumora::sms {

QLineEdit *ReadOnlyEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, QColor(255, 255, 225));  // the light yellow of tool tips
    e->setPalette(pal);
    return e;
}

void CentreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // With no screen at all the window stays where it is.
    if (screen)
        window->move(screen->availableGeometry().center() - window->rect().center());
}

void CentreOverOwner(QWidget *window)
{
    QWidget *owner = window->parentWidget() ? window->parentWidget()->window() : ui::TFrm_Base::mainWindow();
    // Centres the client area on the owner's frame: for a centre of (500, 400), a 420x300 window
    // moves to (291, 251).
    if (owner && owner != window && owner->isVisible())
        window->move(owner->frameGeometry().center() - window->rect().center());
    else
        CentreOnScreen(window);
}

} // namespace lumora::sms
