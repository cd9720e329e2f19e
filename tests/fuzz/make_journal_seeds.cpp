// Writes the seed corpus for the journal fuzzer: journals of a real grouped window over the
// fuzzer's database, as a crash at a few moments would leave them.
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "journaldb.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_journal_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0777);
    try {
        std::string db = dir + "/db.mdb";
        std::vector<std::string> journals = fuzzjournal::windowJournals(db, fuzzjournal::makeDatabase(db));
        for (size_t i = 0; i < journals.size(); ++i)
            std::ofstream(dir + "/window" + std::to_string(i + 1) + ".journal", std::ios::binary) << journals[i];
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_journal_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
