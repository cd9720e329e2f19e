// Writes the seed corpus for the reader fuzzer: small databases the engine makes itself
// (one table of each flavour the program uses: text, memo, numbers, dates, indexes).
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "jet.h"
#include "tdefbuild.h"

namespace {

// The second index covers mNo, whose values repeat once make() writes more than seven rows: 12
// rows give M0 to M6 and then M0 to M4, so that index has to take equal keys.
jet::TableSpec members() {
    using jet::Type;
    jet::IndexSpec no;
    no.name = "mNo";
    no.columns = {"mNo"};
    return {"Teltb",
            {jet::autoNumberSpec("Id"), jet::columnSpec("mNo", Type::Text, 20), jet::columnSpec("mName", Type::Text, 50),
             jet::columnSpec("mTel", Type::Text, 20), jet::columnSpec("AreaId", Type::Long)},
            {jet::primaryKeySpec("Id"), no}};
}

jet::TableSpec queue() {
    using jet::Type;
    // The empty last list leaves this table without a primary key or any other index, unlike
    // members().
    return {"SmsTable",
            {jet::autoNumberSpec("SmsId"), jet::columnSpec("SmsText", Type::Memo), jet::columnSpec("State", Type::Text, 20),
             jet::columnSpec("SmsDate", Type::DateTime), jet::columnSpec("Sent", Type::Bool),
             jet::columnSpec("Cost", Type::Money), jet::columnSpec("Ratio", Type::Double)},
            {}};
}

// Starts from a deleted file, then creates, reopens with the same password and fills. Each insert
// lists its values in the order of the table's columns, with null in the place of the auto number.
void make(const std::string& path, const std::string& password, int rows, bool withQueue) {
    std::remove(path.c_str());
    std::vector<jet::TableSpec> tables = {members()};
    if (withQueue) tables.push_back(queue());
    jet::Database::create(path, password, tables);
    auto db = jet::Database::open(path, {password, false});
    jet::Table& m = db->table("Teltb");
    // Every third row, starting with row 0, gets a null AreaId; the others get 1 or 2.
    for (int i = 0; i < rows; ++i)
        m.insert({jet::Value::null(), jet::Value::text("M" + std::to_string(i % 7)), jet::Value::text("会员" + std::to_string(i)),
                  jet::Value::text("1380000" + std::to_string(i)), i % 3 ? jet::Value::integer(i % 3) : jet::Value::null()});
    if (withQueue) {
        jet::Table& q = db->table("SmsTable");
        // 16 rows give four queue rows, whose memos start with 0, 400, 800 and 1200 filler
        // characters, so short and long texts both occur.
        for (int i = 0; i < rows / 4; ++i)
            q.insert({jet::Value::null(), jet::Value::text(std::string(size_t(i * 400), 'x') + "短信"),
                      jet::Value::text("未发送"), jet::Value::dateTime(46000.25 + i), jet::Value::boolean(i % 2),
                      jet::Value::money(12345 * i), jet::Value::real(i / 3.0)});
    }
    // The database is closed before its side files are deleted, which leaves only the .mdb in the
    // corpus. The table references above must not be used after this.
    db.reset();
    std::remove((path + "-journal").c_str());
    std::remove((path + "-lock").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0777);
    try {
        make(dir + "/empty.mdb", "", 0, false);
        make(dir + "/members.mdb", "", 12, false);
        make(dir + "/password.mdb", "密码pw", 3, false);
        make(dir + "/queue.mdb", "", 16, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
