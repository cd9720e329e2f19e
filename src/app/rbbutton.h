#pragma once
// Gradient push button of the main window's top bar: white to gold at rest, white to blue
// under the mouse, grey while pressed, with a short fade between the states.
#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace lumora {

class RbButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Gradient {
        QColor from, to;  // top, bottom
    };
    enum class Look { Rest, Hot, Down };

    explicit RbButton(const QString &caption, QWidget *parent = nullptr);

    static Gradient gradientOf(Look look);
    Look look() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void fadeTo(Look look);

    bool hot_ = false;
    Look shown_ = Look::Rest;   // the look being faded to
    Gradient fadeFrom_;         // the gradient the fade started from
    qreal fade_ = 1.0;          // 0 = fadeFrom_, 1 = shown_
    QVariantAnimation *animation_;
};

} // namespace lumora
