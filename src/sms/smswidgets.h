#pragma once
// Small builders the SMS windows share.
#include "ui/frmbase.h"

#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

namespace lumora::sms {

// A read-only edit with the tool-tip background, for figures the window shows.
QLineEdit *ReadOnlyEdit(QWidget *parent, const char *name);
// The label colour and labelled edits every window uses.
using ui::ColourText;
using ui::LabelledEdit;

// Moves `window` to the middle of the screen it is on.
void CentreOnScreen(QWidget *window);
// Moves `window` to the middle of its owner window, or of the main window when it has no
// owner (where the common base window puts its windows); of the screen when neither shows.
void CentreOverOwner(QWidget *window);

} // namespace lumora::sms
