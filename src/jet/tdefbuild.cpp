#include "tdefbuild.h"

namespace jet {

TableDef defFromSpec(const TableSpec&) { throw Error(Errc::Unsupported, "table definitions: not built yet"); }
std::vector<uint8_t> encodeTdef(const TableDef&, const TdefExtras&) { throw Error(Errc::Unsupported, "table definitions: not built yet"); }
uint32_t tdefPageCount(size_t streamLength, uint32_t pageSize) { return uint32_t((streamLength - 8 + pageSize - 9) / (pageSize - 8)); }
std::vector<std::vector<uint8_t>> tdefPages(const std::vector<uint8_t>&, const std::vector<uint32_t>&, uint32_t) { throw Error(Errc::Unsupported, "table definitions: not built yet"); }

}  // namespace jet
