// A client of the SSH agent that lists the agent's keys. The endpoint is the
// Unix socket named by SSH_AUTH_SOCK on POSIX systems and the agent's named
// pipe on Windows; the messages are the same on both.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zarn {

// A key the agent holds.
struct AgentKey {
    std::string format;   // the algorithm name at the start of the key bytes
    std::string blob;     // the key in the SSH wire encoding
    std::string comment;  // the comment the agent keeps
};

// An open byte stream to the agent; closed when destroyed.
class AgentStream {
public:
    virtual ~AgentStream() = default;
    virtual Err writeAll(std::string_view bytes) = 0;
    // Exactly `size` bytes, or an error (the agent closing early included).
    virtual Result<std::string> readExact(std::size_t size) = 0;
};

// Opens the endpoint and closes it at once; true when the opening succeeded.
// Writes nothing.
bool sshAgentAvailable();

// Opens the endpoint. Fails with "SSH agent requested, but could not detect
// Windows native SSH agent".
Result<std::unique_ptr<AgentStream>> connectSshAgent();

// Asks for the agent's identities over an open stream; the keys in the agent's order.
Result<std::vector<AgentKey>> requestAgentKeys(AgentStream& stream);

// The whole flow for callers that need no finer distinction: no agent at all
// (`agentFound` false, no keys), or the keys of the agent, or the error of
// connecting or listing.
struct AgentListing {
    bool agentFound = false;
    std::vector<AgentKey> keys;
};
Result<AgentListing> listSshAgentKeys();

namespace agent_protocol {

inline constexpr unsigned char kRequestIdentities = 11;
inline constexpr unsigned char kIdentitiesAnswer = 12;
inline constexpr unsigned char kFailure = 5;
// The largest answer accepted; agents keep theirs well below it.
inline constexpr std::size_t kMaxMessageSize = 256 * 1024;

// The framed list request: length 1, then the request code.
std::string encodeRequestIdentities();

// The body of an answer (the bytes after its length): the code, the key count,
// then a key blob and a comment per key, with nothing left over.
Result<std::vector<AgentKey>> parseIdentitiesAnswer(std::string_view body);

}  // namespace agent_protocol

}  // namespace zarn
