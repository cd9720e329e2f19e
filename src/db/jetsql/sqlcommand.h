// `jet sql FILE "STATEMENTS"`: runs SQL statements against an Access file and prints the rows
// of each select as CSV in the export format of the `jet` command.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace jetsql {

struct SqlCommand {
    std::string path;
    std::string password;
    std::string statements;  // one or more, separated by semicolons
    // Named parameters (":name" or "name"), bound as text, or as an integer when the text is
    // a plain integer.
    std::vector<std::pair<std::string, std::string>> params;
};

// Runs all statements as one transaction: when one fails, nothing is changed. Each select
// prints a header row and its rows; the result sets of several selects are separated by an
// empty line. Returns 0, or 1 after writing the error to err.
int runSqlCommand(const SqlCommand& command, std::ostream& out, std::ostream& err);

// The `jet` command's arguments after "sql": FILE STATEMENTS, each --param name=value
// anywhere among them. Returns 2 with a usage message on err when they are malformed.
int runSqlCommand(const std::string& password, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err);

extern const char* const kSqlUsage;  // the arguments, for the `jet` command's usage text

}  // namespace jetsql
