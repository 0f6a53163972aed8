// Waits for an interrupt through the platform layer and reports it, for
// scripts/windows-test: under wine a SIGINT sent to the process arrives as the
// console's Ctrl-C event, as pressing Ctrl-C in a console window does.
// Prints "waiting", then "interrupted by signal N" (exit 0), or "no interrupt"
// after ten seconds (exit 1).
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/interrupts.h"

namespace {

std::atomic<int> gSignal{0};
constexpr int kWaitSlices = 1000;
constexpr DWORD kSliceMs = 10;

}  // namespace

int main() {
    zarn::watchInterrupts([](int signal) { gSignal.store(signal); });
    std::printf("waiting\n");
    std::fflush(stdout);
    for (int i = 0; i < kWaitSlices && gSignal.load() == 0; ++i) Sleep(kSliceMs);
    if (gSignal.load() == 0) {
        std::printf("no interrupt\n");
        return 1;
    }
    std::printf("interrupted by signal %d\n", gSignal.load());
    return 0;
}
