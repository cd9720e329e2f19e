// Main window: categories, members and the send list.
#include "smsqunfa.h"

namespace lumora {

bool TfrmSmsQunfa::TelInSendList(const QString &) const { return false; }
void TfrmSmsQunfa::AddToSendList(const QString &, const QString &) {}
void TfrmSmsQunfa::RenumberSendList() {}
void TfrmSmsQunfa::ShowSendCount() {}
int TfrmSmsQunfa::SendListCount() const { return 0; }
QString TfrmSmsQunfa::SendListTel(int) const { return QString(); }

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
