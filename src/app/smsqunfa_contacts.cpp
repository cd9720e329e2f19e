// Main window: categories, members and the send list.
#include "smsqunfa.h"

#include "sendlist.h"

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

void TfrmSmsQunfa::Button1Click() {}
void TfrmSmsQunfa::Button2Click() {}
void TfrmSmsQunfa::Button3Click() {}
void TfrmSmsQunfa::Button4Click() {}
void TfrmSmsQunfa::Button5Click() {}
void TfrmSmsQunfa::Button6Click() {}
void TfrmSmsQunfa::Button7Click() {}
void TfrmSmsQunfa::N5Click() {}
void TfrmSmsQunfa::N10Click() {}
void TfrmSmsQunfa::DBGridEh13CellClick() {}
void TfrmSmsQunfa::DBGridEh14DblClick() {}
void TfrmSmsQunfa::SpeedButton35Click() {}
void TfrmSmsQunfa::SpeedButton36Click() {}
void TfrmSmsQunfa::SpeedButton37Click() {}
void TfrmSmsQunfa::SpeedButton38Click() {}
void TfrmSmsQunfa::SpeedButton43Click() {}
void TfrmSmsQunfa::lvTelListDblClick() {}
void TfrmSmsQunfa::N61Click() {}
void TfrmSmsQunfa::N111Click() {}
void TfrmSmsQunfa::N112Click() {}
void TfrmSmsQunfa::N1351371Click() {}

} // namespace lumora
