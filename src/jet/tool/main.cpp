// jet [--password PW] COMMAND ARGS...
// A password on the command line shows in the process list, so `--password -` reads it from
// the first line of standard input, and JET_PASSWORD is used when no --password is given.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "jet.h"

namespace jettool {

namespace {
// The function-local static is built on first use, so a static Registrar in another object file
// can add its command before main starts, whatever the initialization order.
std::vector<Command>& table() {
    static std::vector<Command> t;
    return t;
}
}  // namespace

// Names stay unique: registering one again replaces the entry in its old position, so the latest
// registration wins.
void registerCommand(Command c) {
    for (auto& existing : table())
        if (existing.name == c.name) {
            existing = std::move(c);
            return;
        }
    table().push_back(std::move(c));
}

const std::vector<Command>& commands() { return table(); }

}  // namespace jettool

namespace {

int usage() {
    std::cerr << "usage: jet [--password PW|-] COMMAND ARGS...\n"
                 "  (--password - reads the password from standard input; JET_PASSWORD is the default)\n"
                 "commands:\n";
    for (const auto& c : jettool::commands()) std::cerr << "  " << c.name << " " << c.usage << "\n";
    return 2;
}

// Reads a single line, and drops a trailing CR so that input with CRLF line ends works. Input that
// is already at its end gives an empty password.
std::string passwordArgument(std::string value) {
    if (value != "-") return value;
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

void registerBuiltinCommands();

int main(int argc, char** argv) {
    // Runs after static Registrars and before the hook, so a built-in replaces a Registrar's
    // command of the same name, and the hook can replace a built-in.
    registerBuiltinCommands();
    // The weak symbol has a null address when no linked object defines it, hence the test before
    // the call.
    if (jettoolRegisterExtraCommands) jettoolRegisterExtraCommands();
    jettool::Invocation inv;
    if (const char* env = std::getenv("JET_PASSWORD")) inv.password = env;
    int i = 1;
    // Options count only ahead of the command name; later arguments go to the command untouched.
    // The last password given wins over earlier ones and JET_PASSWORD.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--password" && i + 1 < argc) {
            inv.password = passwordArgument(argv[++i]);
        } else if (a.rfind("--password=", 0) == 0) {
            inv.password = passwordArgument(a.substr(11));
        } else {
            break;
        }
    }
    if (i >= argc) return usage();
    std::string name = argv[i++];
    for (; i < argc; ++i) inv.args.push_back(argv[i]);
    for (const auto& c : jettool::commands()) {
        if (c.name != name) continue;
        try {
            return c.run(inv);
        } catch (const std::exception& e) {
            // Pushes out buffered output first, so that it precedes the error message when both
            // streams share a terminal.
            std::fflush(stdout);
            std::cerr << "jet " << name << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "jet: unknown command '" << name << "'\n";
    return usage();
}
