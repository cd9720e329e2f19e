/*
 * Draws a push button whose background fades between three gradients. Hover and press events hand
 * the result of look() to fadeTo, which restarts a single animation. Its ticks move fade_ from 0
 * to 1 and ask for a repaint, and paintEvent mixes the starting and the target gradient by that
 * amount.
 */
#include "rbbutton.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVariantAnimation>

namespace lumora {
namespace {

// Mixes channel by channel: a blue going from 255 to 121 stands at 188 for t = 0.5. Alpha is not
// carried over, so the result is opaque.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

constexpr int kFadeMs = 200;  // a medium fade

} // namespace

RbButton::RbButton(const QString &caption, QWidget *parent)
    : QAbstractButton(parent), animation_(new QVariantAnimation(this))
{
    setText(caption);
    setFixedSize(106, 30);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    fadeFrom_ = gradientOf(Look::Rest);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(kFadeMs);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        fade_ = v.toReal();
        update();
    });
    // Qt changes isDown() before it emits these signals, so look() already gives the new state.
    connect(this, &QAbstractButton::pressed, this, [this] { fadeTo(look()); });
    connect(this, &QAbstractButton::released, this, [this] { fadeTo(look()); });
}

RbButton::Gradient RbButton::gradientOf(Look look)
{
    switch (look) {
    case Look::Hot:
        return {Qt::white, QColor(118, 148, 190)};
    case Look::Down:
        return {QColor(214, 207, 198), QColor(247, 243, 235)};
    case Look::Rest:
        break;
    }
    return {Qt::white, QColor(251, 222, 121)};
}

RbButton::Look RbButton::look() const
{
    if (isDown())
        return Look::Down;
    return hot_ ? Look::Hot : Look::Rest;
}

QSize RbButton::sizeHint() const
{
    return QSize(106, 30);
}

void RbButton::fadeTo(Look target)
{
    // The colours now on screen follow from the old shown_ and fade_, so they are worked out
    // before both are overwritten. If a fade from rest to hot is broken off at 0.25, the bottom
    // red is 251 + (118 - 251) * 0.25, about 218, and the next fade starts there without a jump.
    const Gradient target0 = gradientOf(shown_);
    const Gradient now{mix(fadeFrom_.from, target0.from, fade_), mix(fadeFrom_.to, target0.to, fade_)};
    fadeFrom_ = now;
    shown_ = target;
    fade_ = 0.0;
    animation_->stop();
    animation_->start();
    update();
}

void RbButton::enterEvent(QEnterEvent *event)
{
    hot_ = true;
    fadeTo(look());
    QAbstractButton::enterEvent(event);
}

void RbButton::leaveEvent(QEvent *event)
{
    hot_ = false;
    fadeTo(look());
    QAbstractButton::leaveEvent(event);
}

void RbButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const Gradient target = gradientOf(shown_);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, mix(fadeFrom_.from, target.from, fade_));
    g.setColorAt(1, mix(fadeFrom_.to, target.to, fade_));
    // A one-pixel outline reaches one pixel past its rectangle at the right and bottom; the
    // smaller rectangle keeps it inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, g);
    p.setPen(QColor(128, 128, 128));
    p.drawRect(r);

    const QRect textRect = rect().translated(isDown() ? 1 : 0, isDown() ? 1 : 0);
    p.setFont(font());
    p.setPen(Qt::white);  // the caption's shadow
    p.drawText(textRect.translated(1, 1), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(textRect, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect fr;
        fr.initFrom(this);
        fr.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
    }
}

} // namespace lumora
