// SSH agent answers: any bytes from the agent are a key list or an error.
// The body is parsed directly, and the same bytes are served through a stream
// as an answer to the list request, framed and raw.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "platform/ssh_agent.h"
#include "platform/ssh_wire.h"

namespace {

class ServedAnswer : public zarn::AgentStream {
public:
    explicit ServedAnswer(std::string_view bytes) : rest_(bytes) {}
    zarn::Err writeAll(std::string_view) override { return {}; }
    zarn::Result<std::string> readExact(std::size_t size) override {
        if (size > rest_.size()) return zarn::Error("EOF");
        std::string part(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return part;
    }

private:
    std::string_view rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = zarn::fuzz::bytes(data, size);
    if (auto keys = zarn::agent_protocol::parseIdentitiesAnswer(input)) {
        for (const auto& key : *keys) ZARN_FUZZ_CHECK(key.blob.size() <= input.size());
    }
    // Framed with its true length, and as raw bytes whose first four are the length.
    std::string framed;
    zarn::ssh::appendString(framed, input);
    ServedAnswer whole(framed);
    (void)zarn::requestAgentKeys(whole);
    ServedAnswer raw(input);
    (void)zarn::requestAgentKeys(raw);
    return 0;
}
