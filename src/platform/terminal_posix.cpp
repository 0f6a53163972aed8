// Terminal input on POSIX systems: termios modes and poll-based reads.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/terminal_device.h"

namespace zarn::term {
namespace {

// How often a wait looks at the cancel check.
constexpr int kCancelPollMs = 50;
constexpr int kDefaultWidth = 80;

// Repeats the call when a signal interrupts it; any other failure goes back to the caller.
int setAttributes(int fd, const termios& settings) {
    int rc;
    do {
        rc = ::tcsetattr(fd, TCSANOW, &settings);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

struct ModeGuard::Saved {
    termios settings;
};

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool canWaitOn(int fd) { return fd >= 0; }

bool enableEscapeSequences(int) { return true; }  // terminals here always act on them

int terminalWidth(int fd) {
    winsize size{};
    // A terminal can report 0 columns, which counts as unknown, so the result is always at least
    // 1.
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultWidth;
}

ModeGuard::ModeGuard(int fd, InputMode mode) : fd_(fd) {
    termios saved{};
    // Leaving early keeps saved_ null: active() is then false and the destructor changes nothing.
    if (::tcgetattr(fd, &saved) != 0) return;
    termios changed = saved;
    if (mode == InputMode::Raw) {
        // Without ICRNL, Enter arrives as '\r'; without IXON, Ctrl-S and Ctrl-Q arrive as bytes.
        // Output flags stay as they were.
        changed.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | INPCK);
        changed.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        // A read returns as soon as one byte is there; time limits come from poll in readByte
        // instead.
        changed.c_cc[VMIN] = 1;
        changed.c_cc[VTIME] = 0;
    } else {
        changed.c_lflag &= ~ECHO;
        changed.c_lflag |= ECHONL;  // the line break still shows
    }
    if (setAttributes(fd, changed) != 0) return;
    // Set only after the switch worked, so the destructor restores nothing that was not changed.
    saved_ = std::make_unique<Saved>(Saved{saved});
}

ModeGuard::~ModeGuard() {
    if (saved_) setAttributes(fd_, saved_->settings);
}

ReadResult readByte(int fd, int timeoutMs, const std::function<bool()>& cancelled) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        if (cancelled && cancelled()) return {ReadResult::Cancelled};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            wait = std::max(0, timeoutMs - static_cast<int>(elapsed.count()));
        }
        // Cuts the wait into slices so that the check runs again after each. With a limit of 120
        // ms the waits are about 50, 50 and 20 ms.
        if (cancelled) wait = wait < 0 ? kCancelPollMs : std::min(wait, kCancelPollMs);

        pollfd request{fd, POLLIN, 0};
        int ready = ::poll(&request, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return {ReadResult::Failed, 0, std::strerror(errno)};
        if (ready == 0) {
            // An empty poll may only mean that a slice ended, so the whole elapsed time decides.
            bool expired = timeoutMs >= 0 && Clock::now() - start >= std::chrono::milliseconds(timeoutMs);
            if (expired) return {ReadResult::Timeout};
            continue;
        }
        char byte = 0;
        // poll also reports a hang-up as ready; the read then tells it apart from input, by 0
        // bytes or EIO.
        ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) return {ReadResult::Byte, byte};
        if (got == 0) return {ReadResult::End};
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EIO) return {ReadResult::End};  // the terminal went away
        return {ReadResult::Failed, 0, std::strerror(errno)};
    }
}

}  // namespace zarn::term
