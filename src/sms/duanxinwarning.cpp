#include "duanxinwarning.h"

#include "messagelength.h"
#include "smswidgets.h"
#include "ui/application.h"
#include "ui/frmbase.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>

namespace lumora {

using ui::ConnectHandler;

namespace {

QToolButton *speedButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumSize(110, 34);
    return b;
}

QLabel *smallLabel(QWidget *parent, const char *name, const QString &text)
{
    // An explicit font takes precedence over the one inherited from the dialog, so the hints need
    // not follow its 18-pixel text.
    QLabel *l = ui::NamedLabel(parent, name, text);
    l->setFont(ui::SongFont());
    return l;
}

} // namespace

TfrmduanxinWarning::TfrmduanxinWarning(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmduanxinWarning"));
    setWindowTitle(QStringLiteral("短信发送"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    QFont big = ui::SongFont();
    big.setPixelSize(18);
    setFont(big);

    Label1 = ui::NamedLabel(this, "Label1", QStringLiteral("本次总共发送的手机号码数量是："));
    Label2 = ui::NamedLabel(this, "Label2", QStringLiteral("每条短信的字数是："));
    Label3 = ui::NamedLabel(this, "Label3", QStringLiteral("要扣除的短信条数："));
    Edit1 = sms::ReadOnlyEdit(this, "Edit1");
    Edit2 = sms::ReadOnlyEdit(this, "Edit2");
    Edit3 = sms::ReadOnlyEdit(this, "Edit3");
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
    Label3->setBuddy(Edit3);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Label4 = smallLabel(this, "Label4", QStringLiteral("提示：移动手机每条只能发送66个汉字，如果超过分拆2条以上发送."));
    Label5 = smallLabel(this, "Label5", QStringLiteral("提示：小灵通等手机每条只能发送52个汉字，如果超过分拆2条以上发送."));
    Label6 = ui::NamedLabel(this, "Label6", QStringLiteral("警告超字数,产生双倍费用!!!"));
    sms::ColourText(Label6, 0xFF0000);
    Label6->setVisible(false);
    lblSkipped = ui::NamedLabel(this, "lblSkipped", QString());
    lblSkipped->setVisible(false);
    lblBalance = ui::NamedLabel(this, "lblBalance", QString());
    sms::ColourText(lblBalance, 0xFF0000);
    lblBalance->setVisible(false);
    SpeedButton1 = speedButton(this, "SpeedButton1", QStringLiteral("确定发送"));
    SpeedButton2 = speedButton(this, "SpeedButton2", QStringLiteral("取消发送"));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(24, 20, 24, 16);
    grid->setVerticalSpacing(10);
    const std::pair<QLabel *, QLineEdit *> rows[] = {{Label1, Edit1}, {Label2, Edit2}, {Label3, Edit3}};
    int r = 0;
    for (const auto &[label, edit] : rows) {
        grid->addWidget(label, r, 0, Qt::AlignRight);
        grid->addWidget(edit, r++, 1);
    }
    grid->addWidget(Bevel1, r++, 0, 1, 2);
    grid->addWidget(Label4, r++, 0, 1, 2);
    grid->addWidget(Label5, r++, 0, 1, 2);
    grid->addWidget(Label6, r++, 0, 1, 2, Qt::AlignCenter);
    grid->addWidget(lblSkipped, r++, 0, 1, 2, Qt::AlignCenter);
    grid->addWidget(lblBalance, r++, 0, 1, 2, Qt::AlignCenter);
    grid->addLayout(ui::CentredRow({SpeedButton1, SpeedButton2}), r, 0, 1, 2);
    fitToContents();

    ConnectHandler(SpeedButton1, &QAbstractButton::clicked, this, &TfrmduanxinWarning::SpeedButton1Click);
    ConnectHandler(SpeedButton2, &QAbstractButton::clicked, this, &TfrmduanxinWarning::SpeedButton2Click);
}

// The fields are filled here and not in the constructor, because the caller assigns the counts
// after construction.
void TfrmduanxinWarning::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())  // restored after being minimised: not shown anew
        return;
    sms::CentreOnScreen(this);
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmduanxinWarning::FormShow()
{
    Edit1->setText(QString::number(numberCount));
    Edit2->setText(QString::number(messageLength));
    const int charge = EstimatedCharge(messageLength, numberCount);
    Edit3->setText(QString::number(charge));
    if (messageLength > 66)
        Label6->setVisible(true);
    // Beyond the counts: what the operator should know before confirming.
    if (skippedCount > 0) {
        lblSkipped->setText(QStringLiteral("已跳过 %1 个退订号码,不会发给他们.").arg(skippedCount));
        lblSkipped->setVisible(true);
    }
    if (knownBalance >= 0 && knownBalance < charge) {
        lblBalance->setText(QStringLiteral("帐号余额只有 %1 条,少于本次要扣除的 %2 条!").arg(knownBalance).arg(charge));
        lblBalance->setVisible(true);
    }
    fitToContents();
}

void TfrmduanxinWarning::SpeedButton1Click()
{
    // Set before close(), so the answer is in place when a waiting exec() returns. Closing a
    // visible QDialog this way ends it as rejected, so callers must look at sendResult, not the
    // dialog's result code.
    sendResult = QStringLiteral("OK");
    close();
}

// As wide as the prompts need, at least 520: the dialog's size is its contents'.
void TfrmduanxinWarning::fitToContents()
{
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

void TfrmduanxinWarning::SpeedButton2Click()
{
    // Same outcome as closing from the title bar: sendResult is not touched.
    close();
}

} // namespace lumora
