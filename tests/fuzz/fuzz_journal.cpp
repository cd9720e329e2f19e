// libFuzzer target over crash recovery: the input is the journal left beside a database
// (sealed so that it passes the integrity checks and names the database; then again with bits
// flipped after sealing), recovery replays it on the next open, then everything is read and
// checked. Errors the engine reports (jet::Error) are the expected outcome; anything else, or
// a refused journal that changed the database, is a finding.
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

// One recovery of the pristine database beside `journal`. A journal the engine refuses must
// leave the database byte for byte as it was.
void recoverOnce(const Scene& scene, const std::string& journal) {
    fuzzjournal::removeAll(scene.db);
    write(scene.db, scene.pristine);
    write(jet::Journal::pathFor(scene.db), journal);
    try {
        auto db = jet::Database::open(scene.db);
        // A replay may leave a file of up to 4 GB; large files are the reader fuzzer's ground.
        struct stat st {};
        if (::stat(scene.db.c_str(), &st) == 0 && st.st_size > (64 << 20)) return;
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
    } catch (const jet::Error& e) {
        if (std::string(e.what()).find("was not applied") != std::string::npos &&
            fuzzjournal::readFile(scene.db) != scene.pristine)
            std::abort();  // a refused journal changed the database
    }
}

}  // namespace

// Each input twice: sealed, so that its records reach the replay; and sealed, then with one to
// three bits flipped (chosen from the input), as a damaged journal would be: the checks must
// catch what they cover, and a refused journal must change nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scene scene;
    std::string sealed = jet::Journal::sealedForFuzzing(std::string(reinterpret_cast<const char*>(data), size),
                                                        reinterpret_cast<const uint8_t*>(scene.pristine.data()));
    recoverOnce(scene, sealed);
    uint64_t h = jet::journalHash(data, size, 0x5EED);
    for (int flips = 1 + int(h % 3); flips > 0; --flips) {
        h = jet::journalHash(&h, sizeof h, 0xF11B);
        uint64_t bit = h % (sealed.size() * 8);
        sealed[bit / 8] = char(sealed[bit / 8] ^ (1 << (bit % 8)));
    }
    recoverOnce(scene, sealed);
    return 0;
}
