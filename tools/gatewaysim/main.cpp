// gatewaysim: an SMS gateway on this machine, for trying the gateway channel without an
// account. Prints the endpoint to put into Option.ini ([SMS] GatewayUrl) and answers until
// ended (Ctrl+C) or until --quit-after seconds have passed.
#include "gatewaysim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>

using lumora::sim::GatewaySimulator;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("A stand-in for the SMS gateway (SOAP over HTTP)."));
    p.addHelpOption();
    p.addOption({QStringLiteral("listen"), QStringLiteral("Address to bind (default 127.0.0.1)."), QStringLiteral("address"),
                 QStringLiteral("127.0.0.1")});
    p.addOption({QStringLiteral("port"), QStringLiteral("Port (default 0: a free one)."), QStringLiteral("port"),
                 QStringLiteral("0")});
    p.addOption({QStringLiteral("accounts"), QStringLiteral("File of accounts, \"name password balance\" a line."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("account"), QStringLiteral("One account as name:password:balance (repeatable)."),
                 QStringLiteral("spec")});
    p.addOption({QStringLiteral("mode"), QStringLiteral("normal, fault, garbage, http-error, never, late or redirect."),
                 QStringLiteral("mode"), QStringLiteral("normal")});
    p.addOption({QStringLiteral("late-ms"), QStringLiteral("Mode late: answer this many milliseconds late (default 6000)."),
                 QStringLiteral("ms"), QStringLiteral("6000")});
    p.addOption({QStringLiteral("redirect-to"), QStringLiteral("Mode redirect: the address the 307 answer names."),
                 QStringLiteral("url")});
    p.addOption({QStringLiteral("sends-only"), QStringLiteral("The mode applies to Of_SendSms only.")});
    p.addOption({QStringLiteral("reply"), QStringLiteral("Fixed answer of Of_SendSms."), QStringLiteral("text")});
    p.addOption({QStringLiteral("tls-cert"), QStringLiteral("Answer over TLS with this PEM certificate."),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("tls-key"), QStringLiteral("The PEM private key of --tls-cert."), QStringLiteral("file")});
    p.addOption({QStringLiteral("quit-after"), QStringLiteral("End after this many seconds."), QStringLiteral("seconds")});
    p.process(app);

    GatewaySimulator sim;
    const auto fail = [](const QString &message) {
        std::fprintf(stderr, "gatewaysim: %s\n", qPrintable(message));
        return 2;
    };
    if (!GatewaySimulator::parseMode(p.value(QStringLiteral("mode")), sim.mode))
        return fail(QStringLiteral("unknown mode ") + p.value(QStringLiteral("mode")));
    QString error;
    if (p.isSet(QStringLiteral("accounts")) && !sim.loadAccounts(p.value(QStringLiteral("accounts")), &error))
        return fail(error);
    for (const QString &spec : p.values(QStringLiteral("account"))) {
        const QStringList parts = spec.split(QLatin1Char(':'));
        bool ok = false;
        const qint64 balance = parts.size() == 3 ? parts[2].toLongLong(&ok) : 0;
        if (!ok)
            return fail(QStringLiteral("--account wants name:password:balance"));
        sim.accounts.insert(parts[0], {parts[1], balance});
    }
    sim.sendReply = p.value(QStringLiteral("reply"));
    sim.lateMs = p.value(QStringLiteral("late-ms")).toInt();
    sim.redirectTo = p.value(QStringLiteral("redirect-to"));
    sim.modeForSendsOnly = p.isSet(QStringLiteral("sends-only"));
    if (p.isSet(QStringLiteral("tls-cert"))) {
        QFile certFile(p.value(QStringLiteral("tls-cert"))), keyFile(p.value(QStringLiteral("tls-key")));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read --tls-cert or --tls-key"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        if (tls.localCertificate().isNull() || tls.privateKey().isNull())
            return fail(QStringLiteral("--tls-cert or --tls-key is not a PEM RSA certificate or key"));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        sim.useTls(tls);
    }
    const QHostAddress address(p.value(QStringLiteral("listen")));
    bool portOk = false;
    const uint port = p.value(QStringLiteral("port")).toUInt(&portOk);
    if (address.isNull() || !portOk || port > 65535)
        return fail(QStringLiteral("bad --listen or --port"));
    if (!sim.listen(address, quint16(port)))
        return fail(sim.errorString());
    std::printf("gatewaysim listening on %s\n", qPrintable(sim.url()));
    std::fflush(stdout);
    if (p.isSet(QStringLiteral("quit-after")))
        QTimer::singleShot(p.value(QStringLiteral("quit-after")).toInt() * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
