// Page 0: the database header (obfuscation mask, version, creation date, password).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "jet.h"

namespace jet {

struct Header {
    Format format = Format::Jet4;
    uint8_t version = 1;        // 0 Jet 3, 1 Jet 4, 2+ ACE
    bool ace = false;
    uint32_t pageSize = 4096;
    uint16_t codePage = 1252;
    uint16_t sortLcid = 0x0409;
    uint8_t sortVersion = 0;
    uint32_t encryptionKey = 0;
    double creationDate = 0;
};

// The constant XOR mask of the obfuscated region (RC4 keystream of key C7 DA 39 6B).
const std::array<uint8_t, 128>& headerMask();
// XORs the obfuscated region in place (the same call masks and unmasks).
void toggleHeaderMask(std::vector<uint8_t>& page0);

// Checks the signature and decodes an unmasked page 0 (at least 0x100 bytes).
// Throws Error(NotAccess) / Error(Encrypted) with `path` in the message.
Header decodeHeader(const std::vector<uint8_t>& plainPage0, const std::string& path);

// The database password stored in an unmasked page 0, as UTF-8.
std::string decodePassword(const std::vector<uint8_t>& plainPage0, const Header& h);
// Stores `password` (UTF-8) into an unmasked page 0 (Jet 4). Throws Constraint if too long.
void encodePassword(std::vector<uint8_t>& plainPage0, const Header& h, const std::string& password);
// Access's rule: the stored password equals the supplied one exactly.
bool passwordMatches(const std::vector<uint8_t>& plainPage0, const Header& h,
                     const std::string& password);

}  // namespace jet
