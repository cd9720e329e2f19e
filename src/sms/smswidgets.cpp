#include "smswidgets.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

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

void ColourText(QLabel *label, unsigned rgb)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(rgb));
    label->setPalette(pal);
}

QLineEdit *LabelledEdit(QWidget *parent, const char *name, QLabel *label, const QString &text)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    label->setBuddy(e);
    return e;
}

void CentreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen)
        window->move(screen->availableGeometry().center() - window->rect().center());
}

} // namespace lumora::sms
