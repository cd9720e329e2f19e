#pragma once
// Shared routines every window uses: settings in Option.ini, the saved message in
// smstext.txt, the database password setting and the server's date and time.
#include <QDateTime>
#include <QString>

#include <stdexcept>

namespace db { class Connection; }

namespace lumora {

// A file the program could not write; the message names the file's full path.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The executable's folder, with its trailing separator. Tests point it elsewhere.
QString AppFolder();
void SetAppFolder(const QString &folder);  // empty: back to the executable's folder

// Windows INI semantics over a GBK file named relative to the executable's folder: names
// without regard to case, blanks and tabs trimmed around names and values, one pair of
// quotes dropped around a value, lines starting with ';' are comments.
// Reading never fails: a missing or unreadable file, a missing section or key reads as "".
QString ReadIniString(const QString &fileName, const QString &section, const QString &key);
// Creates the file, section and key as needed; other lines stay byte for byte. The file is
// replaced whole through a new file beside it, so it is never left cut short.
// Throws FileError naming the full path, with the file left as it was, when the file
// cannot be written (read-only file or folder) or exists but cannot be read.
void WriteIniString(const QString &fileName, const QString &section, const QString &key,
                    const QString &value);

// [DB] Password of the settings file `iniName` when set, else the build's default password.
QString DatabasePassword(const QString &iniName = QStringLiteral("Option.ini"));
// Full path of the shipped database: <executable's folder>DATA/db.mdb.
QString DatabasePath();
// The Jet connection string for `path` and `password`.
QString JetConnectionString(const QString &path, const QString &password);

// Saved message: Option.ini [SMS] qftext := "ok", then smstext.txt := `text` in GBK, lines
// separated by CR LF, no line break added at the end. Throws FileError when refused.
void SaveSmsText(const QString &text);
// When [SMS] qftext is non-empty and smstext.txt reads: its text with every kind of line
// break as "\n" (the editor's form) in `text`, and true. Otherwise false, `text` untouched.
bool LoadSmsText(QString &text);

// The database's current date and time, or the local clock (read first) when the
// database cannot tell. Never throws.
QDateTime GetServerDateTime(db::Connection &connection);

} // namespace lumora
