#include "groups/vm_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zarn {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// Closed on every way out of the reader that opened it.
using File = std::unique_ptr<std::FILE, FileCloser>;

// "open /path: no such file or directory", the system's text in lower case
// like every message of the program.
Error systemError(const char* operation, const std::string& path, int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return Error(std::string(operation) + " " + path + ": " + text);
}

Result<File> openForReading(const std::string& path) {
    errno = 0;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return systemError("open", path, errno);
    return file;
}

// Reads the next chunk; 0 at the end of the file. A read error is an error.
Result<std::size_t> readChunk(std::FILE* file, const std::string& path, char* buffer, std::size_t size) {
    errno = 0;
    std::size_t n = std::fread(buffer, 1, size, file);
    if (n == 0 && std::ferror(file)) return systemError("read", path, errno);
    return n;
}

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

Result<std::vector<std::string>> readLines(std::FILE* file, const std::string& path) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;  // a line has begun and has no line feed yet
    char buffer[8192];
    for (;;) {
        auto n = readChunk(file, path, buffer, sizeof buffer);
        if (!n) return n.error();
        if (*n == 0) break;
        for (std::size_t i = 0; i < *n; ++i) {
            if (buffer[i] == '\n') {
                dropCarriageReturn(line);
                lines.push_back(std::move(line));
                line.clear();
                open = false;
                continue;
            }
            line += buffer[i];
            open = true;
            if (line.size() >= kMaxKeyLineBytes) {
                return Error("line " + std::to_string(lines.size() + 1) + " of " + path + " is longer than " +
                             std::to_string(kMaxKeyLineBytes - 1) + " bytes");
            }
        }
    }
    if (open) {
        dropCarriageReturn(line);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

Result<std::vector<std::string>> readAuthorizedKeys(const std::string& path) {
    auto file = openForReading(path);
    if (!file) return file.error().wrap("could not open ssh-key file");
    auto lines = readLines(file->get(), path);
    if (!lines) return lines.error().wrap("could not convert ssh-key file");
    return lines;
}

Result<std::string> readStartScript(const std::string& path) {
    auto file = openForReading(path);
    if (!file) return file.error().wrap("could not read start-script file");
    std::string content;
    char buffer[8192];
    for (;;) {
        auto n = readChunk(file->get(), path, buffer, sizeof buffer);
        if (!n) return n.error().wrap("could not read start-script file");
        if (*n == 0) break;
        content.append(buffer, *n);
    }
    return content;
}

}  // namespace zarn
