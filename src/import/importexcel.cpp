/*
 * Lets the operator name the worksheet columns of three member fields and remembers them between
 * uses. The constructor fills the combo boxes with defaults, showing the dialog lays stored values
 * over them, and done() writes their texts back before the dialog ends. The outcome is read from
 * importResult and not from the dialog's result code, since both buttons leave through close().
 */
#include "importexcel.h"

#include "publicunit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {
namespace {

const QString kIni = QStringLiteral("Option.ini");
const QString kSection = QStringLiteral("ImPort");

// The list offers 1 to 20, but a higher number such as 27 can be typed or restored too: in an
// editable combo box setCurrentText fills the edit field even when the list has no such entry.
QComboBox *columnCombo(QWidget *parent, const char *name, const QString &initial)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);  // a column number may also be typed
    // Pressing Enter on a typed number must not append it to the list.
    c->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 1; i <= 20; ++i)
        c->addItem(QString::number(i));
    c->setCurrentText(initial);
    c->setFixedWidth(60);
    return c;
}

} // namespace

using ui::ConnectHandler;
using ui::NamedLabel;

TfrmImportExcel::TfrmImportExcel(QWidget *parent) : TFrm_Base(parent)
{
    setObjectName(QStringLiteral("frmImportExcel"));
    setWindowTitle(QStringLiteral("EXCEL导入会员信息"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(489, 271);

    GroupBox1 = new QGroupBox(QStringLiteral("请选择EXCEL表中对应的列"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label1 = NamedLabel(GroupBox1, "Label1", QStringLiteral("会 员 号"));
    ComboBox1 = columnCombo(GroupBox1, "ComboBox1", QStringLiteral("1"));
    Label4 = NamedLabel(GroupBox1, "Label4", QStringLiteral("列 (请选择会员号在EXCEL表对应的那一列)"));
    Label2 = NamedLabel(GroupBox1, "Label2", QStringLiteral("姓    名"));
    ComboBox2 = columnCombo(GroupBox1, "ComboBox2", QStringLiteral("4"));
    Label5 = NamedLabel(GroupBox1, "Label5", QStringLiteral("列 (请选择姓名在EXCEL表中对应的那一列)"));
    Label3 = NamedLabel(GroupBox1, "Label3", QStringLiteral("电话号码"));
    ComboBox3 = columnCombo(GroupBox1, "ComboBox3", QStringLiteral("8"));
    Label6 = NamedLabel(GroupBox1, "Label6", QStringLiteral("列 (请选择电话码号在EXCEL表中的对应列)"));
    Label1->setBuddy(ComboBox1);
    Label2->setBuddy(ComboBox2);
    Label3->setBuddy(ComboBox3);
    Label7 = NamedLabel(this, "Label7", QStringLiteral("Excel表请另存为 \"Excel97-2003\"格式."));
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("确定(&O)"));
    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("取消(&C)"));

    auto *grid = new QGridLayout(GroupBox1);
    grid->setContentsMargins(20, 16, 20, 16);
    grid->setVerticalSpacing(14);
    // Each inner list is one grid row and needs exactly three widgets, because the loop below
    // indexes columns 0 to 2.
    const QList<QList<QWidget *>> rows{{Label1, ComboBox1, Label4}, {Label2, ComboBox2, Label5}, {Label3, ComboBox3, Label6}};
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            grid->addWidget(rows[r][c], r, c);
    grid->setColumnStretch(2, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(GroupBox1);
    layout->addWidget(Label7);
    layout->addStretch(1);
    layout->addLayout(ui::CentredRow({Button1, Button2}));

    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmImportExcel::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmImportExcel::Button2Click);
}

void TfrmImportExcel::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmImportExcel::FormShow()
{
    // These key names must match the ones FormClose writes.
    const std::pair<const char *, QComboBox *> keys[] = {{"cNo", ComboBox1}, {"cName", ComboBox2}, {"cTel", ComboBox3}};
    for (const auto &[key, combo] : keys) {
        const QString stored = ReadIniString(kIni, kSection, QString::fromLatin1(key));
        // An absent or empty entry leaves the combo box as it is. With only cTel=9 stored, a new
        // dialog shows 1, 4 and 9.
        if (!stored.isEmpty())
            combo->setCurrentText(stored);
    }
}

void TfrmImportExcel::Button1Click()
{
    // Set before close(), which runs through done() and ends the dialog.
    importResult = QStringLiteral("OK");
    close();
}

void TfrmImportExcel::Button2Click()
{
    // importResult stays untouched, yet the columns are still saved, because this way out also
    // passes through done().
    close();
}

void TfrmImportExcel::FormClose()
{
    // An emptied combo box is stored as empty text, which FormShow treats as absent, so the next
    // new dialog shows the default again.
    WriteIniString(kIni, kSection, QStringLiteral("cNo"), ComboBox1->currentText());
    WriteIniString(kIni, kSection, QStringLiteral("cName"), ComboBox2->currentText());
    WriteIniString(kIni, kSection, QStringLiteral("cTel"), ComboBox3->currentText());
}

void TfrmImportExcel::done(int result)
{
    // Every way of closing (buttons, close box, Escape) passes here. A refused write is
    // reported; the dialog still closes, and an accepted import goes ahead.
    ui::Guard([this] { FormClose(); }, this);
    // Comes after the saving, because the base call is what ends the dialog.
    TFrm_Base::done(result);
}

} // namespace lumora
