#include "publicunit.h"

#include "gbk.h"
#include "lumora_config.h"

#include "connection.h"
#include "dberror.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <optional>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumora {
namespace {

QString &folderOverride()
{
    static QString folder;
    return folder;
}

QString fullPath(const QString &fileName)
{
    return AppFolder() + fileName;
}

[[noreturn]] void throwNotWritable(const QString &path)
{
    throw FileError(QStringLiteral("无法写入文件：%1").arg(path));
}

[[noreturn]] void throwNotReadable(const QString &path)
{
    throw FileError(QStringLiteral("无法写入文件：%1（读不出文件现有的内容，文件保持原样）").arg(path));
}

// The file a write replaces: a symbolic link's target, so the link stays a link.
QByteArray replacedFile(const QString &path)
{
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : QString();
    return QFile::encodeName(target.isEmpty() ? path : target);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The rename itself reaches the disk only with its folder.
void syncFolder(const QByteArray &file)
{
    const int slash = file.lastIndexOf('/');
    const int fd = ::open(slash > 0 ? file.left(slash).constData() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Replaces the whole file through a new one beside it, written and synced before it is
// renamed over the old: an interrupted write leaves the old file or the new one, never a
// part. Where no new file can be made (a read-only folder) the write is refused rather than
// done in place, which could leave the file cut short. A file we may not write is not
// replaced either, though its folder would allow it.
void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = replacedFile(path);
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists) {
        const int fd = S_ISREG(old.st_mode) ? ::open(target.constData(), O_WRONLY | O_CLOEXEC) : -1;
        if (fd < 0)
            throwNotWritable(path);
        ::close(fd);
    }
    const int slash = target.lastIndexOf('/');
    QByteArray temp = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throwNotWritable(path);
    bool ok = ::fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode()) == 0 && writeAll(fd, bytes)
        && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        throwNotWritable(path);
    }
    syncFolder(target);
}

// The whole file; nothing when it does not exist. `readable` is false when it exists but
// could not be read whole.
std::optional<QByteArray> readWholeFile(const QString &path, bool *readable = nullptr)
{
    if (readable)
        *readable = true;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return bytes;
    }
    if (readable)
        *readable = !QFileInfo::exists(path);
    return std::nullopt;
}

// One INI file as byte lines (without "\n"; a CR LF file keeps its "\r"), so that the lines a
// write does not touch go back unchanged.
struct IniFile {
    std::vector<QByteArray> lines;
    bool finalNewline = true;

    static IniFile parse(const QByteArray &bytes)
    {
        IniFile f;
        if (bytes.isEmpty())
            return f;
        const QList<QByteArray> parts = bytes.split('\n');
        f.lines.assign(parts.begin(), parts.end());
        f.finalNewline = bytes.endsWith('\n');
        if (f.finalNewline)
            f.lines.pop_back();
        return f;
    }

    QByteArray bytes() const
    {
        QByteArray out;
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || finalNewline)
                out += '\n';
        }
        return out;
    }

    QByteArray eol() const
    {
        return !lines.empty() && !lines.front().endsWith('\r') ? QByteArray() : QByteArray("\r");
    }

    // Windows trims blanks and tabs only: a full-width space (GBK A1A1) is part of a value.
    static QString trimmed(const QString &s)
    {
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        qsizetype first = 0, end = s.size();
        while (first < end && blank(s[first]))
            ++first;
        while (end > first && blank(s[end - 1]))
            --end;
        return s.mid(first, end - first);
    }

    // A line's text without its line break.
    static QString text(const QByteArray &line)
    {
        return trimmed(fromGbk(line.endsWith('\r') ? line.chopped(1) : line));
    }

    // Section name of a "[name]" line, or nothing.
    static std::optional<QString> sectionName(const QByteArray &line)
    {
        const QString t = text(line);
        if (!t.startsWith(QLatin1Char('[')))
            return std::nullopt;
        const int close = t.indexOf(QLatin1Char(']'));
        return trimmed(t.mid(1, close < 0 ? -1 : close - 1));
    }

    // Key of a "key=value" line, or nothing (comments and other lines are no keys).
    static std::optional<QString> keyName(const QByteArray &line)
    {
        const QString t = text(line);
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0 || t.startsWith(QLatin1Char(';')))
            return std::nullopt;
        return trimmed(t.left(eq));
    }

    static QString valueOf(const QByteArray &line)
    {
        const QString t = text(line);
        QString v = trimmed(t.mid(t.indexOf(QLatin1Char('=')) + 1));
        // Windows drops one pair of quotes around a value.
        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))
            && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return v;
    }

    static bool same(const QString &a, const QString &b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

    // [first, end) line range of the section's body; nothing when the section is absent.
    std::optional<std::pair<size_t, size_t>> section(const QString &name) const
    {
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto s = sectionName(lines[i]);
            if (!s || !same(*s, name))
                continue;
            size_t end = i + 1;
            while (end < lines.size() && !sectionName(lines[end]))
                ++end;
            return std::make_pair(i + 1, end);
        }
        return std::nullopt;
    }

    std::optional<size_t> key(std::pair<size_t, size_t> range, const QString &name) const
    {
        for (size_t i = range.first; i < range.second; ++i) {
            const auto k = keyName(lines[i]);
            if (k && same(*k, name))
                return i;
        }
        return std::nullopt;
    }

    QString read(const QString &sectionName, const QString &keyName) const
    {
        const auto range = section(sectionName);
        if (!range)
            return QString();
        const auto k = key(*range, keyName);
        return k ? valueOf(lines[*k]) : QString();
    }

    // Lines are about to follow the last one: it gets the file's line break if it had none.
    void terminateLastLine(const QByteArray &end)
    {
        if (!finalNewline && !lines.empty() && !lines.back().endsWith('\r'))
            lines.back() += end;
        finalNewline = true;
    }

    void write(const QString &sectionName, const QString &keyName, const QString &value)
    {
        const QByteArray end = eol();
        const auto range = section(sectionName);
        if (!range) {
            terminateLastLine(end);
            lines.push_back(toGbk(QLatin1Char('[') + sectionName + QLatin1Char(']')) + end);
            lines.push_back(toGbk(keyName + QLatin1Char('=') + value) + end);
            finalNewline = true;
            return;
        }
        if (const auto k = key(*range, keyName)) {
            QByteArray &line = lines[*k];
            const QByteArray lineEnd = line.endsWith('\r') ? QByteArray("\r") : QByteArray();
            line = toGbk(*IniFile::keyName(line) + QLatin1Char('=') + value) + lineEnd;
            return;
        }
        // A new key goes after the section's last non-blank line.
        size_t at = range->second;
        while (at > range->first && text(lines[at - 1]).isEmpty())
            --at;
        if (at == lines.size())
            terminateLastLine(end);
        lines.insert(lines.begin() + at, toGbk(keyName + QLatin1Char('=') + value) + end);
    }
};

// Every kind of line break (CR, LF, CR LF) as "\n".
QString withLf(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString savedMessagePath()
{
    return fullPath(QStringLiteral("smstext.txt"));
}

} // namespace

QString AppFolder()
{
    QString folder = folderOverride();
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

void SetAppFolder(const QString &folder)
{
    folderOverride() = folder;
}

QString ReadIniString(const QString &fileName, const QString &section, const QString &key)
{
    const auto bytes = readWholeFile(fullPath(fileName));
    return bytes ? IniFile::parse(*bytes).read(section, key) : QString();
}

void WriteIniString(const QString &fileName, const QString &section, const QString &key,
                    const QString &value)
{
    const QString path = fullPath(fileName);
    // A file that exists but cannot be read is never taken for an empty one: writing it back
    // would lose every other setting.
    bool readable = true;
    const auto bytes = readWholeFile(path, &readable);
    if (!readable)
        throwNotReadable(path);
    IniFile file = IniFile::parse(bytes.value_or(QByteArray()));
    file.write(section, key, value);
    writeWholeFile(path, file.bytes());
}

QString DatabasePassword(const QString &iniName)
{
    const QString configured = ReadIniString(iniName, QStringLiteral("DB"), QStringLiteral("Password"));
    return configured.isEmpty() ? QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT) : configured;
}

QString DatabasePath()
{
    return AppFolder() + QStringLiteral("DATA/db.mdb");
}

QString JetConnectionString(const QString &path, const QString &password)
{
    // Values are quoted where they hold a separator, so a path or password cannot add
    // parts of its own to the string.
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=")
        + db::ConnectionString::quoteValue(path) + QStringLiteral(";Persist Security Info=False")
        + QStringLiteral(";Jet OLEDB:Database Password=") + db::ConnectionString::quoteValue(password);
}

void SaveSmsText(const QString &text)
{
    WriteIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), QStringLiteral("qftext"),
                   QStringLiteral("ok"));
    writeWholeFile(savedMessagePath(), toGbk(withLf(text).replace(QLatin1Char('\n'), QLatin1String("\r\n"))));
}

bool LoadSmsText(QString &text)
{
    if (ReadIniString(QStringLiteral("Option.ini"), QStringLiteral("SMS"), QStringLiteral("qftext"))
            .isEmpty())
        return false;
    const auto bytes = readWholeFile(savedMessagePath());
    if (!bytes)
        return false;
    text = withLf(fromGbk(*bytes));
    return true;
}

namespace {

// The local clock. The system's time zone is looked up again at most once a second, so a
// loop that stamps one row per number does not pay the C library's look-up for every row,
// and a change of the zone is still seen within a second.
QDateTime localNow()
{
    static QTimeZone zone;
    static qint64 zoneRead = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!zone.isValid() || now - zoneRead > 1000 || now < zoneRead) {
        zone = QTimeZone::systemTimeZone();
        zoneRead = now;
    }
    return zone.isValid() ? QDateTime::fromMSecsSinceEpoch(now, zone) : QDateTime::currentDateTime();
}

} // namespace

QDateTime GetServerDateTime(db::Connection &connection)
{
    // A database that has no GetDate() keeps not having it while the connection is on the
    // same database: a loop that stamps one row per number then does not pay for a failed
    // statement per row.
    static const char *const kNoClock = "lumoraNoServerClockFor";
    const QDateTime local = localNow();
    if (connection.property(kNoClock).toString() == connection.connectionString() && connection.isOpen())
        return local;
    try {
        const db::ResultSet rs = connection.execute(QStringLiteral("select GetDate() as ServerDateTime"));
        if (!rs.rows.empty()) {
            const QDateTime server = rs.value(0, QStringLiteral("ServerDateTime")).toDateTime();
            if (server.isValid())
                return server;
        }
    } catch (const db::Error &e) {
        // The local database has no such function: the local clock stands in.
        if (e.text().contains(QLatin1String("no such function"), Qt::CaseInsensitive))
            connection.setProperty(kNoClock, connection.connectionString());
    } catch (...) {
    }
    return local;
}

} // namespace lumora
