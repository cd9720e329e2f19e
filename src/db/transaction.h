// One transaction over the statements a caller runs on a connection, whatever the server:
// the SQL front end's on an Access file, the driver's on an ODBC server.
#pragma once

namespace db {

class Connection;

class Transaction {
public:
    explicit Transaction(Connection& connection);  // begins; throws Error
    ~Transaction();                                 // rolls back unless committed
    void commit();                                  // throws Error; nothing is kept then
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    void end(bool commit);
    Connection& connection_;
    bool open_ = true;
};

}  // namespace db
