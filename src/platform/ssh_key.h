// SSH public keys: the authorized-keys text format, the structure of key bytes
// and their SHA-256 fingerprint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"  // base64Encode, the other half of base64Decode

namespace zarn {

struct PublicKey {
    std::string type;     // the algorithm name, e.g. "ssh-ed25519", as the key bytes carry it
    std::string blob;     // the key in the SSH wire encoding
    std::string comment;  // what follows the key on its line, trimmed; may be empty
};

// The first line of authorized-keys text that holds a valid key. Empty lines and
// lines beginning with "#" are skipped; a line is [options] type base64 [comment].
// Fails with "ssh: no key found" when no line yields a key.
Result<PublicKey> parseAuthorizedKey(std::string_view text);

// How many lines of authorized-keys text hold a valid key.
std::size_t countAuthorizedKeys(std::string_view text);

// Checks the structure of key bytes (rsa, dsa, ecdsa on nistp256/384/521,
// sk-ecdsa, ed25519, sk-ed25519) and answers the algorithm name they carry.
Result<std::string> checkPublicKeyBlob(std::string_view blob);

// The algorithm name at the start of key bytes, without checking the rest;
// empty when even that cannot be read.
std::string blobTypeName(std::string_view blob);

// "SHA256:" and the unpadded standard base64 of the SHA-256 digest of the key bytes.
std::string fingerprintSha256(std::string_view blob);

// The public key line without comment: the type, a space and the padded base64 of the key bytes.
std::string authorizedKeyLine(std::string_view type, std::string_view blob);

// Standard base64 with padding, nothing else allowed; nothing on malformed text.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zarn
