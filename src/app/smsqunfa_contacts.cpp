// Main window: categories, members and the send list.
#include "smsqunfa.h"

#include "addclients.h"
#include "addfenlei.h"
#include "dmunit.h"
#include "publicunit.h"
#include "recorddialog.h"
#include "sendlist.h"

#include "connection.h"
#include "dbgrid.h"
#include "query.h"

#include <QPlainTextEdit>

#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeView>

namespace lumora {

// The operations keep the meaning they always had; the set of telephones beside the rows
// makes TelInSendList one look-up, where a scan of the list made moving m members into n
// rows cost m × n comparisons.
bool TfrmSmsQunfa::TelInSendList(const QString &tel) const
{
    return sendList->contains(tel);
}

void TfrmSmsQunfa::AddToSendList(const QString &name, const QString &tel)
{
    ++qfCount;
    sendList->append(qfCount, name, tel);
}

void TfrmSmsQunfa::RenumberSendList()
{
    sendList->renumber();
}

void TfrmSmsQunfa::ShowSendCount()
{
    lblqfCount->setText(QStringLiteral("记录数量：") + QString::number(sendList->count()));
}

int TfrmSmsQunfa::SendListCount() const
{
    return sendList->count();
}

QString TfrmSmsQunfa::SendListTel(int row) const
{
    return sendList->tel(row);
}

// ---- categories and members ----------------------------------------------------------

namespace {

const QString kAskDelete = QStringLiteral("删除");

// The member list shows the members of category `qy` ("-1": every member).
void listMembers(db::Query *members, const QString &qy)
{
    members->close();
    members->setParam(QStringLiteral("qy"), qy);
    members->open();
}

// Runs `sql` (a delete of a whole table) after the question; then reopens `list` and reports.
void deleteAll(db::Query *list, const QString &sql, QWidget *parent)
{
    if (!ui::AskQuestion(QStringLiteral("你确定要全部删除吗？"), kAskDelete, parent))
        return;
    dm->MainConn->execute(sql);
    list->close();
    list->open();
    ui::ShowInformation(QStringLiteral("全部删除成功."), parent);
}

// With records to delete, the operator's Yes; with none, `emptyMessage` and false.
bool confirmDelete(db::Query *query, const QString &emptyMessage, QWidget *parent)
{
    if (query->isEmpty()) {
        ui::ShowInformation(emptyMessage, parent);
        return false;
    }
    return ui::AskQuestion(QStringLiteral("你确定要删除吗？"), kAskDelete, parent);
}

// The dialog edits `query`'s pending record in place; nothing is read back from it.
template <class Dialog>
void showRecordDialog(db::Query *query, const QString &title)
{
    Dialog dialog(query);
    dialog.setWindowTitle(title);
    ui::ExecModal(dialog);
}

// A new blank record first (nothing is tested); the dialog adds one after another.
template <class Dialog>
void addRecords(db::Query *query)
{
    query->append();
    showRecordDialog<Dialog>(query, NewModeTitle());
}

template <class Dialog>
void editRecord(db::Query *query, const QString &emptyMessage, QWidget *parent)
{
    if (query->isEmpty()) {
        ui::ShowInformation(emptyMessage, parent);
        return;
    }
    query->edit();
    showRecordDialog<Dialog>(query, EditModeTitle());
}

} // namespace

void TfrmSmsQunfa::DBGridEh13CellClick()
{
    if (aqyQuyu->currentRow() < 0)
        return;
    listMembers(aqyQufa, aqyQuyu->field(QStringLiteral("Auid")).asString());
}

void TfrmSmsQunfa::Button1Click()
{
    listMembers(aqyQufa, QStringLiteral("-1"));
}

void TfrmSmsQunfa::Button2Click()
{
    addRecords<TfrmAddFenlei>(aqyQuyu);
}

void TfrmSmsQunfa::Button3Click()
{
    editRecord<TfrmAddFenlei>(aqyQuyu, QStringLiteral("没有任何数据可修改的."), this);
}

void TfrmSmsQunfa::Button4Click()
{
    // The category's members keep its id; the member list stays as it is.
    if (confirmDelete(aqyQuyu, QStringLiteral("没有任何数据可删除的."), this))
        aqyQuyu->remove();
}

void TfrmSmsQunfa::N5Click()
{
    deleteAll(aqyQuyu, QStringLiteral("delete from Areatb"), this);
}

void TfrmSmsQunfa::Button5Click()
{
    addRecords<TfrmAddClients>(aqyQufa);
}

void TfrmSmsQunfa::Button6Click()
{
    // The grid's current row, not its selection.
    editRecord<TfrmAddClients>(aqyQufa, QStringLiteral("没有任何数据给你修改."), this);
}

void TfrmSmsQunfa::Button7Click()
{
    if (!confirmDelete(aqyQufa, QStringLiteral("没有任何数据给你删除."), this))
        return;
    // Rows by identity, in record order: equal members are still different rows, and a
    // deleted row moves none that is still to go. Each delete is stored on its own, so a
    // refusal keeps those before it; a select all of many thousands shares the disk syncs.
    db::WriteRowByRow(*aqyQufa, DBGridEh14->selectedBookmarks(), [this] { aqyQufa->remove(); });
}

void TfrmSmsQunfa::N10Click()
{
    deleteAll(aqyQufa, QStringLiteral("delete from Teltb"), this);
}

// ---- the send list --------------------------------------------------------------------

namespace {

// Blank: nothing left once characters of code 32 or below are cut from both ends.
bool blankTel(const QString &tel)
{
    for (QChar c : tel) {
        if (c.unicode() > 32)
            return false;
    }
    return true;
}

const QStringList &mobilePrefixes()
{
    static const QStringList groups =
        QStringLiteral("134,135,136,137,138,139,150,151,158,159,188,130,131,132,156,186,133,153,189")
            .split(QLatin1Char(','));
    return groups;
}

bool holdsMobilePrefix(const QString &tel)
{
    for (const QString &g : mobilePrefixes()) {
        if (tel.contains(g))
            return true;
    }
    return false;
}

// The send list's selected row, -1 with none.
int selectedRow(const QTreeView *view)
{
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void selectRow(QTreeView *view, int row)
{
    const QModelIndex index = view->model()->index(row, 0);
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

// One member of the member query's row `row` into the send list, unless its telephone is
// blank or already listed.
void TfrmSmsQunfa::MoveMemberToSendList(int row, int nameField, int telField)
{
    const QString tel = aqyQufa->value(row, telField).toString();
    if (blankTel(tel) || TelInSendList(tel))
        return;
    AddToSendList(aqyQufa->value(row, nameField).toString(), tel);
}

void TfrmSmsQunfa::SpeedButton35Click()
{
    if (aqyQufa->isEmpty())
        return;
    const int name = aqyQufa->fieldIndex(QStringLiteral("mName"));
    const int tel = aqyQufa->fieldIndex(QStringLiteral("mTel"));
    const int rows = aqyQufa->recordCount();
    {
        SendListModel::Batch batch(*sendList);
        for (int row = 0; row < rows; ++row)
            MoveMemberToSendList(row, name, tel);
    }
    aqyQufa->last();  // the visit ends on the last member
    if (sendList->count() > 0) {
        selectRow(lvTelList, sendList->count() - 1);
        lvTelList->scrollTo(lvTelList->currentIndex());
    }
    ShowSendCount();
}

void TfrmSmsQunfa::SpeedButton36Click()
{
    if (aqyQufa->isEmpty())
        return;
    const int name = aqyQufa->fieldIndex(QStringLiteral("mName"));
    const int tel = aqyQufa->fieldIndex(QStringLiteral("mTel"));
    // The selection is taken once; reading rows moves none, so they go by position, and only
    // the last one is made current: the rows between would each move the grid for nothing.
    const QList<std::pair<int, int>> runs = DBGridEh14->selectedRuns();
    if (runs.isEmpty())
        return;
    {
        SendListModel::Batch batch(*sendList);
        for (const auto &[first, last] : runs) {
            for (int row = first; row <= last; ++row)
                MoveMemberToSendList(row, name, tel);
        }
    }
    aqyQufa->setCurrentRow(runs.last().second);
    ShowSendCount();
}

void TfrmSmsQunfa::DBGridEh14DblClick()
{
    SpeedButton36Click();
}

void TfrmSmsQunfa::SpeedButton37Click()
{
    const int selected = selectedRow(lvTelList);
    if (sendList->count() == 0 || selected < 0)
        return;
    sendList->removeAt(selected);
    // The view would select the row that moved into its place; the operator chose none.
    lvTelList->selectionModel()->clearSelection();
    --qfCount;
    RenumberSendList();
    ShowSendCount();
}

void TfrmSmsQunfa::lvTelListDblClick()
{
    SpeedButton37Click();
}

void TfrmSmsQunfa::SpeedButton38Click()
{
    qfCount = 0;
    sendList->clear();
    ShowSendCount();
}

void TfrmSmsQunfa::FilterSendList(const std::function<bool(const QString &tel)> &doomed)
{
    // A selected row that stays remains selected (the view forgets it when rows go).
    int selected = selectedRow(lvTelList);
    sendList->removeIf(doomed, &selected);
    if (selected >= 0)
        selectRow(lvTelList, selected);
    qfCount = sendList->count();
    RenumberSendList();
    ShowSendCount();
}

// Lengths are GBK bytes of the telephone as held, untrimmed.
void TfrmSmsQunfa::N61Click()
{
    FilterSendList([](const QString &tel) { return GbkLength(tel) < 7; });
}

void TfrmSmsQunfa::N111Click()
{
    FilterSendList([](const QString &tel) { return GbkLength(tel) < 11; });
}

void TfrmSmsQunfa::N112Click()
{
    FilterSendList([](const QString &tel) { return GbkLength(tel) > 11; });
}

// A group anywhere in the number saves it (so "+86139..." and a landline holding one stay).
void TfrmSmsQunfa::N1351371Click()
{
    FilterSendList([](const QString &tel) { return !holdsMobilePrefix(tel); });
}

void TfrmSmsQunfa::SpeedButton43Click()
{
    // The flag first, then the file; a refused file stops before the success message.
    SaveSmsText(Memo1->toPlainText());
    ui::ShowInformation(QStringLiteral("保存成功."), this);
}

} // namespace lumora
