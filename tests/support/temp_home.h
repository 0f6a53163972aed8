// A temporary home directory for one test, removed at the end, with helpers
// for its files and for a configuration that points at a recording server.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace zarn::test {

// The key entry and context of a test configuration.
struct TestContext {
    std::string remoteAddr;  // host:port, e.g. RecordingServer::address()
    bool disableTls = true;
    std::string apiKey = "test-api-key";
    std::string keyName = "test-key";
    std::string contextName = "test";
    std::string project;
    std::string dataCenter;
    std::string billingAccount;
    std::string region;
    std::string outputFormat;  // "json" or empty
};

class TempHome {
public:
    TempHome();
    ~TempHome();

    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    // The absolute path of a file below the home directory.
    std::string file(const std::string& relative) const;

    // Writes a file (making missing directories) with the given mode.
    void writeFile(const std::string& relative, const std::string& content, mode_t mode = 0644) const;
    // The file's content, or nullopt when it cannot be read.
    std::optional<std::string> readFile(const std::string& relative) const;
    // The file's permission bits, or nullopt when it does not exist.
    std::optional<mode_t> fileMode(const std::string& relative) const;
    bool exists(const std::string& relative) const;

    // $HOME/.config/zarn/zarn.yml
    std::string configPath() const;
    // Writes zarn.yml with one key entry and one current context (mode 0600).
    void writeConfig(const TestContext& context) const;
    // Plaintext configuration for a recording server on 127.0.0.1:<port>.
    void writeConfigFor(int port) const;

    // The built zarnctl with this HOME and nothing else in its environment but PATH.
    Command zarnctl(std::vector<std::string> args) const;

private:
    std::string path_;
};

}  // namespace zarn::test
