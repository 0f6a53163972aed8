/*
 * Keeps one cancelled flag for the whole process. A signal reaches interrupt, which notes its
 * number and calls cancel; that sets the flag, then stops the attached call, file reads and
 * sleepers. Nothing here clears the flag, so cancellation is final.
 */
#include "service/cancel.h"

#include <grpcpp/client_context.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/interrupts.h"

namespace zarn {
namespace {

std::mutex gMutex;
std::condition_variable gWake;
std::atomic<bool> gCancelled{false};
std::atomic<int> gSignal{0};
grpc::ClientContext* gCall = nullptr;

}  // namespace

ProcessContext& ProcessContext::get() {
    static ProcessContext instance;
    return instance;
}

// Every interrupt and termination request for the life of the process: the
// first cancels, the rest are absorbed.
void ProcessContext::installSignalWatcher() {
    watchInterrupts([](int signal) { ProcessContext::get().interrupt(signal); });
}

bool ProcessContext::cancelled() const { return gCancelled.load(); }

void ProcessContext::interrupt(int signal) {
    int none = 0;
    // Swaps only while the value is still 0, so a later signal never replaces the first.
    gSignal.compare_exchange_strong(none, signal);
    cancel();
}

int ProcessContext::signalReceived() const { return gSignal.load(); }

void ProcessContext::cancel() {
    std::lock_guard lock(gMutex);
    if (gCancelled.exchange(true)) return;
    if (gCall) gCall->TryCancel();
    interruptFileReads();
    gWake.notify_all();
}

void ProcessContext::attach(grpc::ClientContext* call) {
    std::lock_guard lock(gMutex);
    gCall = call;
    // A cancel that ran before this found no call to stop, so it is passed on here.
    if (gCancelled.load()) call->TryCancel();
}

void ProcessContext::detach(grpc::ClientContext* call) {
    // Once this returns, cancel can no longer reach the context through gCall.
    std::lock_guard lock(gMutex);
    if (gCall == call) gCall = nullptr;
}

bool ProcessContext::sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(gMutex);
    gWake.wait_for(lock, duration, [] { return gCancelled.load(); });
    return gCancelled.load();
}

}  // namespace zarn
