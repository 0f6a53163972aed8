// The key command on Windows: CreateProcessW with a command line quoted as the
// C runtime splits it, the output on a pipe drained while the program runs.
#include "platform/child_program.h"

#include "core/text.h"
#include "platform/system_error_windows.h"
#include "platform/utf16.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

struct Handle {
    HANDLE handle = nullptr;
    ~Handle() {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// One argument as CommandLineToArgvW and the C runtime read it back:
// quoted when it holds a blank or a quote, backslashes doubled before a quote.
void appendArgument(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) line += L' ';
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::string firstLine(const std::string& output) {
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Moves what the pipe holds now into the output, without waiting.
bool drain(HANDLE pipe, std::string& output) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
        std::size_t room = kMaxProgramOutput - std::min(kMaxProgramOutput, output.size());
        output.append(buffer, std::min<std::size_t>(got, room));
    }
}

HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The console when ours is one, else the null device.
HANDLE inputFor() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) return inheritable(in);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

std::string limitText(std::chrono::milliseconds limit) {
    auto count = limit.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + "s" : std::to_string(count) + "ms";
}

}  // namespace

Result<std::string> firstOutputLine(const std::vector<std::string>& words, std::chrono::milliseconds limit,
                                    const std::function<bool()>& cancelled) {
    if (words.empty() || words.front().empty()) return Error("no program given");
    const std::string name = quote(words.front());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(&readEnd.handle, &writeEnd.handle, &inherit, 0))
        return Error("could not make a pipe: " + windowsText(GetLastError()));
    SetHandleInformation(readEnd.handle, HANDLE_FLAG_INHERIT, 0);
    Handle input{inputFor()};
    Handle errors{inheritable(GetStdHandle(STD_ERROR_HANDLE))};

    std::wstring line;
    for (const auto& word : words) appendArgument(line, toUtf16(word));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.handle;
    startup.hStdOutput = writeEnd.handle;
    startup.hStdError = errors.handle;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return Error("could not run " + name + ": " + windowsText(GetLastError()));
    Handle processHandle{process.hProcess};
    Handle thread{process.hThread};
    CloseHandle(writeEnd.handle);
    writeEnd.handle = nullptr;

    const auto deadline = Clock::now() + limit;
    std::string output;
    for (;;) {
        DWORD waited = WaitForSingleObject(processHandle.handle, 20);
        drain(readEnd.handle, output);
        if (waited == WAIT_OBJECT_0) break;
        bool stop = cancelled && cancelled();
        if (stop || Clock::now() >= deadline) {
            TerminateProcess(processHandle.handle, 1);
            WaitForSingleObject(processHandle.handle, INFINITE);
            if (stop) return Error(name + " was interrupted", ErrorKind::Interrupted);
            return Error(name + " did not finish within " + limitText(limit));
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(processHandle.handle, &code);
    if (code != 0) return Error(name + " exited with status " + std::to_string(code));
    return firstLine(output);
}

}  // namespace zarn
