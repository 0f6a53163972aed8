// The trace of a run (-debug, -debug-file): the configuration and context,
// the address and transport, how the connection was made (the trusted roots'
// source, the proxy, the server's certificate, the time each step took), then
// one line as each attempt of a call starts (method, the attempt when a read
// is tried again, headers with secret values redacted, the request as JSON),
// one as it ends (status, time taken, the answer's request ID, size and item
// count), and one for each wait before a read is tried again. It watches the session, the one place every call
// passes; commands write nothing to it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "service/session.h"

namespace zarn {

class Trace : public CallObserver {
public:
    // Writes to standard error (fd 2) unless a file is opened.
    Trace() = default;
    ~Trace() override;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Opens the file for appending, made with mode 0600 when it is new.
    Err openFile(const std::string& path);

    // One line of the trace, "zarnctl: " before it.
    void line(std::string_view text);

    void callStarts(std::string_view method, const google::protobuf::Message& request,
                    const std::vector<std::string>& metadata, int attempt, int attempts) override;
    void callEnds(std::string_view method, const grpc::Status& status, const google::protobuf::Message* response,
                  std::string_view requestId) override;
    void callNote(std::string_view text) override { line(text); }
    void connectionNote(std::string_view text) override { line(text); }

private:
    int fd_ = 2;
    bool ownsFd_ = false;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace zarn
