#pragma once
// Small builders the SMS windows share.
#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace lumora::sms {

// A read-only edit with the tool-tip background, for figures the window shows.
QLineEdit *ReadOnlyEdit(QWidget *parent, const char *name);
// A label in `rgb` text colour.
void ColourText(QLabel *label, unsigned rgb);
// A named one-line edit with `label` as its buddy.
QLineEdit *LabelledEdit(QWidget *parent, const char *name, QLabel *label, const QString &text = QString());

// Moves `window` to the middle of the screen it is on.
void CentreOnScreen(QWidget *window);
// Moves `window` to the middle of its owner window, or of the main window when it has no
// owner (where the common base window puts its windows); of the screen when neither shows.
void CentreOverOwner(QWidget *window);

} // namespace lumora::sms
