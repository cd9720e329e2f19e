// lumora-modem: the modem-side service (see modemservice.h and the README).
#include "modemservice.h"
#include "modemsettings.h"
#include "servicelog.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void onStopSignal(int)
{
    stopRequested.store(true);
}

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the modem's reads go on; the service stops at its next step
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace lumora::modem;
    ModemSettings settings;
    QString message;
    const CommandLine parsed =
        ReadSettings(app.arguments().mid(1), QCoreApplication::applicationDirPath(), settings, message);
    if (parsed != CommandLine::Run) {
        std::fputs(message.toUtf8().constData(), parsed == CommandLine::Help ? stdout : stderr);
        return parsed == CommandLine::Help ? kExitOk : kExitUsage;
    }
    ServiceLog log(settings.logFile);
    if (!log.isOpen()) {
        std::fprintf(stderr, "%s\n", QStringLiteral("无法写入日志文件：%1").arg(settings.logFile).toUtf8().constData());
        return kExitUsage;
    }
    catchStopSignals();
    return ModemService(settings, log, stopRequested).run();
}
