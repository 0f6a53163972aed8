/*
 * Runs shell commands and uses them to make the SSH keys the platform tests share. The first call
 * of generatedKeys creates a temporary directory and fills it through ssh-keygen; later calls
 * return the same list. Each key is stored with its public text and the fingerprint ssh-keygen
 * reports.
 */
#include "support.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_directory.h"

namespace zarn::testing {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer;
    std::size_t got;
    // Reads to the end before pclose, so a command with long output is not cut off by a closed
    // pipe.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), got);
    }
    int status = ::pclose(pipe);
    // Without a normal exit the status stays -1, which no exit code can equal.
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added, and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

namespace {

struct KeySpec {
    const char* name;
    const char* arguments;
};

// DSA is left out quietly where this ssh-keygen no longer makes it.
constexpr KeySpec kKeySpecs[] = {
    {"rsa", "-t rsa -b 2048"},       {"dsa", "-t dsa"},
    {"ecdsa-256", "-t ecdsa -b 256"}, {"ecdsa-384", "-t ecdsa -b 384"},
    {"ecdsa-521", "-t ecdsa -b 521"}, {"ed25519", "-t ed25519"},
};

std::vector<GeneratedKey> makeKeys(const std::string& dir) {
    std::vector<GeneratedKey> keys;
    for (const auto& keySpec : kKeySpecs) {
        std::string path = dir + "/id_" + keySpec.name;
        std::string make = std::string("ssh-keygen -q ") + keySpec.arguments + " -N '' -C 'test " +
                           keySpec.name + "' -f " + shellQuote(path) + " </dev/null >/dev/null 2>&1";
        if (runCommand(make).status != 0) {
            if (std::string(keySpec.name) == "dsa") continue;
            throw std::runtime_error("ssh-keygen failed for " + std::string(keySpec.name));
        }
        auto listing = runCommand("ssh-keygen -l -E sha256 -f " + shellQuote(path + ".pub"));
        std::istringstream fields(listing.output);
        std::string bits, fingerprint;
        // The listing starts with the bit count, read just to reach the fingerprint behind it.
        fields >> bits >> fingerprint;
        keys.push_back({keySpec.name, path, readFile(path + ".pub"), fingerprint});
    }
    return keys;
}

}  // namespace

const std::vector<GeneratedKey>& generatedKeys() {
    // Declared before keys, so the directory exists when they are made and is destroyed after them
    // at program exit.
    static test::TempDirectory dir("zarn-platform");
    static const std::vector<GeneratedKey> keys = makeKeys(dir.path());
    return keys;
}

}  // namespace zarn::testing
