// Main window: the mass send and the single-message window.
#include "smsqunfa.h"

#include "fasongjilu.h"
#include "masssend.h"
#include "messagecounts.h"
#include "sendlist.h"
#include "shoujiduanxin.h"

#include "dmunit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>

namespace lumora {

void TfrmSmsQunfa::RbButton3Click()
{
    TfrmShouJiDuanxin window;
    window.loginUserName = loginUserName;
    ui::ExecModal(window);
}

void TfrmSmsQunfa::SpeedButton39Click()
{
    QStringList tels;
    const int count = SendListCount();
    tels.reserve(count);
    for (int row = 0; row < count; ++row)
        tels << SendListTel(row);
    MassSend(tels, Memo1->toPlainText(), allowSendSms, this, loginUserName);
}

void TfrmSmsQunfa::RbButton7Click()
{
    TfrmFasongJilu window(dm->MainConn, [this](const QStringList &tels) {
        {
            SendListModel::Batch batch(*sendList);
            for (const QString &tel : tels) {
                if (!TelInSendList(tel))
                    AddToSendList(QString(), tel);
            }
        }
        ShowSendCount();
    });
    ui::ExecModal(window);
}

void TfrmSmsQunfa::UpdateMessageCounts()
{
    const int numbers = SendListCount();
    const MessageCounts counts = CountMessage(Memo1->toPlainText(), numbers);
    lblMsgCount->setText(MessageCountsText(counts, numbers));
    // Characters that would reach the phones as "?" are pointed out in red.
    lblMsgCount->setStyleSheet(counts.unencodable > 0 ? QStringLiteral("color: red") : QString());
}

} // namespace lumora
