// The schema and the first rows of the database shipped beside the program, for the
// database maker and for tests that want a file shaped like the real one.
#pragma once

#include <string>
#include <vector>

#include "jet.h"

namespace lumora {

// The login user of a fresh installation.
extern const char* const kDefaultUserName;

// Areatb, Teltb, Usertb, OptionTable and SmsTable. Text columns that may hold Chinese carry
// no index: the engine writes index keys only for text whose Access sort weights it knows.
std::vector<jet::TableSpec> shippedTables();

// Writes a new shipped database at `path` (which must not exist): the tables, the option
// row (olnyId 2, boolValue false) and the default user with `storedPassword` as its
// Password value (the caller hashes it).
void makeShippedDatabase(const std::string& path, const std::string& dbPassword,
                         const std::string& storedPassword);

}  // namespace lumora
