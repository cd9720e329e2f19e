// Main window: the member search, each category's member count, the member export, the
// opt-out list.
#include "smsqunfa.h"

#include "dmunit.h"
#include "memberlist.h"
#include "optout.h"
#include "tablewriter.h"
#include "tuiding.h"
#include "ui/dialogs.h"
#include "ui/waitcursor.h"

#include "connection.h"
#include "dberror.h"
#include "dbgrid.h"
#include "query.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

namespace lumora {

namespace {

void exportMembers(db::Query &members, bool everyone, QWidget *parent)
{
    const QString path = ui::SaveFileName(workbook::TableWriter::fileFilter(), QStringLiteral("xlsx"), parent);
    if (path.isEmpty())
        return;
    ui::WaitCursor wait;
    const int count = ExportMembers(members, everyone, path);
    wait.restore();
    ui::ShowInformation(QStringLiteral("已导出 %1 个会员到 %2 .").arg(count).arg(QFileInfo(path).fileName()), parent);
}

} // namespace

void TfrmSmsQunfa::edtSearchChange()
{
    tmrSearch->start();
}

void TfrmSmsQunfa::SearchNow()
{
    tmrSearch->stop();
    if (!aqyQufa->isOpen())
        return;
    const QString find = edtSearch->text().trimmed();
    if (find == memberSearch_)
        return;  // the list already shows this search (Enter after the pause, say)
    SearchMembers(*aqyQufa, find);
    memberSearch_ = find;
}

void TfrmSmsQunfa::RefreshCategoryCounts()
{
    countsPending_ = false;
    if (!dm || !dm->MainConn || !dm->MainConn->isOpen())
        return;
    try {
        categoryCounts->setCounts(CountMembersPerCategory(*dm->MainConn));
    } catch (const db::Error &) {
        return;  // the counts stay as they were; the next change of the lists tries again
    }
    DBGridEh13->viewport()->update();
}

void TfrmSmsQunfa::N12Click()
{
    exportMembers(*aqyQufa, false, this);
}

void TfrmSmsQunfa::N13Click()
{
    exportMembers(*aqyQufa, true, this);
}

void TfrmSmsQunfa::RbButton6Click()
{
    {
        TfrmTuiding window(dm->MainConn);
        ui::ExecModal(window);
    }
    RefreshOptOutMarks();
}

void TfrmSmsQunfa::RefreshOptOutMarks()
{
    optOutMarks->setOptOut(PeekOptOut(*dm->MainConn));
    lvTelList->viewport()->update();
}

} // namespace lumora
