// Adds `sql` to the `jet` command (linked into jet_tool).
#include "commands.h"
#include "sqlcommand.h"

#include <iostream>

namespace {

const jettool::Registrar sqlCommand({"sql", jetsql::kSqlUsage, [](const jettool::Invocation& inv) {
                                         return jetsql::runSqlCommand(inv.password, inv.args, std::cout, std::cerr);
                                     }});

}  // namespace
