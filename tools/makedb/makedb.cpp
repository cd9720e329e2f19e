// Makes the database shipped beside the program. The database password and the default
// user's login password are build settings; the login password is stored as a salted hash.
//
// Usage: makedb OUTPUT.mdb
// OUTPUT is replaced only once the new file is complete.
#include <cstdio>
#include <iostream>
#include <string>

#include "create.h"
#include "journal.h"
#include "lumora_config.h"
#include "passwordhash.h"
#include "shippeddb.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: makedb OUTPUT.mdb\n";
        return 2;
    }
    const std::string out = argv[1], partial = out + ".partial";
    try {
        std::remove(partial.c_str());
        jet::removeSidecars(partial);
        lumora::makeShippedDatabase(partial, LUMORA_DB_PASSWORD_DEFAULT,
                                    hashPassword(LUMORA_USER_PASSWORD_DEFAULT));
        jet::removeSidecars(partial);
        // A journal left by the file being replaced must never be replayed onto the new one.
        std::remove(jet::Journal::pathFor(out).c_str());
        if (std::rename(partial.c_str(), out.c_str()) != 0) {
            std::perror(("makedb: cannot replace " + out).c_str());
            std::remove(partial.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::remove(partial.c_str());
        jet::removeSidecars(partial);
        std::cerr << "makedb: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
