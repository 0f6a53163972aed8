// Interrupt and termination requests delivered on a thread of their own, so
// the handler may take locks and cancel calls (unlike a signal handler).
#pragma once

namespace zarn {

// Called with SIGINT for an interrupt and SIGTERM for a termination request,
// once per request, for the life of the process.
using InterruptHandler = void (*)(int signal);

// POSIX: SIGINT and SIGTERM, blocked in every thread and taken by sigwait.
// Windows: Ctrl-C and Ctrl-Break, and the console closing (its window closed,
// the user logging off, the system shutting down), all as SIGINT.
// Call before any other thread starts.
void watchInterrupts(InterruptHandler handler);

}  // namespace zarn
