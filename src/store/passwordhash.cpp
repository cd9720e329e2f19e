#include "passwordhash.h"

#include <sodium.h>

#include <stdexcept>

namespace lumora {
namespace {

void ensureSodium()
{
    // sodium_init is safe to call repeatedly; it returns -1 only when it cannot start.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

} // namespace

std::string hashPassword(const std::string &password)
{
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hash could not be computed (out of memory)");
    return std::string(out);
}

bool isHashed(const std::string &stored)
{
    return startsWith(stored, "$argon2id$") || startsWith(stored, "$argon2i$");
}

bool verifyPassword(const std::string &stored, const std::string &typed)
{
    ensureSodium();
    if (isHashed(stored))
        return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
    // Clear text: exact comparison, case and all, without an early exit on the first
    // differing byte.
    return stored.size() == typed.size()
        && (stored.empty() || sodium_memcmp(stored.data(), typed.data(), stored.size()) == 0);
}

} // namespace lumora
