/*
 * Turns Windows error codes into the program's Error values. windowsError first asks errnoOf for a
 * C error number and lets fileError word it; a code without one gets the system's text from
 * windowsText. The caller passes the code in, as GetLastError is not read here.
 */
#include "platform/system_error_windows.h"

#include <cerrno>
#include <utility>

#include "core/text.h"
#include "platform/files.h"
#include "platform/utf16.h"

namespace zarn {

int errnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_OPERATION_ABORTED: return EINTR;
    // windowsError takes 0 as "no match" and falls back to the system's text.
    default: return 0;
    }
}

std::string windowsText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure size is 0 and there is no text to convert, so the code's number stands in.
    std::string text = size ? toUtf8(std::wstring_view(buffer, size)) : "error " + std::to_string(code);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER leaves the buffer to the caller to free, which must wait
    // until the text is converted.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return lowerFirst(std::move(text));
}

Error windowsError(std::string_view operation, std::string_view path, DWORD code) {
    if (int err = errnoOf(code)) return fileError(operation, path, err);
    return Error(std::string(operation) + " " + std::string(path) + ": " + windowsText(code));
}

}  // namespace zarn
