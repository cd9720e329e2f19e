#include "shippeddb.h"

#include "tdefbuild.h"

namespace lumora {

const char* const kDefaultUserName = "管理员";

std::vector<jet::TableSpec> shippedTables() {
    using jet::Type;
    using jet::columnSpec;
    using jet::autoNumberSpec;
    using jet::primaryKeySpec;
    return {
        {"Areatb", {autoNumberSpec("Auid"), columnSpec("Area", Type::Text, 50)}, {primaryKeySpec("Auid")}},
        {"Teltb",
         {columnSpec("mNo", Type::Text, 50), columnSpec("mName", Type::Text, 50), columnSpec("mTel", Type::Text, 50),
          columnSpec("AreaId", Type::Long)},
         {{"AreaId", {"AreaId"}, false, false}}},
        {"Usertb",
         {autoNumberSpec("Auid"), columnSpec("UserName", Type::Text, 50), columnSpec("Password", Type::Text, 128)},
         {primaryKeySpec("Auid")}},
        {"OptionTable", {columnSpec("olnyId", Type::Long), columnSpec("boolValue", Type::Bool)},
         {primaryKeySpec("olnyId")}},
        // SmsTel the longest Text there is: the single-message window queues a list of
        // numbers joined by "," as one row (some twenty mobile numbers).
        {"SmsTable",
         {autoNumberSpec("SmsId"), columnSpec("SmsText", Type::Memo), columnSpec("SmsTel", Type::Text, 255),
          columnSpec("State", Type::Text, 20), columnSpec("SmsDate", Type::DateTime),
          columnSpec("UserNo", Type::Text, 50), columnSpec("ShopNo", Type::Text, 50)},
         {primaryKeySpec("SmsId")}},
    };
}

// The password must be the same for create and open. Both rows go in between one begin and commit,
// so they are committed together.
void makeShippedDatabase(const std::string& path, const std::string& dbPassword,
                         const std::string& storedPassword) {
    jet::Database::create(path, dbPassword, shippedTables());
    jet::OpenOptions o;
    o.password = dbPassword;
    std::unique_ptr<jet::Database> db = jet::Database::open(path, o);
    db->begin();
    db->table("OptionTable").insert({jet::Value::integer(2), jet::Value::boolean(false)});
    // Values follow the order Auid, UserName, Password; the null holds the place of the autonumber
    // column.
    db->table("Usertb").insert(
        {jet::Value::null(), jet::Value::text(kDefaultUserName), jet::Value::text(storedPassword)});
    db->commit();
}

}  // namespace lumora
