#pragma once
// Temporary stand-in for the credential store (same API); removed when the store lands.
#include <QString>

namespace lumora {
QString ReadSecret(const QString &iniName, const QString &section, const QString &key);
bool WriteSecret(const QString &iniName, const QString &section, const QString &key, const QString &value);
} // namespace lumora
