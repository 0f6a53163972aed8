// Files looked at without reading them through: a read-only mapping of a
// whole file, whether a file can be read or a directory exists, and the
// regular files of a directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// A regular file mapped read-only into memory; empty when it cannot be
// opened or mapped (or is empty). Untouched pages are never read.
class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view text() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// 0 when the file can be opened for reading, else the C library's error number.
int readableFileError(const std::string& path);

// 0 when the path is a directory, else the error number (ENOTDIR for another kind of file).
int directoryError(const std::string& path);

// The regular files of a directory, in directory order, names starting with
// a dot left out; nothing when it cannot be read.
std::vector<std::string> regularFilesIn(const std::string& directory);

}  // namespace zarn
