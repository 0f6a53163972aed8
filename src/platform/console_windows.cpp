/*
 * Gets the process's words, standard descriptors and console ready through the Win32 API and the C
 * runtime.
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/console.h"
#include "platform/utf16.h"

namespace zarn {

std::vector<std::string> commandLineWords(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If the split fails, the narrow argv is used instead, without conversion.
    if (!wide) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i) words.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return words;
}

void reserveStandardStreams() {
    // Ascending order matters: by the time fd is tested, the lower ones are taken.
    for (int fd = 0; fd <= 2; ++fd) {
        // _open returns the lowest free descriptor, which is this one.
        if (_get_osfhandle(fd) == -1) _open("NUL", _O_RDONLY | _O_BINARY);
    }
}

void ignoreBrokenPipeSignal() {}

void prepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        // GetConsoleMode fails for a file or a pipe, so redirected output is left alone; the OR
        // keeps mode bits already set.
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
    }
}

}  // namespace zarn
