// The platform side of the terminal screens: terminal tests, input modes and
// byte reads that a cancel check can end. Used by terminal.cpp only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zarn::term {

bool isTerminal(int fd);

// Whether readByte can wait on the descriptor (and so see the cancel check):
// any open descriptor here, a console alone on Windows.
bool canWaitOn(int fd);

// Makes the terminal act on escape sequences (styles, cursor movement) where
// that must be switched on; false when it cannot.
bool enableEscapeSequences(int fd);

// The width of the terminal in columns; 80 when it cannot be told.
int terminalWidth(int fd);

enum class InputMode {
    Raw,     // bytes one by one, no echo, Ctrl-C and Ctrl-D as plain bytes
    NoEcho,  // lines as usual, only the typed text not echoed
};

// Switches a terminal's input mode and restores the saved settings when destroyed.
class ModeGuard {
public:
    ModeGuard(int fd, InputMode mode);
    ~ModeGuard();
    ModeGuard(const ModeGuard&) = delete;
    ModeGuard& operator=(const ModeGuard&) = delete;

    // Whether the switch took effect.
    bool active() const { return saved_ != nullptr; }

private:
    struct Saved;
    int fd_;
    std::unique_ptr<Saved> saved_;
};

struct ReadResult {
    enum Status { Byte, End, Timeout, Cancelled, Failed };
    ReadResult(Status status, char byte = 0, std::string error = {})
        : status(status), byte(byte), error(std::move(error)) {}
    Status status;
    char byte;
    std::string error;  // for Failed
};

// Waits for one byte: at most `timeoutMs` (negative for no limit), and until
// `cancelled` answers true (checked between short waits when it is set).
ReadResult readByte(int fd, int timeoutMs, const std::function<bool()>& cancelled);

}  // namespace zarn::term
