#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/interrupts.h"
#include "platform/watched_signals_posix.h"

namespace zarn {

void watchInterrupts(InterruptHandler handler) {
    sigset_t set = watchedSignals();
    // Blocked here, before other threads start, so they inherit the mask and
    // only the watcher takes the signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([handler, set] {
        for (;;) {
            int received = 0;
            if (sigwait(&set, &received) != 0) continue;
            handler(received);
        }
    }).detach();
}

}  // namespace zarn
