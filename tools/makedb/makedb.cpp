// Makes the database shipped beside the program: the five tables the system works with,
// the option row and one login user. The database password and the user's login password
// are build settings; the login password is stored as a salted hash.
//
// Usage: makedb OUTPUT.mdb
// OUTPUT is replaced only once the new file is complete.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "jet.h"
#include "lumora_config.h"
#include "passwordhash.h"

namespace {

// The login user of a fresh installation.
const char* const kDefaultUserName = "管理员";

jet::ColumnSpec text(const char* name, uint16_t chars) {
    jet::ColumnSpec c;
    c.name = name;
    c.type = jet::Type::Text;
    c.length = chars;
    return c;
}

jet::ColumnSpec typed(const char* name, jet::Type t) {
    jet::ColumnSpec c;
    c.name = name;
    c.type = t;
    return c;
}

jet::ColumnSpec autoNumber(const char* name) {
    jet::ColumnSpec c = typed(name, jet::Type::Long);
    c.autoNumber = true;
    return c;
}

jet::IndexSpec primaryKey(const char* column) { return {"PrimaryKey", {column}, true, true}; }

// Text columns that may hold Chinese carry no index: the engine writes index keys only for
// text whose Access sort weights it knows.
std::vector<jet::TableSpec> shippedTables() {
    using jet::Type;
    return {
        {"Areatb", {autoNumber("Auid"), text("Area", 50)}, {primaryKey("Auid")}},
        {"Teltb",
         {text("mNo", 50), text("mName", 50), text("mTel", 50), typed("AreaId", Type::Long)},
         {{"AreaId", {"AreaId"}, false, false}}},
        {"Usertb", {autoNumber("Auid"), text("UserName", 50), text("Password", 128)}, {primaryKey("Auid")}},
        {"OptionTable", {typed("olnyId", Type::Long), typed("boolValue", Type::Bool)}, {primaryKey("olnyId")}},
        {"SmsTable",
         {autoNumber("SmsId"), typed("SmsText", Type::Memo), text("SmsTel", 50), text("State", 20),
          typed("SmsDate", Type::DateTime), text("UserNo", 50), text("ShopNo", 50)},
         {primaryKey("SmsId")}},
    };
}

void fillRows(jet::Database& db) {
    db.begin();
    db.table("OptionTable").insert({jet::Value::integer(2), jet::Value::boolean(false)});
    db.table("Usertb").insert({jet::Value::null(), jet::Value::text(kDefaultUserName),
                               jet::Value::text(hashPassword(LUMORA_USER_PASSWORD_DEFAULT))});
    db.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: makedb OUTPUT.mdb\n";
        return 2;
    }
    const std::string out = argv[1], partial = out + ".partial";
    try {
        std::remove(partial.c_str());
        jet::Database::create(partial, LUMORA_DB_PASSWORD_DEFAULT, shippedTables());
        {
            jet::OpenOptions o;
            o.password = LUMORA_DB_PASSWORD_DEFAULT;
            std::unique_ptr<jet::Database> db = jet::Database::open(partial, o);
            fillRows(*db);
        }
        if (std::rename(partial.c_str(), out.c_str()) != 0) {
            std::perror(("makedb: cannot replace " + out).c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::remove(partial.c_str());
        std::cerr << "makedb: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
