// The process context: the first interrupt or termination signal cancels it,
// which ends a connect wait, the call in flight or a file read that waits for
// data. Later signals are absorbed.
#pragma once

#include <chrono>

namespace grpc {
class ClientContext;
}

namespace zarn {

class ProcessContext {
public:
    static ProcessContext& get();

    // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
    // started later, gRPC's included) and takes them on a watcher thread.
    // Call before anything starts a thread.
    void installSignalWatcher();

    bool cancelled() const;
    void cancel();
    // Cancels as the signal does (for Ctrl-C read as a key on a raw terminal).
    void interrupt(int signal);
    // The first interrupt or termination signal received (SIGINT, SIGTERM), or 0.
    int signalReceived() const;

    // The call in flight receives the cancellation.
    void attach(grpc::ClientContext* call);
    void detach(grpc::ClientContext* call);

    // Waits for the duration or until cancelled; returns whether cancelled.
    bool sleepFor(std::chrono::milliseconds duration);

private:
    ProcessContext() = default;
};

}  // namespace zarn
