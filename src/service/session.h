// The service side of a run: where to connect and how, the credentials every
// call carries, and the one channel once connected. The front fills it from
// the key entry, the environment and the options; nothing in the service
// layer reads the command line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace grpc {
class Channel;
}

namespace zarn {

// The largest answer the program takes: far above any real one, and a bound
// on what a faulty or hostile service can make it hold.
inline constexpr int kMaxAnswerBytes = 64 << 20;

// Where progress lines go: the verbosity level a line needs, and the line.
using LineSink = std::function<void(int level, std::string_view line)>;

struct Session {
    std::string address;  // host:port; empty: the build's default address
    bool disableTls = false;
    std::string apiKey;
    std::string sessionToken;

    // Why this run may not connect (no key at hand, a context that cannot be
    // resolved). The first call fails with it, after every check of the
    // command line has passed.
    Err refusal;

    // The one connection, made by the first call that needs it.
    std::shared_ptr<grpc::Channel> channel;

    LineSink log;
    void note(int level, std::string_view line) const {
        if (log) log(level, line);
    }

    // The address the run connects to.
    std::string target() const;
};

// Opens the connection unless it is open: the refusal first, then a blocking
// connect bounded at ten seconds that an interrupt ends at once.
Err connect(Session& session);

}  // namespace zarn
