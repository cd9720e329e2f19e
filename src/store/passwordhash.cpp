#include "passwordhash.h"

#include <sodium.h>

#include <stdexcept>

namespace lumora {
namespace {

// The parameters "$a1$" stands for. They are part of the stored form: changing any of them
// needs a new prefix, or every stored password stops matching.
const std::string kCompactPrefix = "$a1$";
constexpr unsigned long long kPasses = 2;
constexpr std::size_t kMemoryBytes = std::size_t(64) << 20;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kBase64Chars = 22;  // of 16 bytes, without padding
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;

static_assert(kSaltBytes == crypto_pwhash_SALTBYTES, "libsodium's Argon2 salt size");
static_assert(kTagBytes >= crypto_pwhash_BYTES_MIN, "libsodium's smallest Argon2 output");
static_assert(4 + kBase64Chars + 1 + kBase64Chars == kHashedPasswordChars, "compact form length");

void ensureSodium()
{
    // sodium_init is safe to call repeatedly; it returns -1 only when it cannot start.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string toBase64(const unsigned char *bytes, std::size_t size)
{
    char out[64];
    sodium_bin2base64(out, sizeof out, bytes, size, kBase64);
    return out;
}

// Exactly `size` bytes from `text`, with nothing left over.
bool fromBase64(const std::string &text, unsigned char *bytes, std::size_t size)
{
    std::size_t decoded = 0;
    const char *end = nullptr;
    return sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &decoded, &end, kBase64) == 0
        && decoded == size && end == text.data() + text.size();
}

bool compactTag(const std::string &password, const unsigned char *salt, unsigned char *tag)
{
    return crypto_pwhash(tag, kTagBytes, password.data(), password.size(), salt, kPasses, kMemoryBytes,
                         crypto_pwhash_ALG_ARGON2ID13)
        == 0;
}

bool verifyCompact(const std::string &stored, const std::string &typed)
{
    const std::size_t saltAt = kCompactPrefix.size(), tagAt = saltAt + kBase64Chars + 1;
    unsigned char salt[kSaltBytes], tag[kTagBytes], computed[kTagBytes];
    if (stored.size() != kHashedPasswordChars || stored[tagAt - 1] != '$'
        || !fromBase64(stored.substr(saltAt, kBase64Chars), salt, kSaltBytes)
        || !fromBase64(stored.substr(tagAt), tag, kTagBytes))
        return false;
    if (!compactTag(typed, salt, computed))
        throw std::runtime_error("password hash could not be computed (out of memory)");
    return sodium_memcmp(tag, computed, kTagBytes) == 0;
}

} // namespace

std::string hashPassword(const std::string &password)
{
    ensureSodium();
    unsigned char salt[kSaltBytes], tag[kTagBytes];
    randombytes_buf(salt, sizeof salt);
    if (!compactTag(password, salt, tag))
        throw std::runtime_error("password hash could not be computed (out of memory)");
    return kCompactPrefix + toBase64(salt, sizeof salt) + '$' + toBase64(tag, sizeof tag);
}

bool isHashed(const std::string &stored)
{
    return startsWith(stored, kCompactPrefix) || startsWith(stored, "$argon2id$")
        || startsWith(stored, "$argon2i$");
}

bool verifyPassword(const std::string &stored, const std::string &typed)
{
    ensureSodium();
    if (startsWith(stored, kCompactPrefix))
        return verifyCompact(stored, typed);
    if (isHashed(stored))
        return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
    // Clear text: exact comparison, case and all, without an early exit on the first
    // differing byte.
    return stored.size() == typed.size()
        && (stored.empty() || sodium_memcmp(stored.data(), typed.data(), stored.size()) == 0);
}

} // namespace lumora
