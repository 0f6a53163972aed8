// SSH public-key text (authorized-keys lines) and key bytes: any input is a
// key or an error; a key's bytes pass the structure check they were read
// with, and its line reads back as the same key.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "platform/ssh_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = zarn::fuzz::bytes(data, size);

    // The same bytes as key bytes, and as base64.
    (void)zarn::checkPublicKeyBlob(input);
    (void)zarn::blobTypeName(input);
    // Decoding is lenient about the unused bits of the last character (as
    // other decoders are); what it decodes encodes and decodes back the same.
    if (auto decoded = zarn::base64Decode(input)) {
        auto again = zarn::base64Decode(zarn::base64Encode(*decoded));
        ZARN_FUZZ_CHECK(again && *again == *decoded);
    }

    auto key = zarn::parseAuthorizedKey(input);
    if (!key) return 0;
    auto type = zarn::checkPublicKeyBlob(key->blob);
    ZARN_FUZZ_CHECK(type.ok() && *type == key->type);
    ZARN_FUZZ_CHECK(zarn::fingerprintSha256(key->blob).rfind("SHA256:", 0) == 0);
    auto again = zarn::parseAuthorizedKey(zarn::authorizedKeyLine(key->type, key->blob));
    ZARN_FUZZ_CHECK(again.ok() && again->blob == key->blob && again->type == key->type);
    return 0;
}
