// Export of a 100,000-row member table: the `jet` command against mdb-export, and the peak
// memory of the reading process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jet.h"

namespace {

constexpr int kRows = 100000;

const char* kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周"};
const char* kGiven[] = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇"};

void makeMembers(const std::string& path) {
    std::remove(path.c_str());
    jet::TableSpec t;
    t.name = "Teltb";
    t.columns = {{"mNo", jet::Type::Text, 20}, {"mName", jet::Type::Text, 50},
                 {"mTel", jet::Type::Text, 20}, {"AreaId", jet::Type::Long}};
    jet::Database::create(path, "", {t});
    auto db = jet::Database::open(path);
    jet::Table& members = db->table("Teltb");
    db->begin();
    for (int i = 0; i < kRows; ++i) {
        // Surname and two given parts turn over like the digits of a counter, so the combination
        // repeats after 10 * 12 * 12 = 1,440 rows. Row 135 takes indexes 5, 1 and 1.
        std::string name = std::string(kSurnames[i % 10]) + kGiven[(i / 10) % 12] + kGiven[(i / 120) % 12];
        char no[16], tel[16];
        std::snprintf(no, sizeof no, "M%06d", i);
        // Row 5 gets 13900000035. The product stays below 700,000 for this row count, far from
        // overflow, and the modulo would hold it to eight digits.
        std::snprintf(tel, sizeof tel, "139%08d", i * 7 % 100000000);
        members.insert({jet::Value::text(no), jet::Value::text(name), jet::Value::text(tel), jet::Value::integer(i % 50)});
    }
    db->commit();
}

// The status is the raw one from wait4, not an exit code; 0 means a normal exit with code 0.
struct RunResult {
    double seconds = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs a command with stdout to /dev/null, timing it and reading its peak memory.
RunResult timeCommand(const std::vector<std::string>& argv) {
    RunResult r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        std::vector<char*> args;
        // The pointers refer to the strings of argv, which live on in the child until execvp
        // replaces it; the list must end with a null pointer.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit avoids flushing the stdio buffers copied from the
        // parent a second time; the non-zero status tells the caller that the command did not run.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 gives the resource usage of this one child, so the two commands' peaks are not mixed.
    wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.maxRssKb = ru.ru_maxrss;
    r.status = status;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string path = dir + "/bench_members.mdb";
    try {
        makeMembers(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot build the member table: %s\n", e.what());
        return 1;
    }
    // The huge starting time lets the first round replace these. The fastest of three rounds is
    // kept, with the memory and status of that same round.
    RunResult best{1e9, 0, 0}, bestMdb{1e9, 0, 0};
    for (int round = 0; round < 3; ++round) {
        RunResult a = timeCommand({JET_TOOL_PATH, "export", path, "Teltb"});
        RunResult b = timeCommand({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", path, "Teltb"});
        if (a.status != 0) {
            std::fprintf(stderr, "jet export failed\n");
            return 1;
        }
        if (a.seconds < best.seconds) best = a;
        if (b.seconds < bestMdb.seconds) bestMdb = b;
    }
    std::printf("jet_export_100k: %.3f s\n", best.seconds);
    // A missing or failing mdb-export does not end the benchmark as a failing jet export does; its
    // non-zero status just drops the comparison.
    if (bestMdb.status == 0) {
        std::printf("mdb_export_100k: %.3f s\n", bestMdb.seconds);
        // The other tool's time is on top, so 3 means that the jet export takes a third of its
        // time.
        std::printf("export_vs_mdb_export: ratio %.2f (goal 3)\n", bestMdb.seconds / best.seconds);
    } else {
        std::printf("mdb_export_100k: unavailable\n");
    }
    std::printf("export_peak_rss: %.1f MiB\n", best.maxRssKb / 1024.0);
    // Setting the variable at all, even to nothing, keeps the file.
    if (std::getenv("BENCH_KEEP") == nullptr) std::remove(path.c_str());
    return 0;
}
