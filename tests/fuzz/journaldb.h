// The database the journal fuzzer replays its inputs onto, and the seed journals: real
// windows of the engine over that database, cut at a few moments as a crash would leave them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jet.h"
#include "journal.h"
#include "tdefbuild.h"

namespace fuzzjournal {

inline jet::TableSpec queueTable() {
    using jet::Type;
    return {"SmsTable",
            {jet::autoNumberSpec("SmsId"), jet::columnSpec("SmsText", Type::Memo), jet::columnSpec("SmsTel", Type::Text, 20),
             jet::columnSpec("State", Type::Text, 20)},
            {jet::primaryKeySpec("SmsId")}};
}

inline std::vector<jet::Value> queueRow(int i) {
    return {jet::Value::null(), jet::Value::text("短信" + std::string(size_t(i % 5) * 300, 'x')),
            jet::Value::text("139" + std::to_string(10000000 + i)), jet::Value::text(i % 2 ? "已发送" : "未发送")};
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void removeAll(const std::string& db) {
    for (const char* suffix : {"", "-journal", "-lock", "-journal-rejected"}) std::remove((db + suffix).c_str());
}

// Writes the database at `path` (a few queued rows) and returns its bytes.
inline std::string makeDatabase(const std::string& path) {
    removeAll(path);
    jet::Database::create(path, "", {queueTable()});
    {
        auto db = jet::Database::open(path);
        for (int i = 0; i < 8; ++i) db->table("SmsTable").insert(queueRow(i));
    }
    std::string bytes = readFile(path);
    removeAll(path);
    return bytes;
}

// Journals of one grouped window over the database (its bytes written to `path`): the
// journal file as a crash would leave it after 1, 4 and 12 inserts, and after an update and
// a delete more. The window stays open throughout (it lasts a tenth of a second).
inline std::vector<std::string> windowJournals(const std::string& path, const std::string& dbBytes) {
    removeAll(path);
    { std::ofstream(path, std::ios::binary) << dbBytes; }
    std::vector<std::string> out;
    {
        auto db = jet::Database::open(path);
        db->setSyncMode(jet::SyncMode::Grouped);
        jet::Table& t = db->table("SmsTable");
        for (int i = 1; i <= 12; ++i) {
            t.insert(queueRow(100 + i));
            if (i == 1 || i == 4 || i == 12) out.push_back(readFile(jet::Journal::pathFor(path)));
        }
        std::vector<jet::RowId> ids;
        for (auto c = t.scan(); c->next();) ids.push_back(c->rowId());
        std::vector<jet::Value> row;
        t.read(ids[1], row);
        row[3] = jet::Value::text("已发送");
        t.update(ids[1], row);
        t.remove(ids[2]);
        out.push_back(readFile(jet::Journal::pathFor(path)));
    }
    removeAll(path);
    return out;
}

}  // namespace fuzzjournal
