// Test databases for the data-access tests: the members schema in a fresh file, either an
// Access file made by the engine or a plain SQLite file behind the same query code.
#pragma once

#include <connection.h>

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace dbtest {

enum class Backend { Sqlite, Jet };

// A database with the tables Areatb, Teltb, Usertb, OptionTable and SmsTable, empty.
class TestDb {
public:
    // Returns null and sets *whyNot when this backend cannot be had here.
    static std::unique_ptr<TestDb> make(Backend backend, QString* whyNot);

    Backend backend() const { return backend_; }
    QString path() const { return path_; }
    QString connectionString() const;
    // A new connection to the file, opened.
    std::unique_ptr<db::Connection> connect() const;

private:
    Backend backend_ = Backend::Sqlite;
    QTemporaryDir dir_;
    QString path_;
};

// The password of the test Access files: ';' and '=' exercise the connection string quoting.
QString testPassword();

// Categories 东区 and 西区, then members M001..M005 in areas east, west, east, none, west.
// Returns the two category ids.
std::pair<qint64, qint64> seedMembers(db::Connection& conn);

// count members M000001... with names and numbers, spread over areas 1..10, in one transaction.
void fillMembers(db::Connection& conn, int count);

// A copy of a file of $JET_FIXTURES in a temporary folder; "" when the fixtures are absent.
QString copyFixture(const QString& name, QTemporaryDir& dir);

// Backend as a test data row tag.
const char* backendName(Backend backend);

}  // namespace dbtest
