/*
 * Maps files and answers path questions through the wide-character Windows calls, turning each
 * path to UTF-16 on the way in and each found name to UTF-8 on the way out. Failures pass through
 * errnoOrIo, so callers get C library error numbers as on other systems.
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>

#include "platform/mapped_file.h"
#include "platform/system_error_windows.h"
#include "platform/utf16.h"

namespace zarn {
namespace {

// An error number for the callers' messages; EIO where none matches.
int errnoOrIo(DWORD code) {
    // A zero here would reach the caller as success, hence the fallback.
    int err = errnoOf(code);
    return err ? err : EIO;
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
    // Without FILE_SHARE_WRITE the open fails while another handle has write access to the file;
    // FILE_SHARE_DELETE still lets others rename or delete it.
    HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    // CreateFileMappingW fails on an empty file, so that case stops here.
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            if (void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
                data_ = static_cast<const char*>(at);
                size_ = static_cast<std::size_t>(size.QuadPart);
            }
            // The view keeps the mapping alive.
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
}

MappedFile::~MappedFile() {
    if (data_) UnmapViewOfFile(data_);
}

int readableFileError(const std::string& path) {
    // Opening is the test, so access rights and sharing count; a directory fails too, as opening
    // one needs FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return errnoOrIo(GetLastError());
    CloseHandle(file);
    return 0;
}

int directoryError(const std::string& path) {
    DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return errnoOrIo(GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

std::vector<std::string> regularFilesIn(const std::string& directory) {
    std::vector<std::string> files;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(toUtf16(directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    // FindFirstFileW has already filled in the first entry, so the body runs before the first
    // FindNextFileW; continue jumps to that call and still advances.
    do {
        std::string name = toUtf8(found.cFileName);
        if (name.empty() || name[0] == '.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        files.push_back(directory + "\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

}  // namespace zarn
