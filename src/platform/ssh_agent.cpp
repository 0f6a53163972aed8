// The platform-neutral part of the agent client: the list request and its answer.
#include "platform/ssh_agent.h"

#include "platform/ssh_key.h"
#include "platform/ssh_wire.h"

namespace zarn {

namespace agent_protocol {

// Four length bytes, then the request code. The length is 1 because it counts the code alone, not
// itself.
std::string encodeRequestIdentities() {
    std::string message;
    ssh::appendUint32(message, 1);
    message += static_cast<char>(kRequestIdentities);
    return message;
}

// Takes the answer without its length prefix. Any malformed key fails the whole list, so callers
// never get a partial one.
Result<std::vector<AgentKey>> parseIdentitiesAnswer(std::string_view body) {
    ssh::WireReader reader(body);
    auto code = reader.readByte();
    if (!code) return Error("ssh agent: empty answer");
    if (*code == kFailure) return Error("ssh agent: the agent refused to list its keys");
    if (*code != kIdentitiesAnswer) {
        return Error("ssh agent: unexpected answer code " + std::to_string(*code));
    }
    auto count = reader.readUint32();
    if (!count) return Error("ssh agent: malformed answer");
    std::vector<AgentKey> keys;
    // The count is the agent's claim, so no space is reserved by it; one set too high fails at the
    // first missing string.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = reader.readString();
        auto comment = reader.readString();
        if (!blob || !comment) return Error("ssh agent: malformed answer");
        std::string format = blobTypeName(*blob);
        if (format.empty()) return Error("ssh agent: malformed key in the answer");
        // Copies the bytes, since the answer's buffer is gone once requestAgentKeys returns.
        keys.push_back(AgentKey{std::move(format), std::string(*blob), std::string(*comment)});
    }
    // Catches a count set too low, such as 1 followed by two keys.
    if (!reader.atEnd()) return Error("ssh agent: trailing bytes in the answer");
    return keys;
}

}  // namespace agent_protocol

Result<std::vector<AgentKey>> requestAgentKeys(AgentStream& stream) {
    if (auto err = stream.writeAll(agent_protocol::encodeRequestIdentities())) return *err;
    auto header = stream.readExact(4);
    if (!header.ok()) return header.error();
    auto length = ssh::WireReader(*header).readUint32();
    // Checked before the body is read, so a bad length cannot ask for a huge read; zero would
    // leave no room for the answer code.
    if (!length || *length == 0 || *length > agent_protocol::kMaxMessageSize) {
        return Error("ssh agent: answer length out of range");
    }
    auto body = stream.readExact(*length);
    if (!body.ok()) return body.error();
    return agent_protocol::parseIdentitiesAnswer(*body);
}

Result<AgentListing> listSshAgentKeys() {
    // Having no agent is not an error: the caller gets a default listing.
    if (!sshAgentAvailable()) return AgentListing{};
    auto stream = connectSshAgent();
    if (!stream.ok()) return stream.error();
    auto keys = requestAgentKeys(**stream);
    if (!keys.ok()) return keys.error();
    // Marked true even when the agent holds no keys, while a failed connection or answer is
    // returned as an error.
    return AgentListing{true, std::move(*keys)};
}

}  // namespace zarn
