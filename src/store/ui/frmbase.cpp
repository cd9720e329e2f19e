#include "frmbase.h"

#include "application.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>

namespace lumora::ui {
namespace {

QPointer<QWidget> &mainWindowRef()
{
    // A QPointer turns null when the window is destroyed, so place() does not meet a dangling main
    // window.
    static QPointer<QWidget> w;
    return w;
}

class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

} // namespace

TFrm_Base::TFrm_Base(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Frm_Base"));
    resize(522, 382);
    setFont(SongFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));  // button face
    setPalette(pal);
    // Closing only hides the window, so its creator can still read its result and fields
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void TFrm_Base::setMainWindow(QWidget *w)
{
    mainWindowRef() = w;
}

QWidget *TFrm_Base::mainWindow()
{
    return mainWindowRef();
}

void TFrm_Base::showEvent(QShowEvent *event)
{
    // Only the first show places the window; a later one keeps the spot the operator moved it to.
    if (!placed_) {
        placed_ = true;
        place();
    }
    QDialog::showEvent(event);
}

void TFrm_Base::place()
{
    // The owner's top-level window comes first, then the main window; if the choice is missing,
    // hidden or this window itself, the primary screen is used.
    QWidget *over = placement_ == Placement::OverOwner
        ? (parentWidget() ? parentWidget()->window() : mainWindow())
        : nullptr;
    QRect area;
    if (over && over != this && over->isVisible())
        area = over->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // Subtracting the window's own centre gives its top left corner: in a 1920 by 1040 area at 0,0
    // a 522 by 382 window goes to 959-260 and 519-190, that is 699,329.
    if (area.isValid())
        move(area.center() - rect().center());
}

void ShowPasswordAsStars(QLineEdit *edit)
{
    // One style for every password edit; it lives as long as the program.
    static StarPasswordStyle *style = new StarPasswordStyle;
    edit->setEchoMode(QLineEdit::Password);
    // setStyle() takes no ownership, so many edits can share the one object.
    edit->setStyle(style);
}

QLabel *NamedLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLineEdit *PasswordEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    ShowPasswordAsStars(e);
    return e;
}

QLineEdit *LabelledEdit(QWidget *parent, const char *name, QLabel *label, const QString &text)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    label->setBuddy(e);
    return e;
}

void ColourText(QLabel *label, unsigned rgb)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgb(rgb));
    label->setPalette(pal);
}

QPushButton *PlainButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout *CentredRow(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    bool first = true;
    for (QWidget *w : widgets) {
        if (!first)
            row->addSpacing(16);
        row->addWidget(w);
        first = false;
    }
    row->addStretch();
    return row;
}

} // namespace lumora::ui
