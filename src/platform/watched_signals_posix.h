// The signals the interrupt watcher takes: blocked in every thread while it
// runs, and unblocked again for a program that replaces this one.
// Included by POSIX files only.
#pragma once

#include <signal.h>

namespace zarn {

inline sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace zarn
