/*
 * Builds the About box, a fixed-size dialog with a heading and selectable contact lines between
 * two sunken rules and an OK button below. The constructor does all the building; the one handler,
 * connected at its end, closes the window.
 */
#include "aboutme.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {
namespace {

QFrame *rule(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

TfrmAboutus::TfrmAboutus(QWidget *parent) : TFrm_Base(parent)
{
    setObjectName(QStringLiteral("frmAboutus"));
    setWindowTitle(QStringLiteral("关于我们"));
    // CustomizeWindowHint turns off the default decorations, so the title bar has just the parts
    // named here and no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(356, 265);

    lblCompany = new QLabel(QStringLiteral("鹿鸣软件工作室"), this);
    lblCompany->setObjectName(QStringLiteral("lblCompany"));
    QFont heiti(QStringLiteral("黑体"));
    // A pixel size, unlike a point size, does not grow with the screen's DPI setting, which suits
    // a window of fixed pixel size.
    heiti.setPixelSize(19);
    heiti.setBold(true);
    lblCompany->setFont(heiti);
    QPalette pal = lblCompany->palette();
    pal.setColor(QPalette::WindowText, Qt::gray);
    lblCompany->setPalette(pal);
    lblCompany->setAlignment(Qt::AlignCenter);

    auto *contact = new QLabel(QStringLiteral("电话：010-5550 1234\n传真：010-5550 1235\n"
                                              "网址：www.lumora.example\n      sms.lumora.example"),
                               this);
    contact->setObjectName(QStringLiteral("lblContact"));
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contact->setAlignment(Qt::AlignCenter);

    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("OK"));
    Button1->setFixedSize(75, 25);

    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(24, 18, 24, 14);
    box->addWidget(rule(this));
    box->addWidget(lblCompany);
    // The stretch of 1 gives the contact lines whatever height the other rows leave.
    box->addWidget(contact, 1);
    box->addWidget(rule(this));
    box->addLayout(ui::CentredRow({Button1}));

    ui::ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmAboutus::Button1Click);
}

void TfrmAboutus::Button1Click()
{
    close();
}

} // namespace lumora
