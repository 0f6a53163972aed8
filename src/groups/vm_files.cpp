/*
 * Reads local files into memory through readWholeFile, then gives back either the bytes as they
 * are or a list of lines. A failure is wrapped with a prefix for the file concerned, and for keys
 * the prefix also depends on whether the open or a later step failed.
 */
#include "groups/vm_files.h"

#include "platform/files.h"

namespace zarn {
namespace {

// Reads the file; `opened` tells a failure of opening from a later one.
Result<std::string> readFile(const std::string& path, bool& opened) {
    ReadFailure failure;
    auto content = readWholeFile(path, ReadOptions{}, &failure);
    opened = failure.opened;
    return content;
}

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The size test comes before the carriage return is dropped, so that byte counts too: a line of
// 65535 bytes passes, one of 65536 fails.
Result<std::vector<std::string>> splitLines(std::string_view content, const std::string& path) {
    std::vector<std::string> lines;
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string line(content.substr(0, end));
        if (line.size() >= kMaxKeyLineBytes) {
            return Error("line " + std::to_string(lines.size() + 1) + " of " + path + " is longer than " +
                         std::to_string(kMaxKeyLineBytes - 1) + " bytes");
        }
        dropCarriageReturn(line);
        lines.push_back(std::move(line));
        // Without a line feed left, end is npos and end + 1 would wrap to 0, removing nothing and
        // looping forever.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    }
    return lines;
}

}  // namespace

Result<std::vector<std::string>> readAuthorizedKeys(const std::string& path) {
    bool opened = false;
    auto content = readFile(path, opened);
    if (!content) return content.error().wrap(opened ? "could not convert ssh-key file" : "could not open ssh-key file");
    auto lines = splitLines(*content, path);
    if (!lines) return lines.error().wrap("could not convert ssh-key file");
    return lines;
}

Result<std::string> readStartScript(const std::string& path) {
    auto content = readWholeFile(path);
    if (!content) return content.error().wrap("could not read start-script file");
    return content;
}

}  // namespace zarn
