/*
 * Finds an executable through the system's own search and runs it as a child process, waiting
 * until it ends. Names and paths are held as UTF-8 and turned into UTF-16 for each Windows call.
 * The path from findProgram tells handOver which file to start, while the words only make up the
 * command line the child sees.
 */
#include "platform/program.h"

#include "platform/environment.h"
#include "platform/system_error_windows.h"
#include "platform/utf16.h"

namespace zarn {
namespace {

bool hasDirectory(const std::string& name) {
    return name.find_first_of("/\\:") != std::string::npos;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name without an extension is looked for with ".exe" as well.
bool hasExtension(const std::string& name) {
    // Only a dot after the last slash counts: in "tools.d\ssh" the dot is at 5 and the slash at 7,
    // so the name has no extension.
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

}  // namespace

Result<std::string> findProgram(const std::string& name) {
    if (name.empty()) return Error("no program named");
    if (hasDirectory(name)) {
        if (isFile(toUtf16(name))) return name;
        if (!hasExtension(name) && isFile(toUtf16(name + ".exe"))) return name + ".exe";
        return Error(name + ": " + windowsText(ERROR_FILE_NOT_FOUND));
    }
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = SearchPathW(nullptr, toUtf16(name).c_str(), hasExtension(name) ? nullptr : L".exe",
                                       static_cast<DWORD>(found.size()), found.data(), nullptr);
        if (size == 0) return Error(name + ": not found on the PATH");
        // SearchPathW returns the length without the terminator when the path fits, else the size
        // needed with it. A path of 300 characters gives 301 against the first 260, and the next
        // round returns 300, which fits.
        if (size < found.size()) {
            found.resize(size);
            return toUtf8(found);
        }
        found.resize(size);
    }
}

Result<int> handOver(const std::string& path, const std::vector<std::string>& words) {
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring line = toUtf16(windowsCommandLine(words));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The console and the standard handles are this program's.
    if (!CreateProcessW(toUtf16(path).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return Error(path + ": " + windowsText(GetLastError()));
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1, a failure, if the exit code cannot be read.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace zarn
