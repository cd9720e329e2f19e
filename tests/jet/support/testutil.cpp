/*
 * Gives the engine tests their files, their child processes and their table comparisons.
 * Environment variables decide where fixtures and outside tools are found, and an absent one turns
 * into an empty string or a fallback rather than an error. Output of outside readers passes
 * through run, then through the CSV parser or a line splitter, and compareCsv brings two parsed
 * tables to a common form before comparing them. The scratch folder is emptied on each request, so
 * files from an earlier request in the same test are gone.
 */
#include "testutil.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "jet.h"

namespace fs = std::filesystem;

namespace jettest {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string fixturesDir() {
    std::string d = env("JET_FIXTURES");
    // The overload with an error code reports an unreadable path as false instead of throwing.
    std::error_code ec;
    return !d.empty() && fs::is_directory(d, ec) ? d : "";
}

std::string fixturePath(const std::string& name) {
    std::string d = fixturesDir();
    return d.empty() ? "" : d + "/" + name;
}

std::vector<std::string> fixtureFiles() {
    std::vector<std::string> out;
    std::string d = fixturesDir();
    if (d.empty()) return out;
    for (const auto& e : fs::directory_iterator(d)) {
        auto ext = e.path().extension().string();
        if (ext == ".mdb" || ext == ".accdb") out.push_back(e.path().string());
    }
    // Directory iteration has no defined order; sorting keeps runs comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string scratchDir() {
    std::string base = env("TEST_TMP");
    if (base.empty()) base = (fs::temp_directory_path() / "jettest").string();
    std::string name = "test";
    if (auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterised tests have '/' in their names, which would otherwise create nested
        // folders.
        std::replace(name.begin(), name.end(), '/', '_');
    }
    fs::path dir = fs::path(base) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string copyFile(const std::string& from, const std::string& toDir, const std::string& name) {
    fs::path to = fs::path(toDir) / (name.empty() ? fs::path(from).filename() : fs::path(name));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // copy_file carries the source's permissions over, so a read-only fixture would give a copy
    // that cannot be opened for writing.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return to.string();
}

CommandResult run(const std::vector<std::string>& argv, int timeoutSeconds) {
    CommandResult r;
    int outPipe[2], errPipe[2];
    // Without pipes nothing is started, and the caller sees the default exitCode of -1 with signal
    // 0.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output
        // inherited from the test process; 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The parent has to drop its copies of the write ends, or read would never report end of file
    // and the loop would last until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    bool timedOut = false;
    char buf[65536];
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // Both pipes are watched together, so a child that fills one while the other is silent
        // does not block.
        if (poll(fds, 2, int(std::min<long long>(left, 1000))) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // poll ignores negative descriptors, which is how a finished pipe drops out. A closed
            // pipe may report only POLLHUP, and the read that follows then returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buf, size_t(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // The timeout is tested first because the child killed above also counts as signalled, which
    // would give -1 instead of -2.
    if (timedOut)
        r.exitCode = -2;
    else if (WIFSIGNALED(status)) {
        r.exitCode = -1;
        r.signal = WTERMSIG(status);
    } else
        r.exitCode = WEXITSTATUS(status);
    return r;
}

bool haveCommand(const std::string& name) {
    std::string path = env("PATH");
    size_t start = 0;
    // The comparison includes the end so that an empty last element is tried too; an empty element
    // means the current directory. With "/bin:/usr/bin", 13 characters long, start goes 0, 5, 14
    // and the loop ends.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        fs::path p = fs::path(path.substr(start, end - start)) / name;
        if (access(p.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string jetTool() {
    std::string t = env("JET_TOOL");
    return t.empty() ? "jet" : t;
}

std::string witnessDir() {
    std::string d = env("WITNESS_DIR");
    std::error_code ec;
    return !d.empty() && fs::exists(fs::path(d) / "dump.mjs", ec) ? d : "";
}

std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // any records that the current row has begun, so a line break at the end of the text adds no
    // empty row, while a last line holding just "" still counts.
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes a doubled quote stands for one: "x""y" becomes x"y.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !field.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::vector<std::string>> mdbExport(const std::string& file, const std::string& table) {
    auto r = run({"mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex", file, table});
    // A failed export gives no rows at all, which compareCsv reports as a missing header if the
    // other side has one.
    if (r.exitCode != 0) return {};
    return parseCsv(r.out);
}

std::vector<std::string> witnessDump(const std::string& file, const std::string& table, const std::string& password) {
    std::vector<std::string> argv = {"node", witnessDir() + "/dump.mjs", file, table};
    if (!password.empty()) argv.push_back(password);
    auto r = run(argv);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        if (end > start) lines.push_back(r.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// Numbers by value, hex without case; so that readers' formatting choices do not count.
std::string normalize(const std::string& f) {
    if (f.empty()) return f;
    char* end = nullptr;
    double d = std::strtod(f.c_str(), &end);
    // The whole field must be a number: 1.50 and 1.5 both become #1.5, while 12ab goes on to the
    // hex test. Nine significant digits hide small rounding differences between readers.
    if (end && *end == 0 && std::isfinite(d)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "#%.9g", d);
        return buf;
    }
    // Text made of an even number of hex digits is lowered too, so Face and face compare equal.
    if (f.size() % 2 == 0 && std::all_of(f.begin(), f.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        std::string l = f;
        for (auto& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
        return l;
    }
    return f;
}

std::string show(const std::vector<std::string>& row) {
    std::string s;
    for (size_t i = 0; i < row.size(); ++i) s += (i ? "," : "") + row[i];
    return s;
}

}  // namespace

std::string compareCsv(const std::vector<std::vector<std::string>>& expected,
                       const std::vector<std::vector<std::string>>& actual) {
    if (expected.empty() || actual.empty())
        return expected.empty() && actual.empty() ? "" : "one side has no header row";
    if (expected[0] != actual[0]) return "headers differ: [" + show(expected[0]) + "] vs [" + show(actual[0]) + "]";
    if (expected.size() != actual.size())
        return "row counts differ: " + std::to_string(expected.size() - 1) + " vs " + std::to_string(actual.size() - 1);
    // Readers list rows moved by updates in different places: compare as sorted sets.
    auto norm = [](const std::vector<std::vector<std::string>>& t) {
        std::vector<std::vector<std::string>> out(t.begin() + 1, t.end());
        for (auto& r : out)
            for (auto& f : r) f = normalize(f);
        // Fields are normalised before sorting, or equal rows written differently could land at
        // different positions.
        std::sort(out.begin(), out.end());
        return out;
    };
    auto a = norm(expected), b = norm(actual);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "rows differ: [" + show(a[i]) + "] vs [" + show(b[i]) + "]";
    return "";
}

void expectPasswordsRefused(const std::string& file, const std::vector<std::string>& wrong) {
    for (const std::string& pw : wrong) {
        jet::OpenOptions o;
        o.password = pw;
        try {
            jet::Database::open(file, o);
            // ADD_FAILURE does not stop the loop, so the remaining passwords are still tried.
            ADD_FAILURE() << "opened with \"" << pw << "\"";
        } catch (const jet::Error& e) {
            EXPECT_EQ(e.code(), jet::Errc::WrongPassword) << pw;
        }
    }
}

}  // namespace jettest
