// Terminal input on Windows: console modes and waits on the console input handle.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/terminal_device.h"

namespace zarn::term {
namespace {

// How often a wait looks at the cancel check.
constexpr DWORD kCancelPollMs = 50;
constexpr int kDefaultWidth = 80;
constexpr std::size_t kPeekRecords = 16;
// Ctrl-Z, the end-of-input key of a console reading lines.
constexpr char kConsoleEndOfInput = '\x1a';

HANDLE handleOf(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

std::string errorText(const char* what) {
    return std::string(what) + " failed with error " +
           std::to_string(static_cast<unsigned long>(GetLastError()));
}

// Whether a read would give a character now. Waiting on a console handle also
// wakes for events that give none (key releases, focus, mouse); those are
// taken out of the queue so the next wait does not wake for them again.
bool characterWaiting(HANDLE console) {
    INPUT_RECORD records[kPeekRecords];
    DWORD count = 0;
    if (!PeekConsoleInputW(console, records, kPeekRecords, &count) || count == 0) return false;
    for (DWORD i = 0; i < count; ++i) {
        const auto& record = records[i];
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            record.Event.KeyEvent.uChar.UnicodeChar != 0) {
            return true;
        }
    }
    ReadConsoleInputW(console, records, count, &count);
    return false;
}

}  // namespace

struct ModeGuard::Saved {
    HANDLE console;
    DWORD mode;
};

bool isTerminal(int fd) {
    DWORD mode = 0;
    HANDLE handle = handleOf(fd);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool canWaitOn(int fd) { return isTerminal(fd); }

bool enableEscapeSequences(int fd) {
    HANDLE handle = handleOf(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalWidth(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) {
        return kDefaultWidth;
    }
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : kDefaultWidth;
}

ModeGuard::ModeGuard(int fd, InputMode mode) : fd_(fd) {
    HANDLE console = handleOf(fd);
    DWORD saved = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &saved)) return;
    DWORD changed = saved;
    if (mode == InputMode::Raw) {
        // Keys as bytes, arrows as escape sequences, Ctrl-C as byte 3.
        changed &= ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
        changed |= ENABLE_VIRTUAL_TERMINAL_INPUT;
    } else {
        changed &= ~ENABLE_ECHO_INPUT;
    }
    if (!SetConsoleMode(console, changed)) return;
    saved_ = std::make_unique<Saved>(Saved{console, saved});
}

ModeGuard::~ModeGuard() {
    if (saved_) SetConsoleMode(saved_->console, saved_->mode);
}

ReadResult readByte(int fd, int timeoutMs, const std::function<bool()>& cancelled) {
    using Clock = std::chrono::steady_clock;
    HANDLE console = handleOf(fd);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return {ReadResult::Failed, 0, errorText("GetConsoleMode")};
    }
    const bool readsLines = (mode & ENABLE_LINE_INPUT) != 0;
    // A console reading lines gives nothing until Enter, so waiting for a key
    // would not tell when a read can go ahead: such reads block.
    if (!readsLines) {
        const auto start = Clock::now();
        for (;;) {
            if (cancelled && cancelled()) return {ReadResult::Cancelled};
            DWORD wait = INFINITE;
            if (timeoutMs >= 0) {
                auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                wait = static_cast<DWORD>(std::max<std::int64_t>(0, timeoutMs - elapsed.count()));
            }
            if (cancelled) wait = std::min(wait, kCancelPollMs);
            DWORD ready = WaitForSingleObject(console, wait);
            if (ready == WAIT_FAILED) return {ReadResult::Failed, 0, errorText("WaitForSingleObject")};
            if (ready == WAIT_OBJECT_0 && characterWaiting(console)) break;
            bool expired = timeoutMs >= 0 &&
                           Clock::now() - start >= std::chrono::milliseconds(timeoutMs);
            if (expired) return {ReadResult::Timeout};
        }
    }
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(console, &byte, 1, &got, nullptr)) {
        return {ReadResult::Failed, 0, errorText("ReadFile")};
    }
    if (got == 0 || (readsLines && byte == kConsoleEndOfInput)) return {ReadResult::End};
    return {ReadResult::Byte, byte};
}

}  // namespace zarn::term
