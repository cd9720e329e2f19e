#include "create.h"

namespace jet {

const HeaderSet kJetHeaderSet = {{0x67, 0x8A}, 0x261C, 42329.94480300926};

std::vector<std::vector<uint8_t>> buildEmptyDatabase(const std::string&) { throw Error(Errc::Unsupported, "database creation: not built yet"); }
void createDatabase(const std::string&, const std::string&, const std::vector<TableSpec>&) { throw Error(Errc::Unsupported, "database creation: not built yet"); }
uint32_t addTable(Database&, const TableSpec&) { throw Error(Errc::Unsupported, "database creation: not built yet"); }

void Database::create(const std::string& path, const std::string& password, const std::vector<TableSpec>& tables) {
    createDatabase(path, password, tables);
}

}  // namespace jet
