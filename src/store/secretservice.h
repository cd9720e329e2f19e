#pragma once
// The freedesktop Secret Service as it is spoken on the session bus: its names and the
// secret's wire form. Only the credential store (credentials.h) talks to it; tests use it
// to work the service from outside.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMetaType>
#include <QString>

namespace lumora::secretservice {

inline const QString kBusName = QStringLiteral("org.freedesktop.secrets");
inline const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
inline const QString kServiceIface = QStringLiteral("org.freedesktop.Secret.Service");
inline const QString kCollectionIface = QStringLiteral("org.freedesktop.Secret.Collection");
inline const QString kItemIface = QStringLiteral("org.freedesktop.Secret.Item");
inline const QString kPromptIface = QStringLiteral("org.freedesktop.Secret.Prompt");

// (session, parameters, value, content type); with the "plain" session the value is the
// secret's bytes as they are.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument &operator<<(QDBusArgument &arg, const Secret &s)
{
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

inline const QDBusArgument &operator>>(const QDBusArgument &arg, Secret &s)
{
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

} // namespace lumora::secretservice

Q_DECLARE_METATYPE(lumora::secretservice::Secret)
