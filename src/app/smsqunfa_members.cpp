// Main window: classification and synchronisation from another database.
#include "smsqunfa.h"

#include "dmunit.h"
#include "guilei.h"
#include "tongbushuju.h"

namespace lumora {

void TfrmSmsQunfa::RbButton1Click()
{
    // New members go in through the member list, which shows them at once.
    Tfrmtongbushuju wizard(aqyQufa, aqyTemp);
    ui::ExecModal(wizard);
}

void TfrmSmsQunfa::Button8Click()
{
    TfrmGuilei classify(dm->MainConn);
    ui::ExecModal(classify);
}

}  // namespace lumora
