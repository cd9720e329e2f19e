// libFuzzer target over crash recovery: the input is the journal left beside a database
// (sealed so that it passes the integrity checks and names the database), recovery replays it
// on the next open, then everything is read and checked. Errors the engine reports
// (jet::Error) are the expected outcome; anything else is a finding.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "journaldb.h"

namespace {

struct Scene {
    std::string dir, db, pristine;
    Scene() {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/fuzz_journal_XXXXXX";
        if (!::mkdtemp(&tmpl[0])) std::abort();
        dir = tmpl;
        db = dir + "/db.mdb";
        pristine = fuzzjournal::makeDatabase(db);
    }
    ~Scene() {
        fuzzjournal::removeAll(db);
        ::rmdir(dir.c_str());
    }
};

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scene scene;
    fuzzjournal::removeAll(scene.db);
    write(scene.db, scene.pristine);
    write(jet::Journal::pathFor(scene.db),
          jet::Journal::sealedForFuzzing(std::string(reinterpret_cast<const char*>(data), size),
                                         reinterpret_cast<const uint8_t*>(scene.pristine.data())));
    try {
        auto db = jet::Database::open(scene.db);
        // A replay may leave a file of up to 4 GB; large files are the reader fuzzer's ground.
        struct stat st {};
        if (::stat(scene.db.c_str(), &st) == 0 && st.st_size > (64 << 20)) return 0;
        for (const std::string& name : db->tableNames(true)) {
            jet::Table* t = db->findTable(name);
            if (!t) continue;
            try {
                size_t n = 0;
                for (auto c = t->scan(); c->next() && ++n < 100000;)
                    for (const jet::Value& v : c->values()) (void)v.s.size();
            } catch (const jet::Error&) {
            }
        }
        jet::checkDatabase(*db);
    } catch (const jet::Error&) {
    }
    return 0;
}
