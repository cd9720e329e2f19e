// Main window: classification and synchronisation from another database.
#include "smsqunfa.h"

namespace lumora {

void TfrmSmsQunfa::RbButton1Click() {}
void TfrmSmsQunfa::Button8Click() {}

} // namespace lumora
