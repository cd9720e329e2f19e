#pragma once
// Login passwords of Usertb are kept as salted, slow hashes (Argon2id). No Qt here: the
// shipped-database maker links this too.
//
// Stored forms:
//   "$a1$<salt>$<tag>"  what hashPassword writes: 49 characters, so it fits a Text(50)
//                       column (Access's default text size). "$a1$" names fixed parameters:
//                       Argon2id v1.3, 2 passes, 64 MiB, one lane, 16-byte salt, 16-byte tag;
//                       salt and tag in base64 without padding.
//   "$argon2id$v=19$..." libsodium's crypto_pwhash_str text (about 97 characters), which
//                       earlier versions wrote; still accepted.
#include <cstddef>
#include <string>

namespace lumora {

// Characters of the form hashPassword writes.
constexpr std::size_t kHashedPasswordChars = 49;

// A fresh salted hash of `password` in the "$a1$" form.
// Throws std::runtime_error when the hash cannot be computed (out of memory).
std::string hashPassword(const std::string &password);

// True when `stored` is one of the hashed forms above (or another Argon2 string).
bool isHashed(const std::string &stored);

// True when `typed` is the password that `stored` holds. A stored value that is not a
// hash is a clear-text password from a database made elsewhere: compared exactly. A value
// that starts like a hash but is malformed matches nothing.
bool verifyPassword(const std::string &stored, const std::string &typed);

} // namespace lumora

using lumora::hashPassword;
using lumora::isHashed;
using lumora::verifyPassword;
