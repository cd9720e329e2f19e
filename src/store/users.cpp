/*
 * Checks a user's password and replaces the stored one by its hash, all through a query the caller
 * owns. SeekUser leaves the query on the matching row; StorePassword and HashIfClearText work on
 * the current row, so they belong after a successful search.
 */
#include "users.h"

#include "passwordhash.h"

#include "dberror.h"
#include "query.h"

namespace lumora {
namespace {

const QString kPassword = QStringLiteral("Password");

std::string utf8(const QString &s)
{
    return s.toUtf8().toStdString();
}

// A column too narrow for any hashed form is named before anything is written: storing the
// password in clear text instead is no option.
void requireRoomForHash(const db::Query &query)
{
    const int chars = query.fieldSize(query.fieldIndex(kPassword));
    // A size of 0 is let through as no stated limit.
    if (chars == 0 || chars >= int(kHashedPasswordChars))
        return;
    throw db::Error(QStringLiteral("Usertb 表的 Password 列只能存 %1 个字符，存不下加密后的密码（需要 %2 个字符），"
                                   "请把这一列改为至少 %2 个字符的文本.")
                        .arg(chars)
                        .arg(int(kHashedPasswordChars)));
}

} // namespace

bool SeekUser(db::Query &query, const QString &userName, const QString &password)
{
    query.close();
    query.setSql(QStringLiteral("select * from Usertb where UserName = :UserName"));
    query.setParam(QStringLiteral("UserName"), userName);
    query.open();
    // Rows sharing the name are tried in turn until a password fits.
    for (query.first(); !query.eof(); query.next()) {
        if (verifyPassword(utf8(query.field(kPassword).asString()), utf8(password)))
            return true;
    }
    return false;
}

void StorePassword(db::Query &query, const QString &password)
{
    // Checked before edit(), so a refusal leaves the row untouched.
    requireRoomForHash(query);
    const QString hash = QString::fromStdString(hashPassword(utf8(password)));
    query.edit();
    try {
        query.field(kPassword).setString(hash);
        query.post();
    } catch (...) {
        // Drops the unfinished edit before passing the failure on, so the query is not left in
        // edit mode.
        query.cancel();
        throw;
    }
}

void HashIfClearText(db::Query &query, const QString &password)
{
    // A value already hashed is left alone, so repeated calls do not hash it again.
    if (!isHashed(utf8(query.field(kPassword).asString())))
        StorePassword(query, password);
}

} // namespace lumora
