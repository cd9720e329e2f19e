/*
 * Creates the connection with its login prompt off, and publishes the module through the global
 * pointer until its destruction.
 */
#include "dmunit.h"

#include "connection.h"

namespace lumora {

Tdm *dm = nullptr;

Tdm::Tdm(QObject *parent) : QObject(parent), MainConn(new db::Connection(this))
{
    setObjectName(QStringLiteral("dm"));
    MainConn->setObjectName(QStringLiteral("MainConn"));
    MainConn->setLoginPrompt(false);
    dm = this;
}

Tdm::~Tdm()
{
    if (dm == this)
        dm = nullptr;
}

} // namespace lumora
