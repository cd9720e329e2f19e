#include "btree.h"

namespace jet {

struct IndexTree::Node {};
struct IndexTree::Change {};

IndexTree::IndexTree(PageIO& io, Format format, uint32_t tdefPage, uint32_t rootPage)
    : io_(io), format_(format), tdef_(tdefPage), root_(rootPage) {}

void IndexTree::insert(const std::string&, RowId) { throw Error(Errc::Unsupported, "index trees: not implemented yet"); }
void IndexTree::remove(const std::string&, RowId) { throw Error(Errc::Unsupported, "index trees: not implemented yet"); }
bool IndexTree::containsKey(const std::string&) { return false; }
std::vector<RowId> IndexTree::find(const std::string&) { return {}; }
void IndexTree::forEach(const std::function<void(const std::string&, RowId)>&) {}
std::vector<std::string> IndexTree::check(const std::set<uint32_t>*) { return {}; }
std::vector<uint32_t> IndexTree::pages() { return {root_}; }
void IndexTree::clear() {}
std::vector<uint8_t> IndexTree::emptyLeaf(Format, uint32_t pageSize, uint32_t) { return std::vector<uint8_t>(pageSize); }
std::string indexEntry(const std::string& key, RowId) { return key; }

}  // namespace jet
