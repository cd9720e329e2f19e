#include "keyring.h"

#include "secretservice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace lumora::test {

namespace {

using WireSecret = secretservice::Secret;
using Attributes = QMap<QString, QString>;
using Paths = QList<QDBusObjectPath>;
using SecretMap = QMap<QDBusObjectPath, WireSecret>;
const QString kName = secretservice::kBusName;
const QString kPath = secretservice::kServicePath;
const QString kService = secretservice::kServiceIface;
const QString kLogin = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kPromptPath = QStringLiteral("/org/freedesktop/secrets/prompt/standin");
const QString kItemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/secrets/session/standin");

void registerTypes()
{
    static const bool once = [] {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<Paths>();
        qDBusRegisterMetaType<SecretMap>();
        return true;
    }();
    Q_UNUSED(once);
}

// Blocks for up to five seconds. A timeout or a missing service comes back as an error message,
// not an exception, which ok() turns into false.
QDBusMessage call(const QString &path, const QString &iface, const QString &method, const QVariantList &args)
{
    registerTypes();
    QDBusMessage m = QDBusMessage::createMethodCall(kName, path, iface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
}

bool ok(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning("secret service: %s", qPrintable(reply.errorMessage()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The reply holds the algorithm's output first and the session path second, hence value(1). After
// a failed call that value is missing and the path returned is empty.
QDBusObjectPath plainSession()
{
    const QDBusMessage r = call(kPath, kService, QStringLiteral("OpenSession"),
                                {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    return qvariant_cast<QDBusObjectPath>(r.arguments().value(1));
}

Attributes oldAttributes(const QString &entry)
{
    return {{QStringLiteral("user"), entry}, {QStringLiteral("server"), QStringLiteral("Lumora")}};
}

} // namespace

namespace keyring {

// Set to an empty value still counts as set.
bool Available()
{
    return qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING");
}

bool Lock()
{
    return ok(call(kPath, kService, QStringLiteral("Lock"), {QVariant::fromValue(Paths{QDBusObjectPath(kLogin)})}));
}

bool Unlock()
{
    const WireSecret master{plainSession(), {}, QByteArrayLiteral("lumora-test-keyring"), QStringLiteral("text/plain")};
    return ok(call(kPath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                   QStringLiteral("UnlockWithMasterPassword"),
                   {QVariant::fromValue(QDBusObjectPath(kLogin)), QVariant::fromValue(master)}));
}

// False when nobody owns the name, since there is then no process to signal. SIGTERM only asks, so
// the wait lasts until the name has left the bus, at most ten seconds, and the last check decides
// the result.
bool Stop()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus->servicePid(kName);
    if (!pid.isValid() || ::kill(pid_t(pid.value()), SIGTERM) != 0)
        return false;
    QDeadlineTimer deadline(10000);
    while (bus->isServiceRegistered(kName) && !deadline.hasExpired())
        QTest::qWait(20);
    return !bus->isServiceRegistered(kName);
}

namespace {
QString keyringFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/keyrings");
}
} // namespace

// The folder is moved only once the service has gone, so a running process never has its files
// renamed beneath it.
bool StopWithoutKeyrings()
{
    return Stop() && QDir().rename(keyringFolder(), keyringFolder() + QStringLiteral(".aside"));
}

// A service may own the name again by now, so it is stopped before its folder is replaced. Each
// step runs only if the one before succeeded: when the current folder can't be removed, the copy
// set aside stays where it is.
bool RestoreKeyrings()
{
    const bool running = QDBusConnection::sessionBus().interface()->isServiceRegistered(kName);
    if (running && !Stop())
        return false;
    return QDir(keyringFolder()).removeRecursively()
           && QDir().rename(keyringFolder() + QStringLiteral(".aside"), keyringFolder()) && Unlock();
}

bool PutEntry(const QString &entry, const QString &value)
{
    Attributes attributes = oldAttributes(entry);
    // Entries() searches without these two attributes, so it counts items that carry them and
    // items that don't.
    attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    const QVariantMap properties{{QStringLiteral("org.freedesktop.Secret.Item.Label"), entry},
                                 {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
    const WireSecret secret{plainSession(), {}, value.toUtf8(), QStringLiteral("text/plain")};
    // The final true asks for replacement: storing the same entry twice leaves one item with the
    // newer value, not two.
    return ok(call(kLogin, QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("CreateItem"),
                   {properties, QVariant::fromValue(secret), true}));
}

// The reply lists unlocked and locked items separately, and both count: one unlocked and one
// locked give 2. A failed search gives -1, to be told apart from 0 for no match.
int Entries(const QString &entry)
{
    const QDBusMessage r = call(kPath, kService, QStringLiteral("SearchItems"), {QVariant::fromValue(oldAttributes(entry))});
    if (!ok(r))
        return -1;
    return int(qdbus_cast<Paths>(r.arguments().value(0)).size() + qdbus_cast<Paths>(r.arguments().value(1)).size());
}

} // namespace keyring

// Served on a connection of its own, so that its answers travel the bus like a store's.
class StandInStore::Object : public QDBusVirtualObject {
public:
    explicit Object(StandInStore &owner)
        : owner_(owner), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin")))
    {
    }
    ~Object() override
    {
        bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
        bus_.unregisterService(kName);
        QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
    }
    bool start()
    {
        registerTypes();
        // The object is registered before the name, so a client that sees the name appear already
        // finds something to answer it. SubPath brings calls to paths below kPath to
        // handleMessage() as well.
        return bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath) && bus_.registerService(kName);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &m, const QDBusConnection &) override
    {
        // True tells QtDBus the message was handled; false would make it send an error at once,
        // and the caller would not run into its timeout.
        if (owner_.silent)
            return true;  // taken, never answered
        const QString member = m.member();
        if (member == QLatin1String("OpenSession") && m.arguments().value(0).toString() != QLatin1String("plain"))
            return reply(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"), QStringLiteral("plain only")));
        if (member == QLatin1String("OpenSession"))
            return reply(m.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                        QVariant::fromValue(QDBusObjectPath(kSessionPath))}));
        // Unlocked paths first, locked second: the one item moves from the second list to the
        // first when complete() has run.
        if (member == QLatin1String("SearchItems"))
            return reply(m.createReply({QVariant::fromValue(unlocked_ ? items() : Paths()),
                                        QVariant::fromValue(unlocked_ ? Paths() : items())}));
        // Nothing is unlocked yet: the empty list and the prompt's path tell the caller to call
        // Prompt and wait for its signal.
        if (member == QLatin1String("Unlock"))
            return reply(m.createReply({QVariant::fromValue(Paths()), QVariant::fromValue(QDBusObjectPath(kPromptPath))}));
        if (member == QLatin1String("Prompt")) {
            ++owner_.prompts;
            // The timer fires from the event loop, so even with a delay of 0 the reply to Prompt
            // is sent before Completed.
            QTimer::singleShot(owner_.promptMs, [this] { complete(); });
            return reply(m.createReply());
        }
        if (member == QLatin1String("GetSecret"))
            return reply(m.createReply({QVariant::fromValue(secret())}));
        if (member == QLatin1String("GetSecrets")) {
            return reply(m.createReply({QVariant::fromValue(SecretMap{{QDBusObjectPath(kItemPath), secret()}})}));
        }
        if (member == QLatin1String("Close"))
            return reply(m.createReply());
        return reply(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
    }

private:
    static Paths items() { return {QDBusObjectPath(kItemPath)}; }
    WireSecret secret() const { return {QDBusObjectPath(kSessionPath), {}, owner_.secret, QStringLiteral("text/plain")}; }
    bool reply(const QDBusMessage &answer) { return bus_.send(answer); }
    void complete()
    {
        // Set before the signal goes out, so a search made in response to it finds the item
        // unlocked.
        unlocked_ = true;
        QDBusMessage done = QDBusMessage::createSignal(kPromptPath, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                       QStringLiteral("Completed"));
        // The false means the prompt was not dismissed; the variant carries the paths now
        // unlocked.
        done << false << QVariant::fromValue(QDBusVariant(QVariant::fromValue(items())));
        bus_.send(done);
    }

    StandInStore &owner_;
    QDBusConnection bus_;
    bool unlocked_ = false;
};

StandInStore::StandInStore() : object_(std::make_unique<Object>(*this)) {}
// Defaulted here because destroying object_ needs the complete Object type, which only this file
// defines.
StandInStore::~StandInStore() = default;

bool StandInStore::start()
{
    return object_->start();
}

} // namespace lumora::test
