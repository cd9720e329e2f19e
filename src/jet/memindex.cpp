#include "memindex.h"

#include "row.h"
#include "text.h"
#include "valuetext.h"

#include <algorithm>
#include <cmath>

namespace jet {
namespace {

// Folds the letters of a UTF-8 text (all of them in the Basic Multilingual Plane).
std::string foldText(const std::string& s) {
    std::u16string u = utf8ToUtf16(s);
    for (char16_t& c : u) c = char16_t(foldCase(c));
    return utf16ToUtf8(u);
}

// Exact decimal text such as "-012.500" in the form formatMoney gives: "-12.5".
std::string normalizeDecimal(const std::string& s) {
    bool negative = !s.empty() && s[0] == '-';
    std::string digits = s.substr(negative || (!s.empty() && s[0] == '+') ? 1 : 0);
    size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    frac.erase(frac.find_last_not_of('0') + 1);
    if (whole.empty()) whole = "0";
    std::string out = whole + (frac.empty() ? "" : "." + frac);
    return negative && out != "0" ? "-" + out : out;
}

}  // namespace

std::string equalityKey(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Null: return {};
    case Value::Kind::Bool:
    case Value::Kind::Int: return "n" + std::to_string(v.i);
    case Value::Kind::Money: return "n" + formatMoney(v.i);
    case Value::Kind::Double:
    case Value::Kind::DateTime: return std::isnan(v.d) ? "nan" : "n" + formatDouble(v.d == 0 ? 0.0 : v.d);
    case Value::Kind::Decimal: return "n" + normalizeDecimal(v.s);
    case Value::Kind::Text: return "s" + foldText(v.s.substr(0, v.s.find_last_not_of(' ') + 1));  // as index keys
    case Value::Kind::Binary: return "x" + v.s;
    case Value::Kind::Guid: return "g" + v.s;
    }
    return {};
}

std::vector<RowId> MemIndex::lookup(Table& table, int column, const Value& v, uint64_t stamp) {
    if (!current(table, stamp)) invalidate();
    stamp_ = stamp;
    auto it = columns_.find(column);
    if (it == columns_.end()) {
        build(table, column);
        it = columns_.find(column);
    }
    std::string key;
    try {
        key = equalityKey(coerceValue(table.def().columns.at(column), v));
    } catch (const Error& e) {
        if (e.code() != Errc::Constraint) throw;
        return {};  // no value of the column's type equals it
    }
    if (key.empty()) return {};
    auto hit = it->second.rowsByKey.find(key);
    if (hit == it->second.rowsByKey.end()) return {};
    std::vector<RowId> ids = hit->second;
    std::sort(ids.begin(), ids.end());  // storage order, as a scan would give them
    return ids;
}

bool MemIndex::current(Table& table, uint64_t stamp) const {
    return !columns_.empty() && stamp == stamp_ && table.def().rowCount == rows_;
}

void MemIndex::build(Table& table, int column) {
    // The stored row count is what later lookups compare with; a file whose count is off by
    // some rows stays off by the same amount as rows come and go.
    uint64_t rows = table.def().rowCount;
    if (rows != rows_) columns_.clear();  // the other maps were kept at another count
    ColumnMap map;
    for (auto cursor = table.scan(); cursor->next();)
        add(map, cursor->rowId(), equalityKey(cursor->values().at(column)));
    rows_ = rows;
    columns_[column] = std::move(map);
    ++builds_;
}

void MemIndex::add(ColumnMap& map, RowId id, std::string key) {
    if (!key.empty()) map.rowsByKey[key].push_back(id);
    map.keyOfRow[id] = std::move(key);
}

void MemIndex::drop(ColumnMap& map, RowId id) {
    auto it = map.keyOfRow.find(id);
    if (it == map.keyOfRow.end()) return;
    auto bucket = map.rowsByKey.find(it->second);
    if (bucket != map.rowsByKey.end()) {
        auto& ids = bucket->second;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (ids.empty()) map.rowsByKey.erase(bucket);
    }
    map.keyOfRow.erase(it);
}

void MemIndex::rowWritten(RowId id, const std::vector<Value>& row) {
    if (columns_.empty()) return;
    bool isNew = !columns_.begin()->second.keyOfRow.count(id);
    for (auto& [column, map] : columns_) {
        drop(map, id);
        add(map, id, equalityKey(row.at(column)));
    }
    if (isNew) ++rows_;
}

void MemIndex::rowRemoved(RowId id) {
    if (columns_.empty()) return;
    if (columns_.begin()->second.keyOfRow.count(id)) --rows_;
    for (auto& entry : columns_) drop(entry.second, id);
}

void MemIndex::invalidate() {
    columns_.clear();
    rows_ = 0;
}

}  // namespace jet
