#include "fasongjilu.h"

#include "sendhistory.h"

#include "connection.h"
#include "dbgrid.h"
#include "query.h"
#include "tablewriter.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace lumora {

using ui::ConnectHandler;

namespace {

const QString kAll = QStringLiteral("全部");

struct Column {
    const char *field;
    const char *title;
    int width;
};
// The history's columns, on the screen and in an export alike.
const Column kColumns[] = {{"SendTime", "发送时间", 140}, {"UserName", "用户", 70},      {"SendKind", "类型", 45},
                           {"Channel", "通道", 45},       {"TelCount", "号码数", 60},    {"Charged", "计费条数", 65},
                           {"Outcome", "结果", 65},       {"Detail", "说明", 120},       {"SmsText", "短信内容", 260}};

QStringList splitTels(const QString &joined)
{
    QStringList out;
    for (const QString &t : joined.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!t.trimmed().isEmpty())
            out << t.trimmed();
    }
    return out;
}

QLabel *labelFor(QWidget *parent, const char *name, const QString &text, QWidget *buddy)
{
    QLabel *l = ui::NamedLabel(parent, name, text);
    l->setBuddy(buddy);
    return l;
}

} // namespace

TfrmFasongJilu::TfrmFasongJilu(db::Connection *connection, std::function<void(const QStringList &)> resend,
                               QWidget *parent)
    : TFrm_Base(parent), connection_(connection), resend_(std::move(resend))
{
    setObjectName(QStringLiteral("frmFasongJilu"));
    setWindowTitle(QStringLiteral("发送记录"));
    resize(900, 600);

    aqyJilu = new db::Query(connection, QStringLiteral(
        "select * from SendLog where SendTime >= :from and SendTime < :to and (:outcome = '' or Outcome = :outcome) "
        "and (:tel = '' or instr(Tels, :tel) > 0) order by LogId desc"), this);
    aqyJilu->setObjectName(QStringLiteral("aqyJilu"));
    aqySmsRows = new db::Query(connection, QStringLiteral(
        "select SmsId, SmsTel, State, SmsDate from SmsTable where SmsId >= :first and SmsId <= :last order by SmsId"), this);
    aqySmsRows->setObjectName(QStringLiteral("aqySmsRows"));

    dtpFrom = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    dtpFrom->setObjectName(QStringLiteral("dtpFrom"));
    dtpTo = new QDateEdit(QDate::currentDate(), this);
    dtpTo->setObjectName(QStringLiteral("dtpTo"));
    for (QDateEdit *d : {dtpFrom, dtpTo}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    cboOutcome = new QComboBox(this);
    cboOutcome->setObjectName(QStringLiteral("cboOutcome"));
    cboOutcome->addItems({kAll, outcome::kSent, outcome::kRefused, outcome::kUnknown, outcome::kQueued, outcome::kNotConnected});
    edtTel = new QLineEdit(this);
    edtTel->setObjectName(QStringLiteral("edtTel"));
    Label1 = labelFor(this, "Label1", QStringLiteral("从"), dtpFrom);
    Label2 = labelFor(this, "Label2", QStringLiteral("到"), dtpTo);
    Label3 = labelFor(this, "Label3", QStringLiteral("结果"), cboOutcome);
    Label4 = labelFor(this, "Label4", QStringLiteral("号码"), edtTel);
    Button1 = ui::PlainButton(this, "Button1", QStringLiteral("查询"));

    DBGridEh1 = new db::DBGrid(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setQuery(aqyJilu);
    for (const Column &c : kColumns)
        DBGridEh1->addColumn(QString::fromLatin1(c.field), QString::fromUtf8(c.title), c.width);
    DBGridEh1->setMultiSelect(false);

    lblRows = ui::NamedLabel(this, "lblRows", QString());
    DBGridEh2 = new db::DBGrid(this);
    DBGridEh2->setObjectName(QStringLiteral("DBGridEh2"));
    DBGridEh2->setQuery(aqySmsRows);
    DBGridEh2->addColumn(QStringLiteral("SmsId"), QStringLiteral("编号"), 70);
    DBGridEh2->addColumn(QStringLiteral("SmsTel"), QStringLiteral("电话"), 200);
    DBGridEh2->addColumn(QStringLiteral("State"), QStringLiteral("状态"), 80);
    DBGridEh2->addColumn(QStringLiteral("SmsDate"), QStringLiteral("时间"), 140);
    DBGridEh2->setMultiSelect(false);

    Button2 = ui::PlainButton(this, "Button2", QStringLiteral("再次发送"));
    Button3 = ui::PlainButton(this, "Button3", QStringLiteral("导出"));
    Button4 = ui::PlainButton(this, "Button4", QStringLiteral("关闭"));
    tmrRefresh = new QTimer(this);
    tmrRefresh->setObjectName(QStringLiteral("tmrRefresh"));
    tmrRefresh->setInterval(2000);

    auto *grid = new QGridLayout(this);
    auto *filter = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{Label1, dtpFrom, Label2, dtpTo, Label3, cboOutcome, Label4, edtTel, Button1})
        filter->addWidget(w);
    filter->addStretch(1);
    grid->addLayout(filter, 0, 0);
    grid->addWidget(DBGridEh1, 1, 0);
    grid->addWidget(lblRows, 2, 0);
    grid->addWidget(DBGridEh2, 3, 0);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(3, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    buttons->addStretch(1);
    buttons->addWidget(Button4);
    grid->addLayout(buttons, 4, 0);

    ConnectHandler(Button1, &QPushButton::clicked, this, &TfrmFasongJilu::Button1Click);
    ConnectHandler(edtTel, &QLineEdit::returnPressed, this, &TfrmFasongJilu::Button1Click);
    ConnectHandler(Button2, &QPushButton::clicked, this, &TfrmFasongJilu::Button2Click);
    ConnectHandler(Button3, &QPushButton::clicked, this, &TfrmFasongJilu::Button3Click);
    ConnectHandler(Button4, &QPushButton::clicked, this, &TfrmFasongJilu::Button4Click);
    ConnectHandler(aqyJilu, &db::Query::currentRowChanged, this, &TfrmFasongJilu::DBGridEh1CellClick);
    ConnectHandler(tmrRefresh, &QTimer::timeout, this, &TfrmFasongJilu::tmrRefreshTimer);
}

void TfrmFasongJilu::showEvent(QShowEvent *event)
{
    TFrm_Base::showEvent(event);
    ui::Guard([this] { FormShow(); }, this);
}

void TfrmFasongJilu::FormShow()
{
    EnsureSendLogTable(*connection_);
    Button1Click();
    tmrRefresh->start();
}

void TfrmFasongJilu::Button1Click()
{
    aqyJilu->close();
    aqyJilu->setParam(QStringLiteral("from"), QDateTime(dtpFrom->date(), QTime(0, 0)));
    aqyJilu->setParam(QStringLiteral("to"), QDateTime(dtpTo->date().addDays(1), QTime(0, 0)));
    aqyJilu->setParam(QStringLiteral("outcome"), cboOutcome->currentText() == kAll ? QString() : cboOutcome->currentText());
    aqyJilu->setParam(QStringLiteral("tel"), edtTel->text().trimmed());
    aqyJilu->open();
    showRowsOfCurrentSend();
}

void TfrmFasongJilu::DBGridEh1CellClick()
{
    showRowsOfCurrentSend();
}

void TfrmFasongJilu::tmrRefreshTimer()
{
    if (aqySmsRows->isOpen())
        showRowsOfCurrentSend();
}

// The queue rows of the current send, with a count per state; none for a gateway send.
void TfrmFasongJilu::showRowsOfCurrentSend()
{
    const int keep = aqySmsRows->currentRow();
    aqySmsRows->close();
    lblRows->clear();
    if (aqyJilu->currentRow() < 0 || aqyJilu->field(QStringLiteral("FirstSmsId")).isNull())
        return;
    const qint64 first = aqyJilu->field(QStringLiteral("FirstSmsId")).asInteger();
    const qint64 last = aqyJilu->field(QStringLiteral("LastSmsId")).asInteger();
    aqySmsRows->setParam(QStringLiteral("first"), first);
    aqySmsRows->setParam(QStringLiteral("last"), last);
    aqySmsRows->open();
    if (keep >= 0 && keep < aqySmsRows->fetchedCount())
        aqySmsRows->setCurrentRow(keep);
    const db::ResultSet states = connection_->execute(
        QStringLiteral("select State, count(*) from SmsTable where SmsId >= :first and SmsId <= :last group by State order by State"),
        {{QStringLiteral("first"), first}, {QStringLiteral("last"), last}});
    QStringList parts;
    for (const QVariantList &row : states.rows)
        parts << QStringLiteral("%1 %2").arg(row.at(0).toString()).arg(row.at(1).toInt());
    lblRows->setText(QStringLiteral("队列中的短信: ") + parts.join(QStringLiteral(", ")));
}

QStringList TfrmFasongJilu::NumbersToSendAgain()
{
    if (aqyJilu->currentRow() < 0)
        return {};
    if (!aqyJilu->field(QStringLiteral("FirstSmsId")).isNull()) {
        QStringList marks;
        const QStringList failed = FailedQueueStates();
        for (int i = 0; i < failed.size(); ++i)
            marks << QStringLiteral(":s%1").arg(i);
        db::Params params{{QStringLiteral("first"), aqyJilu->field(QStringLiteral("FirstSmsId")).asVariant()},
                          {QStringLiteral("last"), aqyJilu->field(QStringLiteral("LastSmsId")).asVariant()}};
        for (int i = 0; i < failed.size(); ++i)
            params.insert(QStringLiteral("s%1").arg(i), failed[i]);
        const db::ResultSet rs = connection_->execute(
            QStringLiteral("select SmsTel from SmsTable where SmsId >= :first and SmsId <= :last and State in (%1) order by SmsId")
                .arg(marks.join(QLatin1Char(','))),
            params);
        QStringList tels;
        for (const QVariantList &row : rs.rows)
            tels << splitTels(row.at(0).toString());
        if (!tels.isEmpty())
            return tels;
    }
    return splitTels(aqyJilu->field(QStringLiteral("Tels")).asString());
}

void TfrmFasongJilu::Button2Click()
{
    if (aqyJilu->currentRow() < 0) {
        ui::ShowError(QStringLiteral("请先选中一条发送记录."), QStringLiteral("错误"), this);
        return;
    }
    const QStringList tels = NumbersToSendAgain();
    resend_(tels);
    ui::ShowInformation(QStringLiteral("已把 %1 个号码放回发送列表.").arg(tels.size()), this);
}

void TfrmFasongJilu::Button3Click()
{
    const QString path = ui::SaveFileName(workbook::TableWriter::fileFilter(), QStringLiteral("xlsx"), this);
    if (path.isEmpty())
        return;
    QStringList header;
    for (const Column &c : kColumns)
        header << QString::fromUtf8(c.title);
    workbook::TableWriter out(path, header, QStringLiteral("发送记录"));
    db::Query rows(connection_, aqyJilu->sql());
    for (const QString &name : {QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("outcome"), QStringLiteral("tel")})
        rows.setParam(name, aqyJilu->param(name));
    rows.open();
    int count = 0;
    for (rows.first(); !rows.eof(); rows.next(), ++count) {
        QStringList cells;
        for (const Column &c : kColumns)
            cells << db::QueryModel::displayText(rows.field(QString::fromLatin1(c.field)).asVariant());
        out.addRow(cells);
    }
    out.finish();
    ui::ShowInformation(QStringLiteral("已导出 %1 条发送记录到 %2 .").arg(count).arg(QFileInfo(path).fileName()), this);
}

void TfrmFasongJilu::Button4Click()
{
    close();
}

} // namespace lumora
