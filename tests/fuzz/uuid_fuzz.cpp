// UUIDs as typed on the command line: any text parses or is refused, and what
// parses formats canonically and parses back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "platform/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto uuid = zarn::parseUuid(zarn::fuzz::bytes(data, size));
    if (!uuid) return 0;
    std::string canonical = zarn::formatUuid(*uuid);
    ZARN_FUZZ_CHECK(canonical.size() == 36);
    auto again = zarn::parseUuid(canonical);
    ZARN_FUZZ_CHECK(again && *again == *uuid);
    return 0;
}
