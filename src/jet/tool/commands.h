// The `jet` command's dispatch table. Other parts add commands (e.g. `sql`) by linking an
// object file that holds a static jettool::Registrar into the jet_tool target
// (target_sources(jet_tool PRIVATE ...)), or by defining jettoolRegisterExtraCommands().
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace jettool {

struct Invocation {
    std::string password;            // --password PW
    std::vector<std::string> args;   // after the command name
};

struct Command {
    std::string name;
    std::string usage;  // e.g. "FILE TABLE"
    // Returns the exit code; errors are thrown as std::exception and reported by main.
    std::function<int(const Invocation&)> run;
};

void registerCommand(Command c);
const std::vector<Command>& commands();

struct Registrar {
    explicit Registrar(Command c) { registerCommand(std::move(c)); }
};

}  // namespace jettool

// Optional hook: when some linked object defines it, main() calls it before dispatching.
void jettoolRegisterExtraCommands() __attribute__((weak));
