// Main window: the mass send and the single-message window.
#include "smsqunfa.h"

#include "masssend.h"
#include "shoujiduanxin.h"

#include <QPlainTextEdit>
#include <QStringList>

namespace lumora {

void TfrmSmsQunfa::RbButton3Click()
{
    TfrmShouJiDuanxin window;
    ui::ExecModal(window);
}

void TfrmSmsQunfa::SpeedButton39Click()
{
    QStringList tels;
    const int count = SendListCount();
    tels.reserve(count);
    for (int row = 0; row < count; ++row)
        tels << SendListTel(row);
    MassSend(tels, Memo1->toPlainText(), allowSendSms, this);
}

} // namespace lumora
