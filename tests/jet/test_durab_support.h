// Shared by the durability and sharing tests: scratch folders and a queue table like the
// one the program fills (with a unique sequence column so rows can be told apart).
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "jet.h"
#include "tdefbuild.h"

namespace durab {

inline std::string tempDir(const std::string& name) {
    const char* base = std::getenv("TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    ::mkdir(root.c_str(), 0777);
    std::string t = root + "/" + name + "_XXXXXX";
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp " + t);
    return t;
}

inline std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Columns: SmsId (AutoNumber, key), Seq (unique), SmsText (memo), SmsTel (indexed), State,
// SmsDate, UserNo, ShopNo.
inline jet::TableSpec queueTable() {
    using jet::Type;
    jet::TableSpec t;
    t.name = "SmsTable";
    t.columns = {jet::autoNumberSpec("SmsId"),         jet::columnSpec("Seq", Type::Long),
                 jet::columnSpec("SmsText", Type::Memo), jet::columnSpec("SmsTel", Type::Text, 50),
                 jet::columnSpec("State", Type::Text, 40), jet::columnSpec("SmsDate", Type::DateTime),
                 jet::columnSpec("UserNo", Type::Text, 50), jet::columnSpec("ShopNo", Type::Text, 50)};
    jet::IndexSpec seq;
    seq.name = "Seq";
    seq.columns = {"Seq"};
    seq.unique = true;
    jet::IndexSpec tel;
    tel.name = "SmsTel";
    tel.columns = {"SmsTel"};
    t.indexes = {jet::primaryKeySpec("SmsId"), seq, tel};
    return t;
}

inline std::string stateText(int value) {
    // Lengths vary so updates sometimes move rows to overflow slots.
    return std::string(size_t(value % 17), 'x') + "未发送" + std::to_string(value);
}

inline std::vector<jet::Value> queueRow(int seq, int value) {
    return {jet::Value::null(),
            jet::Value::integer(seq),
            jet::Value::text(value % 5 == 0 ? std::string(3000 + value % 2000, 'm') : "短信内容 " + std::to_string(seq)),
            jet::Value::text("1380013" + std::to_string(seq % 10000)),
            jet::Value::text(stateText(value)),
            jet::Value::dateTime(46000.5 + seq / 1000.0),
            jet::Value::text("MainForm.Workername"),
            jet::Value::text("not")};
}

// Seq -> State text of every row.
inline std::map<int, std::string> queueContents(jet::Database& db) {
    std::map<int, std::string> out;
    jet::Table& t = db.table("SmsTable");
    int seq = t.def().columnIndex("Seq"), state = t.def().columnIndex("State");
    auto c = t.scan();
    while (c->next()) out[int(c->values()[size_t(seq)].i)] = c->values()[size_t(state)].s;
    return out;
}

}  // namespace durab
