// Reading an SSH public key from authorized-keys text, for the key service:
// its type, its SHA-256 fingerprint and its comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::emu {

struct PublicKeyInfo {
    std::string type;         // e.g. "ssh-ed25519"
    std::string fingerprint;  // "SHA256:" and the unpadded base64 digest of the key bytes
    std::string comment;
};

// The first valid key of the text: blank lines and "#" comments are skipped,
// and a line may start with authorized-keys options. Empty when there is none.
std::optional<PublicKeyInfo> parsePublicKeyText(std::string_view text);

}  // namespace zarn::emu
