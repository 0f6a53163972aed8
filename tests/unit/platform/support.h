// Helpers of the platform tests: commands, and SSH keys made once per run
// with ssh-keygen.
#pragma once

#include <string>
#include <vector>

namespace zarn::testing {

struct CommandResult {
    int status = -1;     // the exit status, -1 when the command did not exit normally
    std::string output;  // standard output
};
CommandResult runCommand(const std::string& command);

std::string readFile(const std::string& path);
std::string shellQuote(const std::string& text);

struct GeneratedKey {
    std::string name;         // e.g. "ecdsa-384"
    std::string privatePath;  // the private key file, for ssh-add
    std::string publicText;   // the .pub file's content
    std::string fingerprint;  // "SHA256:..." as ssh-keygen -lf prints it
};

// One key of every type this ssh-keygen makes, each with the comment "test <name>".
const std::vector<GeneratedKey>& generatedKeys();

}  // namespace zarn::testing
