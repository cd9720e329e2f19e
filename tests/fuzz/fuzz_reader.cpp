// libFuzzer target over the reader: bytes -> open (with the password the file itself holds)
// -> catalog -> every table's rows and values -> the checker, which walks every index.
// Errors the engine reports (jet::Error) are the expected outcome for damaged input;
// anything else (a crash, a sanitizer report, another exception, a hang) is a finding.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "check.h"
#include "header.h"
#include "jet.h"

namespace {

// The password stored in the file, so inputs get past the password check.
std::string storedPassword(const uint8_t* data, size_t size) {
    std::vector<uint8_t> page0(data, data + std::min<size_t>(size, 4096));
    jet::toggleHeaderMask(page0);
    try {
        jet::Header h = jet::decodeHeader(page0, "input");
        return jet::decodePassword(page0, h);
    } catch (const jet::Error&) {
        return {};
    }
}

void readEverything(const std::string& path, const std::string& password) {
    auto db = jet::Database::open(path, {password, true});
    for (const std::string& name : db->tableNames(true)) {
        jet::Table* t = db->findTable(name);
        if (!t) continue;
        try {
            auto c = t->scan();
            std::vector<jet::Value> row;
            size_t n = 0;
            while (c->next() && ++n < 100000) {
                for (const jet::Value& v : c->values()) (void)v.s.size();
                t->read(c->rowId(), row);
            }
        } catch (const jet::Error&) {
        }
    }
    jet::checkDatabase(*db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ::memfd_create("fuzz.mdb", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        readEverything(path, storedPassword(data, size));
    } catch (const jet::Error&) {
    }
    ::close(fd);
    return 0;
}
