#pragma once
// A runnable folder for tests: DATA/db.mdb made through the engine with the tables of the
// shipped database (the same code that makes it), and the folder installed as the
// program's folder.
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumora::test {

struct UserRow {
    std::string name;
    std::string password;  // stored as given: a hash or clear text
};

struct DatabaseContent {
    std::vector<UserRow> users;
    std::vector<std::string> categories;
    int members = 0;  // member rows, spread over the categories
    std::vector<std::string> omit;  // tables the file lacks ("Teltb", "Usertb")
    // Characters of Usertb.Password; 0 keeps the shipped size. kAccessDefaultTextSize is
    // what a database made elsewhere has.
    uint16_t passwordChars = 0;
};

// The size Access gives a new text column.
constexpr uint16_t kAccessDefaultTextSize = 50;

// The password the program uses by default for DATA/db.mdb.
std::string defaultDatabasePassword();

// Writes <folder>/DATA/db.mdb. Throws on failure. On the runs with the main database on a
// server (serverdb.h) the file is then copied there and Option.ini points at it.
void makeDatabase(const QString &folder, const DatabaseContent &content,
                  const std::string &password = defaultDatabasePassword());
// The file alone, for callers that add rows of their own before MoveToServer().
void makeLocalDatabase(const QString &folder, const DatabaseContent &content,
                       const std::string &password = defaultDatabasePassword());

// Every Password value of Usertb in storage order.
std::vector<std::pair<std::string, std::string>> readUsers(const QString &folder);

// A fresh temporary folder installed as the program's folder; put back on destruction.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    QString path() const;                  // with trailing separator
    QString file(const QString &name) const;
    void writeBytes(const QString &name, const QByteArray &bytes) const;
    QByteArray readBytes(const QString &name) const;

private:
    QTemporaryDir dir_;
};

} // namespace lumora::test
