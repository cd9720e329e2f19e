#pragma once
// Passwords of outside services (the SMS gateway, source databases of the synchronisation).
// They are kept in the desktop's credential store, under a key made of the settings file's
// full path, section and key, so that two installations keep apart; the settings file then
// holds the key empty. A machine without a credential store keeps them in the settings file
// as before.
#include <QString>

namespace lumora {

// The secret of (section, key) of the settings file `iniName` (relative to the program
// folder, as ReadIniString). A value in the settings file comes first: a store write always
// empties it, so one found there is an older installation's or a fallback write's, and the
// newer of the two. Otherwise the credential store's entry, or "" when there is none or no
// store answers. Never throws.
QString ReadSecret(const QString &iniName, const QString &section, const QString &key);

// Stores the secret: in the credential store, then empties the key in the settings file;
// where no credential store answers, in the settings file. True when it went to the
// credential store, false when it fell back. Throws FileError (as WriteIniString) when the
// settings file cannot be written.
bool WriteSecret(const QString &iniName, const QString &section, const QString &key,
                 const QString &value);

// The entry name in the credential store for (section, key) of `iniName`.
QString SecretEntryName(const QString &iniName, const QString &section, const QString &key);

// How long one request to the credential store may take before it counts as not answering;
// after one such request the rest of the run does without the store. Setting it starts over.
void SetCredentialStoreTimeout(int milliseconds);

} // namespace lumora
