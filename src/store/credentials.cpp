#include "credentials.h"

#include "publicunit.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <optional>

namespace lumora {

namespace {

const QString kService = QStringLiteral("Lumora");
int g_timeoutMs = 10000;
// Set once a request went unanswered: the rest of the run does without the store rather
// than making the operator wait for it again at every password.
bool g_storeSilent = false;

// Runs a keychain job to its end on a local event loop and hands it to `outcome` before it
// deletes itself. A store that does not answer in time counts as absent: the connections die
// with the loop, and the job finishes (and deletes itself) on its own later.
template <class Outcome>
void RunJob(QKeychain::Job *job, const QString &entry, Outcome outcome)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entry);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
        outcome(j);
        done = true;
        loop.quit();
    });
    QTimer::singleShot(g_timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!done)
        g_storeSilent = true;
}

// The stored text, "" for no entry, nullopt when no store answered.
std::optional<QString> ReadFromStore(const QString &entry)
{
    std::optional<QString> result;
    if (g_storeSilent)
        return result;
    auto *job = new QKeychain::ReadPasswordJob(kService);
    RunJob(job, entry, [&result](QKeychain::Job *j) {
        if (j->error() == QKeychain::NoError)
            result = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        else if (j->error() == QKeychain::EntryNotFound)
            result = QString();
    });
    return result;
}

bool WriteToStore(const QString &entry, const QString &value)
{
    bool ok = false;
    if (g_storeSilent)
        return ok;
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setTextData(value);
    RunJob(job, entry, [&ok](QKeychain::Job *j) { ok = j->error() == QKeychain::NoError; });
    return ok;
}

// The settings file trims blanks around a value and drops one pair of quotes around it: a
// secret that starts or ends with either is written inside quotes, so it reads back whole.
QString IniValueFor(const QString &secret)
{
    auto edge = [](QChar c) { return c.isSpace() || c == QLatin1Char('"'); };
    if (!secret.isEmpty() && (edge(secret.front()) || edge(secret.back())))
        return QLatin1Char('"') + secret + QLatin1Char('"');
    return secret;
}

} // namespace

QString SecretEntryName(const QString &iniName, const QString &section, const QString &key)
{
    const QString path = QDir::cleanPath(QDir(AppFolder()).absoluteFilePath(iniName));
    return path + QLatin1Char('/') + section + QLatin1Char('/') + key;
}

void SetCredentialStoreTimeout(int milliseconds)
{
    g_timeoutMs = milliseconds;
    g_storeSilent = false;
}

QString ReadSecret(const QString &iniName, const QString &section, const QString &key)
{
    const QString inFile = ReadIniString(iniName, section, key);
    if (!inFile.isEmpty())
        return inFile;
    return ReadFromStore(SecretEntryName(iniName, section, key)).value_or(QString());
}

bool WriteSecret(const QString &iniName, const QString &section, const QString &key,
                 const QString &value)
{
    if (WriteToStore(SecretEntryName(iniName, section, key), value)) {
        WriteIniString(iniName, section, key, QString());
        return true;
    }
    WriteIniString(iniName, section, key, IniValueFor(value));
    return false;
}

} // namespace lumora
