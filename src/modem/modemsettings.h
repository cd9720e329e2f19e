#pragma once
// Settings of the modem-side service: section [Modem] of Option.ini, overridden by the
// command line, and the database the desktop program uses (DATA/db.mdb beside the settings
// file, [DB] Password).
#include <QString>
#include <QStringList>

namespace lumora::modem {

struct ModemSettings {
    QString iniPath;  // full path of the settings file
    QString device = QStringLiteral("/dev/ttyUSB0");
    QString connection = QStringLiteral("at115200");  // libgammu's connection name
    QString model;                                    // libgammu's model; empty: ask the phone
    int pollSeconds = 10;                             // pause between looks at an empty queue
    int retries = 3;                                  // tries of a message the modem refuses
    QString smsc;                                     // empty: the SIM's own service centre
    QString logFile;                                  // empty: standard error
    int timeoutSeconds = 30;                          // longest wait for the modem's answer to a send
    QString name;                                     // this instance, as its claims record it
    bool once = false;                                // send what is queued now, then end

    QString databasePath;
    QString databasePassword;
};

enum class CommandLine { Run, Help, Invalid };

// Reads the command line (arguments without the program's name), then the settings file it
// names (default: Option.ini in `programFolder`), the command line winning over the file.
// Help: `message` holds the help text; Invalid: the reason, in Chinese.
CommandLine ReadSettings(const QStringList &arguments, const QString &programFolder, ModemSettings &settings,
                         QString &message);

}  // namespace lumora::modem
