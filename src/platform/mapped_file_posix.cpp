/*
 * Maps files and answers path questions with direct system calls. A mapping outlives the
 * descriptor it came from, so the constructor closes the descriptor at once and the destructor has
 * only the pages to release. The error functions pass errno on as it stands.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/mapped_file.h"

namespace zarn {

MappedFile::MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    // mmap refuses a length of zero, and a pipe or device has no size to map, so both leave the
    // object empty.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (at != MAP_FAILED) {
            data_ = static_cast<const char*>(at);
            size_ = static_cast<std::size_t>(info.st_size);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

int readableFileError(const std::string& path) { return ::access(path.c_str(), R_OK) == 0 ? 0 : errno; }

int directoryError(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

std::vector<std::string> regularFilesIn(const std::string& directory) {
    std::vector<std::string> files;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return files;
    while (dirent* entry = ::readdir(dir)) {
        std::string path = directory + "/" + entry->d_name;
        // stat follows symbolic links: a link to a regular file is listed, a dangling one is
        // skipped.
        struct stat info {};
        if (entry->d_name[0] != '.' && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(std::move(path));
    }
    ::closedir(dir);
    return files;
}

}  // namespace zarn
