#include "credentials.h"

#include "publicunit.h"
#include "secretservice.h"
#include "ui/dialogs.h"
#include "ui/waitcursor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <optional>

namespace lumora {

namespace {

using Attributes = QMap<QString, QString>;
using Paths = QList<QDBusObjectPath>;

using namespace secretservice;

const QString kNoPath = QStringLiteral("/");
// Entries carry the attributes earlier versions wrote through their keychain library, so
// that the entries they left are found (and an earlier version still finds ours).
const QString kService = QStringLiteral("Lumora");
const QString kIdSection = QStringLiteral("Credentials");
const QString kIdKey = QStringLiteral("StoreId");

int g_timeoutMs = 10000;
// An unlock prompt is the operator's to answer; past this it counts as declined.
constexpr int kPromptLimitMs = 5 * 60 * 1000;

// Why the store could not serve a request, in the operator's words.
struct StoreFault {
    QString text;
};

StoreFault lockedFault()
{
    return {QStringLiteral("密码保管服务(钥匙环)已锁定，没有解锁。")};
}

StoreFault notCreatedFault()
{
    return {QStringLiteral("密码保管服务还没有钥匙环，也没有创建。")};
}

StoreFault faultOf(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return {QStringLiteral("密码保管服务没有响应。")};
    if (name == QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
        return lockedFault();
    return {QStringLiteral("密码保管服务出错。(") + reply.errorMessage() + QLatin1Char(')')};
}

// Waits for one prompt's Completed signal, or for the store to leave the bus.
class PromptWatch : public QObject {
    Q_OBJECT
public:
    bool completed = false;
    bool dismissed = true;
    QVariant result;
    QEventLoop loop;

public slots:
    void onCompleted(bool wasDismissed, const QDBusVariant &value)
    {
        completed = true;
        dismissed = wasDismissed;
        result = value.variant();
        loop.quit();
    }
    void onGone() { loop.quit(); }
};

// One conversation with the Secret Service: a session of its own (a store restarted since
// the last request is met afresh), every call waited for on a local event loop that holds
// back the operator's input, within the time-out.
class StoreClient {
public:
    StoreClient() : bus_(QDBusConnection::sessionBus())
    {
        static const bool registered = [] {
            qDBusRegisterMetaType<secretservice::Secret>();
            qDBusRegisterMetaType<Attributes>();
            qDBusRegisterMetaType<Paths>();
            return true;
        }();
        Q_UNUSED(registered);
    }
    ~StoreClient()
    {
        if (!session_.path().isEmpty())
            bus_.send(QDBusMessage::createMethodCall(kBusName, session_.path(),
                                                     QStringLiteral("org.freedesktop.Secret.Session"),
                                                     QStringLiteral("Close")));
    }
    StoreClient(const StoreClient &) = delete;
    StoreClient &operator=(const StoreClient &) = delete;

    // A store on this machine: one running on the session bus, or one the bus starts.
    bool present()
    {
        if (!bus_.isConnected())
            return false;
        if (callBus(QStringLiteral("NameHasOwner"), {kBusName}).arguments().value(0).toBool())
            return true;
        return callBus(QStringLiteral("ListActivatableNames"), {}).arguments().value(0).toStringList().contains(kBusName);
    }

    // The entry's text, or nullopt when there is none. A locked entry is unlocked first.
    std::optional<QString> lookup(const QString &entry)
    {
        const QDBusMessage found = call(kServicePath, kServiceIface, QStringLiteral("SearchItems"),
                                        {QVariant::fromValue(searchAttributes(entry))});
        Paths unlocked = paths(found, 0);
        const Paths locked = paths(found, 1);
        if (unlocked.isEmpty() && locked.isEmpty())
            return std::nullopt;
        if (unlocked.isEmpty()) {
            unlock(locked);
            unlocked = locked;
        }
        const QDBusMessage got = call(unlocked.first().path(), kItemIface, QStringLiteral("GetSecret"),
                                      {QVariant::fromValue(session())});
        return QString::fromUtf8(qdbus_cast<secretservice::Secret>(got.arguments().value(0)).value);
    }

    // Stores `value` as the entry in the default keyring, made (and unlocked) as needed.
    void write(const QString &entry, const QString &label, const QString &value)
    {
        const QDBusObjectPath collection = defaultCollection();
        if (isLocked(collection))
            unlock({collection});
        Attributes attributes = searchAttributes(entry);
        attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
        attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
        const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"), label},
                                     {QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                                      QVariant::fromValue(attributes)}};
        const secretservice::Secret secret{session(), QByteArray(), value.toUtf8(), QStringLiteral("text/plain")};
        const QDBusMessage made = call(collection.path(), kCollectionIface, QStringLiteral("CreateItem"),
                                       {properties, QVariant::fromValue(secret), true});
        if (path(made, 0).path() == kNoPath)
            awaitPrompt(path(made, 1));
    }

    // Whether a write goes through without a prompt of the store's: the default keyring is
    // there and unlocked.
    bool writableWithoutPrompt()
    {
        const QDBusObjectPath collection = defaultAlias();
        return collection.path() != kNoPath && !isLocked(collection);
    }

    // Deletes every unlocked item of the entry.
    void remove(const QString &entry)
    {
        const QDBusMessage found = call(kServicePath, kServiceIface, QStringLiteral("SearchItems"),
                                        {QVariant::fromValue(searchAttributes(entry))});
        for (const QDBusObjectPath &item : paths(found, 0)) {
            const QDBusMessage deleted = call(item.path(), kItemIface, QStringLiteral("Delete"), {});
            awaitPrompt(path(deleted, 0));
        }
    }

private:
    static Attributes searchAttributes(const QString &entry)
    {
        return {{QStringLiteral("user"), entry}, {QStringLiteral("server"), kService}};
    }
    static QDBusObjectPath path(const QDBusMessage &reply, int index)
    {
        return qvariant_cast<QDBusObjectPath>(reply.arguments().value(index));
    }
    static Paths paths(const QDBusMessage &reply, int index)
    {
        return qdbus_cast<Paths>(reply.arguments().value(index));
    }

    QDBusMessage callBus(const QString &method, const QVariantList &args)
    {
        return await(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), method),
                     args);
    }
    QDBusMessage call(const QString &objectPath, const QString &iface, const QString &method, const QVariantList &args)
    {
        return await(QDBusMessage::createMethodCall(kBusName, objectPath, iface, method), args);
    }
    QDBusMessage await(QDBusMessage request, const QVariantList &args)
    {
        request.setArguments(args);
        const QDBusPendingCall pending = bus_.asyncCall(request, g_timeoutMs);
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        if (!watcher.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        const QDBusMessage reply = watcher.reply();
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw faultOf(reply);
        return reply;
    }

    QDBusObjectPath session()
    {
        if (session_.path().isEmpty())
            session_ = path(call(kServicePath, kServiceIface, QStringLiteral("OpenSession"),
                                 {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))}),
                            1);
        return session_;
    }

    bool isLocked(const QDBusObjectPath &collection)
    {
        const QDBusMessage reply = call(collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kCollectionIface, QStringLiteral("Locked")});
        return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().toBool();
    }

    void unlock(const Paths &objects)
    {
        const QDBusMessage reply = call(kServicePath, kServiceIface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
        if (paths(reply, 0).size() < objects.size())
            awaitPrompt(path(reply, 1));
    }

    // The default keyring, or "/" where there is none.
    QDBusObjectPath defaultAlias()
    {
        return path(call(kServicePath, kServiceIface, QStringLiteral("ReadAlias"), {QStringLiteral("default")}), 0);
    }

    // The default keyring; where there is none yet, the store makes one (with its prompt).
    QDBusObjectPath defaultCollection()
    {
        const QDBusObjectPath existing = defaultAlias();
        if (existing.path() != kNoPath)
            return existing;
        const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Default keyring")}};
        const QDBusMessage made = call(kServicePath, kServiceIface, QStringLiteral("CreateCollection"),
                                       {properties, QStringLiteral("default")});
        if (path(made, 0).path() != kNoPath)
            return path(made, 0);
        return qvariant_cast<QDBusObjectPath>(awaitPrompt(path(made, 1), notCreatedFault()));
    }

    // Shows the store's prompt and waits, the window responsive, for the operator to answer
    // it; declined (or not answered in the limit, or the store gone) throws `declined`.
    QVariant awaitPrompt(const QDBusObjectPath &prompt, const StoreFault &declined = lockedFault())
    {
        if (prompt.path().isEmpty() || prompt.path() == kNoPath)
            return {};
        PromptWatch watch;
        bus_.connect(kBusName, prompt.path(), kPromptIface, QStringLiteral("Completed"), &watch,
                     SLOT(onCompleted(bool, QDBusVariant)));
        QDBusServiceWatcher gone(kBusName, bus_, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &watch, &PromptWatch::onGone);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &watch.loop, &QEventLoop::quit);
        call(prompt.path(), kPromptIface, QStringLiteral("Prompt"), {QString()});
        limit.start(kPromptLimitMs);
        if (!watch.completed)
            watch.loop.exec(QEventLoop::ExcludeUserInputEvents);
        bus_.disconnect(kBusName, prompt.path(), kPromptIface, QStringLiteral("Completed"), &watch,
                        SLOT(onCompleted(bool, QDBusVariant)));
        if (!watch.completed)
            bus_.send(QDBusMessage::createMethodCall(kBusName, prompt.path(), kPromptIface, QStringLiteral("Dismiss")));
        if (!watch.completed || watch.dismissed)
            throw declined;
        return watch.result;
    }

    ui::WaitCursor cursor_;  // the program's own windows keep painting
    QDBusConnection bus_;
    QDBusObjectPath session_;
};

QString entryName(const QString &id, const QString &section, const QString &key)
{
    return id + QLatin1Char('/') + section + QLatin1Char('/') + key;
}

// Names earlier versions gave the entry: the settings file's full path as the program was
// started, and the same file with its links resolved.
QStringList oldEntryNames(const QString &iniName, const QString &section, const QString &key)
{
    const QString path = QDir::cleanPath(QDir(AppFolder()).absoluteFilePath(iniName));
    QStringList names{entryName(path, section, key)};
    const QString realFolder = QFileInfo(AppFolder()).canonicalFilePath();
    const QString real = realFolder.isEmpty() ? QString() : QDir::cleanPath(QDir(realFolder).absoluteFilePath(iniName));
    if (!real.isEmpty() && real != path)
        names << entryName(real, section, key);
    return names;
}

QString entryLabel(const QString &section, const QString &key)
{
    return kService + QLatin1Char(' ') + section + QLatin1Char('/') + key;
}

// Moves a secret found under an old name to the present one; where that cannot be done now
// (the settings file refused, the store failed) the old entry stays for the next read.
void moveEntry(StoreClient &store, const QString &iniName, const QString &section, const QString &key,
               const QString &oldName, const QString &value)
{
    try {
        store.write(SecretEntryName(iniName, section, key), entryLabel(section, key), value);
        store.remove(oldName);
    } catch (const FileError &) {
    } catch (const StoreFault &) {
    }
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

SecretRead foundSecret(const QString &value)
{
    SecretRead read;
    read.outcome = SecretRead::Found;
    read.value = value;
    return read;
}

SecretRead readFromStore(const QString &iniName, const QString &section, const QString &key)
{
    StoreClient store;
    if (!store.present())
        return {};
    const QString id = ReadIniString(iniName, kIdSection, kIdKey);
    if (!id.isEmpty()) {
        if (const auto value = store.lookup(entryName(id, section, key)))
            return foundSecret(*value);
    }
    for (const QString &oldName : oldEntryNames(iniName, section, key)) {
        if (const auto value = store.lookup(oldName)) {
            moveEntry(store, iniName, section, key, oldName, *value);
            return foundSecret(*value);
        }
    }
    return {};
}

// True when the store took the secret, false when there is no store on this machine.
bool writeToStore(const QString &iniName, const QString &section, const QString &key, const QString &value)
{
    StoreClient store;
    if (!store.present())
        return false;
    store.write(SecretEntryName(iniName, section, key), entryLabel(section, key), value);
    return true;
}

} // namespace

QString SecretEntryName(const QString &iniName, const QString &section, const QString &key)
{
    QString id = ReadIniString(iniName, kIdSection, kIdKey);
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        WriteIniString(iniName, kIdSection, kIdKey, id);
    }
    return entryName(id, section, key);
}

void SetCredentialStoreTimeout(int milliseconds)
{
    g_timeoutMs = milliseconds;
}

SecretRead ReadSecret(const QString &iniName, const QString &section, const QString &key)
{
    const QString inFile = ReadIniString(iniName, section, key);
    if (!inFile.isEmpty())
        return foundSecret(inFile);
    try {
        return readFromStore(iniName, section, key);
    } catch (const StoreFault &fault) {
        SecretRead read;
        read.outcome = SecretRead::Unreadable;
        read.problem = fault.text;
        return read;
    }
}

SecretWrite WriteSecret(const QString &iniName, const QString &section, const QString &key,
                        const QString &value, QWidget *parent)
{
    QString problem;
    try {
        if (writeToStore(iniName, section, key, value)) {
            WriteIniString(iniName, section, key, QString());
            return SecretWrite::InStore;
        }
    } catch (const StoreFault &fault) {
        problem = fault.text;
    }
    if (!value.isEmpty() && !problem.isEmpty()
        && !ui::AskQuestion(problem + QStringLiteral("\n是否把密码以明文保存在 %1 中?").arg(iniName),
                            QStringLiteral("保存密码"), parent))
        return SecretWrite::NotWritten;
    WriteIniString(iniName, section, key, IniValueFor(value));
    if (!value.isEmpty() && problem.isEmpty())
        ui::ShowInformation(QStringLiteral("本机没有可用的密码保管服务，密码以明文保存在 %1 中。").arg(iniName), parent);
    return SecretWrite::InSettingsFile;
}

bool MoveSecretIntoStore(const QString &iniName, const QString &section, const QString &key)
{
    const QString inFile = ReadIniString(iniName, section, key);
    if (inFile.isEmpty())
        return false;
    try {
        // Nothing the operator did asked for this: no unlock or new-keyring prompt for it.
        StoreClient store;
        if (!store.present() || !store.writableWithoutPrompt())
            return false;
        store.write(SecretEntryName(iniName, section, key), entryLabel(section, key), inFile);
        WriteIniString(iniName, section, key, QString());
        return true;
    } catch (const StoreFault &) {
    } catch (const FileError &) {
    }
    return false;
}

} // namespace lumora

#include "credentials.moc"
