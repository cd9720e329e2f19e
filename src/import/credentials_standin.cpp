/*
 * Passes secrets straight through to the INI-file helpers, with the caller's file, section and key
 * names used unchanged.
 */
#include "credentials_standin.h"

#include "publicunit.h"

namespace lumora {

QString ReadSecret(const QString &iniName, const QString &section, const QString &key)
{
    return ReadIniString(iniName, section, key);
}

bool WriteSecret(const QString &iniName, const QString &section, const QString &key, const QString &value)
{
    WriteIniString(iniName, section, key, value);
    return false;
}

} // namespace lumora
