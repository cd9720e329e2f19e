/*
 * A dialog whose child widgets are built in the constructor and whose single slot closes it.
 */
#pragma once
// TfrmAboutus: the About box.
#include "ui/frmbase.h"

class QLabel;
class QPushButton;

namespace lumora {

class TfrmAboutus : public ui::TFrm_Base {
    Q_OBJECT
public:
    explicit TfrmAboutus(QWidget *parent = nullptr);

    QLabel *lblCompany;
    QPushButton *Button1;

public slots:
    void Button1Click();
};

} // namespace lumora
