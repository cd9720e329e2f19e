#include "users.h"

#include "passwordhash.h"
#include "query.h"

namespace lumora {
namespace {

const QString kPassword = QStringLiteral("Password");

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

} // namespace

bool SeekUser(db::Query &query, const QString &userName, const QString &password)
{
    query.close();
    query.setSql(QStringLiteral("select * from Usertb where UserName = :UserName"));
    query.setParam(QStringLiteral("UserName"), userName);
    query.open();
    for (query.first(); !query.eof(); query.next()) {
        if (verifyPassword(utf8(query.field(kPassword).asString()), utf8(password)))
            return true;
    }
    return false;
}

void StorePassword(db::Query &query, const QString &password)
{
    const QString hash = QString::fromStdString(hashPassword(utf8(password)));
    query.edit();
    try {
        query.field(kPassword).setString(hash);
        query.post();
    } catch (...) {
        query.cancel();
        throw;
    }
}

void HashIfClearText(db::Query &query, const QString &password)
{
    if (!isHashed(utf8(query.field(kPassword).asString())))
        StorePassword(query, password);
}

} // namespace lumora
