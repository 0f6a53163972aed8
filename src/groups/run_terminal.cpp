/*
 * Ties a terminal to the run's streams and to ProcessContext, which answers its cancel check and
 * receives SIGINT from the interrupt key.
 */
#include "groups/run_terminal.h"

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "service/cancel.h"

namespace zarn {

Terminal runTerminal(ZarnCtl& app) {
    // Any other stream gets -1, meaning no descriptor.
    int inFd = &app.in() == &std::cin ? STDIN_FILENO : -1;
    int outFd = &app.screen() == &std::cout ? STDOUT_FILENO : -1;
    Terminal terminal(app.in(), app.screen(), inFd, outFd, [] { return ProcessContext::get().cancelled(); });
    terminal.onInterruptKey([] { ProcessContext::get().interrupt(SIGINT); });
    return terminal;
}

}  // namespace zarn
