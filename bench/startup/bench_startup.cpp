// Time from process start to the login dialog shown, with no members and with 100,000
// members: the member list must cost no more than a fast scan.
//
// Run without arguments. Each measurement starts this program again as a child
// ("--child FOLDER") that runs the real start-up against FOLDER/DATA/db.mdb and reports
// when the login dialog is on screen.
#include "testdatabase.h"

#include "login.h"
#include "publicunit.h"
#include "startup.h"
#include "ui/application.h"
#include "ui/recordingdialogs.h"

#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;

int child(int argc, char **argv, const QString &folder)
{
    lumora::ui::Application app(argc, argv);
    lumora::SetAppFolder(folder);
    lumora::ui::RecordingDialogs operatorStandIn;
    operatorStandIn.scripts.push_back([](QDialog &dialog) {
        std::printf("login-shown\n");
        std::fflush(stdout);
        dialog.close();  // ends the program
    });
    return lumora::StartProgram();
}

// Milliseconds from starting the child to its report, the best of kRuns.
double timeToLogin(const QString &self, const QString &folder)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        p.start(self, {"--child", folder});
        while (!p.canReadLine() && p.state() != QProcess::NotRunning)
            p.waitForReadyRead(30000);
        const double ms = clock.nsecsElapsed() / 1e6;
        const bool shown = p.readLine().trimmed() == "login-shown";
        p.waitForFinished(30000);
        if (!shown) {
            std::fprintf(stderr, "bench_startup: the login dialog was not reached (%s)\n",
                         p.readAllStandardError().constData());
            return -1;
        }
        times.push_back(ms);
    }
    return *std::min_element(times.begin(), times.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    lumora::test::DatabaseContent content;
    content.users = {{"bench", "bench"}};
    content.categories = {"一部", "二部", "三部"};
    QTemporaryDir empty, full;
    lumora::test::makeDatabase(empty.path() + "/", content);
    content.members = 100000;
    lumora::test::makeDatabase(full.path() + "/", content);

    const QString self = QCoreApplication::applicationFilePath();
    const double tEmpty = timeToLogin(self, empty.path() + "/");
    const double tFull = timeToLogin(self, full.path() + "/");
    if (tEmpty <= 0 || tFull <= 0)
        return 1;
    std::printf("startup_empty: %.1f ms\n", tEmpty);
    std::printf("startup_100k: %.1f ms\n", tFull);
    std::printf("startup_100k_vs_empty: ratio %.2f (goal 1.5)\n", tFull / tEmpty);
    return 0;
}
