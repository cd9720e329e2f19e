#include "indexkey.h"

namespace jet {

std::string encodeIndexKey(const TableDef&, const RealIndex&, const std::vector<Value>&, Format) {
    throw Error(Errc::Unsupported, "index keys: not implemented yet");
}
std::string encodeColumnSegment(const Column&, const Value&, bool, Format) {
    throw Error(Errc::Unsupported, "index keys: not implemented yet");
}
bool indexKeyAllNull(const TableDef&, const RealIndex&, const std::vector<Value>&) { return false; }
bool textKeyEncodable(const std::string&, char32_t*) { return false; }

}  // namespace jet
