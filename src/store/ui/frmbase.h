#pragma once
// TFrm_Base: the common base window. It only sets defaults every window shares: caption,
// size, font, colours and placement.
#include <QDialog>

#include <initializer_list>

#include "dialogs.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumora::ui {

class TFrm_Base : public QDialog {
    Q_OBJECT
public:
    enum class Placement { OverOwner, ScreenCenter };

    explicit TFrm_Base(QWidget *parent = nullptr);

    void setPlacement(Placement p) { placement_ = p; }
    Placement placement() const { return placement_; }

    // The window a window without owner is centred over (the main window).
    static void setMainWindow(QWidget *w);
    static QWidget *mainWindow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void place();

    Placement placement_ = Placement::OverOwner;
    bool placed_ = false;
};

// Shows every character of a password edit as "*".
void ShowPasswordAsStars(QLineEdit *edit);

// Controls named as the windows' descriptions name them.
QLabel *NamedLabel(QWidget *parent, const char *name, const QString &text);
QLineEdit *PasswordEdit(QWidget *parent, const char *name);
// A named one-line edit with `label` as its buddy.
QLineEdit *LabelledEdit(QWidget *parent, const char *name, QLabel *label, const QString &text = QString());
// A label in `rgb` text colour.
void ColourText(QLabel *label, unsigned rgb);
// A push button that Enter in another field does not press.
QPushButton *PlainButton(QWidget *parent, const char *name, const QString &caption);
// Buttons side by side, centred.
QHBoxLayout *CentredRow(std::initializer_list<QWidget *> widgets);

// Connects a signal to a handler slot; a failure the handler lets through goes to the
// general error report and the program goes on.
template <class Sender, class Signal, class Receiver>
void ConnectHandler(Sender *sender, Signal signal, Receiver *receiver, void (Receiver::*handler)())
{
    QObject::connect(sender, signal, receiver, [receiver, handler] {
        Guard([receiver, handler] { (receiver->*handler)(); }, receiver);
    });
}

} // namespace lumora::ui
