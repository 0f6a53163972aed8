#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/interrupts.h"

namespace zarn {
namespace {

std::atomic<InterruptHandler> gHandler{nullptr};
// How long a closing console waits for the cancelled command to end; the
// system ends the process on its own a few seconds after the event.
constexpr DWORD kCloseGraceMs = 4000;

// The system calls this on a thread it makes for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    InterruptHandler handler = gHandler.load();
    if (!handler) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: handler(SIGINT); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Returning ends the process at once: the command gets the time to
        // cancel and leave its files whole; its own exit ends this wait.
        handler(SIGINT);
        Sleep(kCloseGraceMs);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void watchInterrupts(InterruptHandler handler) {
    gHandler.store(handler);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace zarn
