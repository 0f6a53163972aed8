// The emulator's own listening sockets for plaintext, and the thread that
// accepts on them and hands each connection to the gRPC server. Running out
// of descriptors only pauses the accepting: one line on standard error, a
// new try every 100 ms, and a line when connections are taken again (gRPC's
// own listener stops for good at the first EMFILE).
#pragma once

#include <grpcpp/server.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace zarn::emu {

class Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Binds every address of the host (a name, an IPv4 address or a
    // bracketed IPv6 address) on the port, 0 for a free one; *port receives it.
    Err open(const std::string& host, int wanted, int* port);
    // Accepts on a thread of its own until stop().
    void start(grpc::Server* server);
    // Takes no more connections; those taken stay with the server.
    void stop();

private:
    void acceptLoop(grpc::Server* server);
    bool pauseFor(int milliseconds);  // false once stopped

    std::vector<int> sockets_;
    int wake_[2] = {-1, -1};  // written by stop() to end the loop's wait
    std::thread thread_;
};

}  // namespace zarn::emu
