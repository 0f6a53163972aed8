#include "platform/program.h"

namespace zarn {
namespace {

// One word in the runtime's rules: backslashes are literal except before a
// quote, where each one is doubled and the quote escaped.
std::string quotedWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote every backslash is doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += quotedWord(word);
    }
    return line;
}

}  // namespace zarn
