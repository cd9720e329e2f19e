#pragma once
// The private secret service of the keyring runs (tests/support/with-keyring.sh), worked
// from the outside as the desktop would: locked, unlocked again with its password, stopped
// (the bus starts it anew, locked, at the next request), entries written as earlier versions
// named them; and a stand-in that holds the service's bus name in its place.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace lumora::test {

namespace keyring {

// True in the keyring run.
bool Available();
// Locks the default keyring, as the desktop does after a time or on the operator's word.
bool Lock();
// Unlocks it with its password (what answering the unlock prompt does).
bool Unlock();
// Ends the keyring daemon of this run and waits until its bus name is free.
bool Stop();
// Stops the daemon and sets its keyring files aside: the next request meets a store with no
// keyring yet. RestoreKeyrings stops that one, puts the files back and unlocks them again.
bool StopWithoutKeyrings();
bool RestoreKeyrings();
// Writes an entry with the attributes earlier versions gave theirs; false on failure.
bool PutEntry(const QString &entry, const QString &value);
// How many items carry the entry's name (locked or not).
int Entries(const QString &entry);

} // namespace keyring

// Holds the secret service's bus name (call keyring::Stop first). Silent: takes every request
// and answers none. Otherwise it serves one locked entry whose unlock prompt completes
// `promptMs` after it was shown.
class StandInStore {
public:
    StandInStore();
    ~StandInStore();
    bool start();
    bool silent = true;
    int promptMs = 0;
    QByteArray secret;
    int prompts = 0;  // prompts shown

private:
    class Object;
    std::unique_ptr<Object> object_;
};

} // namespace lumora::test
