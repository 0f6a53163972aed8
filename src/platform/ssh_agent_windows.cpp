// The agent endpoint on Windows: the named pipe of the system's agent service.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>

#include "platform/ssh_agent.h"

namespace zarn {
namespace {

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\openssh-ssh-agent";
constexpr const char* kConnectFailed =
    "SSH agent requested, but could not detect Windows native SSH agent";
constexpr auto kBusyRetryInterval = std::chrono::milliseconds(10);
constexpr auto kBusyGiveUpAfter = std::chrono::seconds(2);

// Reads the thread's last error itself, so call it right after the failed call, before another
// Windows call can overwrite the code.
std::string lastErrorText(const char* what) {
    return std::string("ssh agent: ") + what + " failed with error " +
           std::to_string(static_cast<unsigned long>(GetLastError()));
}

// Owns the pipe handle and closes it when destroyed; copying is forbidden because a second owner
// would close it again. The handle is opened without the overlapped flag, so ReadFile and
// WriteFile block until they finish or fail.
class NamedPipeStream : public AgentStream {
public:
    explicit NamedPipeStream(HANDLE pipe) : pipe_(pipe) {}
    ~NamedPipeStream() override { CloseHandle(pipe_); }
    NamedPipeStream(const NamedPipeStream&) = delete;
    NamedPipeStream& operator=(const NamedPipeStream&) = delete;

    Err writeAll(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr)) {
                return Error(lastErrorText("WriteFile"));
            }
            // Drops only what was written, so a partial write continues with the remaining bytes.
            bytes.remove_prefix(written);
        }
        return {};
    }

    Result<std::string> readExact(std::size_t size) override {
        std::string bytes(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            // One read may return less than asked for; the loop adds up the pieces until size is
            // reached. For a size of 0 the pipe is not read.
            DWORD got = 0;
            if (!ReadFile(pipe_, bytes.data() + done, static_cast<DWORD>(size - done), &got,
                          nullptr)) {
                return Error(lastErrorText("ReadFile"));
            }
            if (got == 0) return Error("ssh agent: connection closed");
            done += got;
        }
        return bytes;
    }

private:
    HANDLE pipe_;
};

// Opens the pipe for reading and writing. While every instance of the pipe is
// busy the opening is tried again every 10 ms, for at most 2 s from the first
// try; any other failure ends the attempt at once.
HANDLE openAgentPipe() {
    // The limit is fixed once, before the first try, so retries do not extend it. The steady clock
    // keeps it unaffected by changes of the system time.
    const auto giveUpAt = std::chrono::steady_clock::now() + kBusyGiveUpAfter;
    for (;;) {
        HANDLE pipe = CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        // Only a busy pipe is worth waiting for. A missing pipe, for one, returns here without
        // delay, which keeps sshAgentAvailable quick when no agent runs.
        if (GetLastError() != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
        // Tested after a try, so the pipe is tried at least once and no sleep follows the last
        // failure.
        if (std::chrono::steady_clock::now() >= giveUpAt) return INVALID_HANDLE_VALUE;
        Sleep(static_cast<DWORD>(kBusyRetryInterval.count()));
    }
}

}  // namespace

bool sshAgentAvailable() {
    HANDLE pipe = openAgentPipe();
    if (pipe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(pipe);
    return true;
}

Result<std::unique_ptr<AgentStream>> connectSshAgent() {
    HANDLE pipe = openAgentPipe();
    if (pipe == INVALID_HANDLE_VALUE) return Error(kConnectFailed);
    return std::unique_ptr<AgentStream>(std::make_unique<NamedPipeStream>(pipe));
}

}  // namespace zarn
