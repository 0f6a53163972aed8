// Metadata pairs "k=v,k=v": any text is taken or refused; what is taken holds
// only pairs within the limits and prints as text that reads back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "groups/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zarn::Metadata metadata;
    if (metadata.set(zarn::fuzz::bytes(data, size))) return 0;
    ZARN_FUZZ_CHECK(!metadata.validate());
    ZARN_FUZZ_CHECK(metadata.slice().size() == 2 * metadata.map().size());
    // Keys and values without separators print as text that reads back the same.
    bool plain = true;
    for (const auto& [key, value] : metadata.map()) {
        plain = plain && key.find_first_of(",=") == std::string::npos && value.find_first_of(",=") == std::string::npos;
    }
    if (plain && !metadata.map().empty()) {
        zarn::Metadata again;
        ZARN_FUZZ_CHECK(!again.set(metadata.str()));
        ZARN_FUZZ_CHECK(again.map() == metadata.map());
    }
    return 0;
}
