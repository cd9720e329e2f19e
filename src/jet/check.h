// The consistency checker behind `jet check`: every table's rows, row counts, long values,
// indexes (entries against rows, tree structure) and the ownership of every page.
#pragma once

#include <string>
#include <vector>

#include "jet.h"

namespace jet {

// Problems found, one human-readable line each; empty for a sound file.
std::vector<std::string> checkDatabase(Database& db);

}  // namespace jet
