#pragma once
// Login passwords of Usertb are kept as salted, slow hashes (Argon2id, libsodium's
// crypto_pwhash_str format). No Qt here: the shipped-database maker links this too.
#include <string>

namespace lumora {

// A fresh salted hash of `password` in the "$argon2id$..." text form.
// Throws std::runtime_error when the hash cannot be computed (out of memory).
std::string hashPassword(const std::string &password);

// True when `stored` is a hash made by hashPassword (or another Argon2 string).
bool isHashed(const std::string &stored);

// True when `typed` is the password that `stored` holds. A stored value that is not a
// hash is a clear-text password from a database made elsewhere: compared exactly.
bool verifyPassword(const std::string &stored, const std::string &typed);

} // namespace lumora

using lumora::hashPassword;
using lumora::isHashed;
using lumora::verifyPassword;
