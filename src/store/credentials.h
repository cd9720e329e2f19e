#pragma once
// Passwords of outside services (the SMS gateway, the main database server, source databases
// of the synchronisation).
// They are kept in the desktop's secret service (the freedesktop Secret Service on the
// session bus: gnome-keyring, KWallet and others), under an entry named by an identity of
// the settings file kept in the file itself ([Credentials] StoreId, made once), section and
// key, so that the entry survives the program folder being moved or reached another way and
// two installations keep apart; the settings file then holds the key empty. A machine with
// no secret service keeps them in the settings file, and the operator is told so each time.
//
// Every request to the service waits with the window responsive: the wait cursor, the event
// loop running (painting, the service's own unlock prompt answered), the operator's input to
// this program held back until it ends.
#include <QString>

class QWidget;

namespace lumora {

// What a read of a secret found.
struct SecretRead {
    enum Outcome {
        Found,       // `value` is the secret (it may be empty)
        NotSaved,    // no value in the settings file and no entry in the store
        Unreadable,  // a store is there but could not be read: locked, no answer, an error
    };
    Outcome outcome = NotSaved;
    QString value;
    QString problem;  // Unreadable: why, in Chinese, for the operator
    bool found() const { return outcome == Found; }
};

// The secret of (section, key) of the settings file `iniName` (relative to the program
// folder, as ReadIniString). A value in the settings file comes first: a store write always
// empties it, so one found there is an older installation's or a fallback write's, and the
// newer of the two. Otherwise the store's entry; an entry under the name of earlier versions
// (the settings file's full path) is moved to the present name on its first read. A locked
// store is asked to unlock, and its prompt is waited for. Shows nothing; never throws.
SecretRead ReadSecret(const QString &iniName, const QString &section, const QString &key);

enum class SecretWrite {
    InStore,         // in the store; the key in the settings file emptied
    InSettingsFile,  // in the settings file in clear text, and the operator was told
    NotWritten,      // the store failed and the operator declined the settings file
};

// Stores the secret in the store, then empties the key in the settings file. Nothing secret
// goes into the settings file without the operator being told, each time: on a machine with
// no store the value goes there with a note; where a store is there but fails (locked, the
// unlock or creation of the keyring declined, no answer) the operator is asked whether to
// keep it there instead. An empty value needs neither. Throws FileError (as WriteIniString)
// when the settings file cannot be written.
SecretWrite WriteSecret(const QString &iniName, const QString &section, const QString &key,
                        const QString &value, QWidget *parent = nullptr);

// Moves a secret found in clear in the settings file (an older installation's, or typed there
// by hand) into the store, and empties the key there. Silent: where there is no store, where
// it would prompt (locked, or no keyring yet), fails, or the settings file cannot be written,
// the secret stays where it is (the fallback of WriteSecret keeps secrets there too). True
// when it was moved.
bool MoveSecretIntoStore(const QString &iniName, const QString &section, const QString &key);

// The entry name in the store for (section, key) of `iniName`: its identity, section and key.
// Makes the identity (and writes it to the settings file) when there is none yet.
QString SecretEntryName(const QString &iniName, const QString &section, const QString &key);

// How long one request to the store may take before it counts as not answering (an unlock
// prompt the store shows is waited for without this limit).
void SetCredentialStoreTimeout(int milliseconds);

} // namespace lumora
