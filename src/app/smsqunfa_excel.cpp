// Main window: the Excel imports (send list and member table).
#include "smsqunfa.h"

namespace lumora {

void TfrmSmsQunfa::RbButton2Click() {}
void TfrmSmsQunfa::SpeedButton41Click() {}

} // namespace lumora
