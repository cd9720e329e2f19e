/*
 * Builds the database a test asks for and reads its users back. makeDatabase writes the file
 * through makeLocalDatabase and, on server runs, passes it on to MoveToServer; readUsers makes the
 * same choice of file or server, so a test needn't know which one it runs on. Both compare the
 * folder with AppFolder(), so a TestFolder has to be alive, with its path() given as the folder,
 * for the server to be used.
 */
#include "testdatabase.h"

#include "serverdb.h"

#include "connection.h"
#include "jet.h"
#include "maindb.h"
#include "lumora_config.h"
#include "publicunit.h"
#include "shippeddb.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <stdexcept>

namespace lumora::test {
namespace {

std::vector<jet::TableSpec> tables(const DatabaseContent &content)
{
    std::vector<jet::TableSpec> kept;
    // The specs are edited and moved out of the list, which relies on shippedTables() giving a
    // fresh list at each call.
    for (jet::TableSpec &t : shippedTables()) {
        if (std::find(content.omit.begin(), content.omit.end(), t.name) != content.omit.end())
            continue;
        for (jet::ColumnSpec &c : t.columns)
            if (t.name == "Usertb" && c.name == "Password" && content.passwordChars)
                c.length = content.passwordChars;
        kept.push_back(std::move(t));
    }
    return kept;
}

} // namespace

std::string defaultDatabasePassword()
{
    return LUMORA_DB_PASSWORD_DEFAULT;
}

void makeDatabase(const QString &folder, const DatabaseContent &content, const std::string &password)
{
    makeLocalDatabase(folder, content, password);
    // Other folders keep just their file: MoveToServer writes Option.ini by its bare name, not by
    // `folder`.
    if (OnServer() && folder == AppFolder())
        MoveToServer(folder);
}

void makeLocalDatabase(const QString &folder, const DatabaseContent &content, const std::string &password)
{
    // `folder` must end with a separator, as TestFolder::path() does, since DATA is appended
    // directly.
    const QString dataDir = folder + QStringLiteral("DATA");
    QDir().mkpath(dataDir);
    const std::string path = (dataDir + QStringLiteral("/db.mdb")).toStdString();
    jet::Database::create(path, password, tables(content));
    jet::OpenOptions options;
    options.password = password;
    auto db = jet::Database::open(path, options);
    db->begin();
    // Rows are skipped for an omitted Usertb or Teltb. Areatb isn't checked, so content that omits
    // it must list no categories.
    const auto has = [&content](const char *table) {
        return std::find(content.omit.begin(), content.omit.end(), table) == content.omit.end();
    };
    for (size_t i = 0; has("Usertb") && i < content.users.size(); ++i) {
        const UserRow &u = content.users[i];
        db->table("Usertb").insert({jet::Value::null(), jet::Value::text(u.name), jet::Value::text(u.password)});
    }
    for (const std::string &c : content.categories)
        db->table("Areatb").insert({jet::Value::null(), jet::Value::text(c)});
    const int categories = int(content.categories.size());
    for (int i = 0; has("Teltb") && i < content.members; ++i) {
        jet::Table &members = db->table("Teltb");
        // Members take the categories in turn: with two categories, M1, M2 and M3 get 1, 2 and 1.
        // This counts on Areatb numbering its new rows from 1. Without categories the field is
        // null.
        const std::string n = std::to_string(i + 1);
        members.insert({jet::Value::text("M" + n), jet::Value::text("会员" + n),
                        jet::Value::text(std::to_string(13900000000LL + i)),
                        categories ? jet::Value::integer(1 + i % categories) : jet::Value::null()});
    }
    db->commit();
}

std::vector<std::pair<std::string, std::string>> readUsers(const QString &folder)
{
    // Opened through the program's settings, so it reads the database that PointAtServer named.
    // The sort by Auid gives the rows a fixed order, which SQL doesn't promise without it.
    if (OnServer() && folder == AppFolder()) {
        db::Connection c;
        OpenMainConnection(c);
        std::vector<std::pair<std::string, std::string>> out;
        for (const QVariantList &r : c.execute(QStringLiteral("select UserName, Password from Usertb order by Auid")).rows)
            out.emplace_back(r[0].toString().toStdString(), r[1].toString().toStdString());
        return out;
    }
    jet::OpenOptions options;
    // Files made with a different password can't be read back through here.
    options.password = defaultDatabasePassword();
    options.readOnly = true;
    auto db = jet::Database::open((folder + QStringLiteral("DATA/db.mdb")).toStdString(), options);
    std::vector<std::pair<std::string, std::string>> out;
    jet::Table &t = db->table("Usertb");
    const int name = t.def().columnIndex("UserName"), pwd = t.def().columnIndex("Password");
    for (auto c = t.scan(); c->next();)
        out.emplace_back(c->values()[name].s, c->values()[pwd].s);
    return out;
}

TestFolder::TestFolder()
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    // The program's folder is one global setting, so keep one TestFolder alive at a time.
    SetAppFolder(path());
}

TestFolder::~TestFolder()
{
    // Runs before dir_ is destroyed, so the program's folder no longer names the directory when
    // that is deleted.
    SetAppFolder(QString());
}

QString TestFolder::path() const
{
    return dir_.path() + QLatin1Char('/');
}

QString TestFolder::file(const QString &name) const
{
    return path() + name;
}

void TestFolder::writeBytes(const QString &name, const QByteArray &bytes) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray TestFolder::readBytes(const QString &name) const
{
    QFile f(file(name));
    // A file that can't be opened gives empty bytes, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace lumora::test
