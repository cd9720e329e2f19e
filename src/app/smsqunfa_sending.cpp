// Main window: the mass send and the single-message window.
#include "smsqunfa.h"

namespace lumora {

void TfrmSmsQunfa::RbButton3Click() {}
void TfrmSmsQunfa::SpeedButton39Click() {}

} // namespace lumora
