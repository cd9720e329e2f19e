// Helpers shared by the engine tests: fixture paths, scratch folders, running commands,
// CSV parsing and comparison.
#pragma once

#include <string>
#include <vector>

namespace jettest {

// $JET_FIXTURES/<name>; empty when the folder is not there (callers GTEST_SKIP).
std::string fixturePath(const std::string& name);
std::string fixturesDir();  // empty when absent
// Every *.mdb / *.accdb in the fixtures folder, sorted.
std::vector<std::string> fixtureFiles();

// A fresh, empty folder under $TEST_TMP (or /tmp) named after the running test.
std::string scratchDir();
// Copies a file (e.g. a fixture into scratchDir()); the copy is writable.
std::string copyFile(const std::string& from, const std::string& toDir, const std::string& name = "");

struct CommandResult {
    int exitCode = -1;     // -1: killed by a signal (crash), -2: timed out (killed)
    int signal = 0;
    std::string out, err;
};
// Runs argv[0] with arguments (no shell), capturing stdout and stderr; killed after
// `timeoutSeconds`.
CommandResult run(const std::vector<std::string>& argv, int timeoutSeconds = 120);
bool haveCommand(const std::string& name);  // on PATH
std::string jetTool();     // $JET_TOOL or "jet"
std::string witnessDir();  // $WITNESS_DIR, empty when absent

// Each password fails to open the file with Errc::WrongPassword (a test failure otherwise).
void expectPasswordsRefused(const std::string& file, const std::vector<std::string>& wrong);

// RFC 4180 CSV into rows of fields.
std::vector<std::vector<std::string>> parseCsv(const std::string& text);
// mdb-export output of a table (dates as YYYY-MM-DD HH:MM:SS), parsed.
std::vector<std::vector<std::string>> mdbExport(const std::string& file, const std::string& table);
// Lines of `node dump.mjs FILE TABLE [PASSWORD]` (one JSON object per row).
std::vector<std::string> witnessDump(const std::string& file, const std::string& table,
                                     const std::string& password = "");
// Compares two CSV tables; empty when equal, else a description of the first difference.
// Numeric fields compare by value ("1.50" equals "1.5"), so formatting choices of
// different readers do not count as differences.
std::string compareCsv(const std::vector<std::vector<std::string>>& expected,
                       const std::vector<std::vector<std::string>>& actual);

}  // namespace jettest
