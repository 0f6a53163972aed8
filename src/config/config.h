// The configuration file: API key entries and named contexts, read with
// the strict YAML reader and written in the program's own layout, atomically, mode 0600.
// Keys this program does not know are kept with their values and written
// back after the known keys of their mapping (comments are not kept).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "render/yaml.h"

namespace zarn {

// Each field's comment names its key in the file.
struct KeyConfig {
    std::string apiKey;       // key
    bool disableTls = false;  // disable-tls
    std::string name;         // name
    std::string remoteAddr;   // remote-addr
    YamlMap unknown;          // keys of the entry this program does not know, in file order
    // At most one of key, key-command and key-store is set (a load refuses more).
    std::vector<std::string> keyCommand{};  // key-command: a program and its arguments that print the key
    std::string keyStore{};                 // key-store: "keyring", the system's credential store
    // Displays show the entry's name, never the key.
    const std::string& displayName() const { return name; }
};

struct ContextConfig {
    std::string name;              // name
    std::string key;               // key
    std::string billingAccountId;  // billing-account
    std::string dataCenterId;      // data-center
    std::string projectId;         // project
    std::string regionId;          // region
    YamlMap unknown;               // keys of the context this program does not know
};

struct OutputConfig {
    std::string format;  // format: "json" selects JSON, anything else YAML
    YamlMap unknown;     // keys of `output` this program does not know
};

struct Config {
    std::vector<KeyConfig> keys;          // keys
    std::string configVersion;            // configVersion
    std::vector<ContextConfig> contexts;  // contexts
    std::string currentContext;           // current-context
    OutputConfig output;                  // output
    YamlMap unknown;                      // top-level keys this program does not know

    // Writes the whole file under its lock (see changeConfigFile).
    Err saveToFile(const std::string& path) const;
    // setContext and setKey keep the unknown keys of the entry they replace
    // when the new one brings none.
    void setContext(const ContextConfig& context);
    void setKey(const KeyConfig& key);
    Result<ContextConfig> getContext(const std::string& name) const;
    Result<KeyConfig> getKey(const std::string& name) const;

    struct Found {
        KeyConfig key;
        ContextConfig context;
        bool hasKey = false;
        bool hasContext = false;
        Err error;
    };
    Found findByName(const std::string& name) const;
};

// Far above any real file; a larger one is refused before it is read.
inline constexpr std::size_t kMaxConfigSize = 4 * 1024 * 1024;

// Whether a load failed because the file does not exist.
struct LoadFailure {
    bool notFound = false;
};

// Reads and decodes the file. A file that is not a regular file (a FIFO, a
// device, a directory) is refused at once: "%s is not a regular file".

Result<Config> loadConfig(const std::string& path, LoadFailure* failure = nullptr);

// The configuration errors the commands give, around their cause:
// "could not load configuration: ..." and
// "could not resolve current context from config: ...".
Error loadConfigError(const Error& cause);
Error resolveContextError(const Error& cause);

// A change of the file as one step: under the file's lock the file is read
// again, `change` applied to what it holds and the result saved, so that runs
// changing the file at the same time never undo each other's changes. A
// change that fails saves nothing. A missing file is an empty one (version v0)
// when `createWhenMissing`, else the load error; a file that cannot be read or
// decoded is never replaced ("could not load configuration: ..."). A lock that
// another run keeps longer than the patience below fails the change with
// "could not write config file: %s is locked by another process (waited 10s)".
using ConfigChange = std::function<Err(Config&)>;
Err changeConfigFile(const std::string& path, const ConfigChange& change, bool createWhenMissing = false);

// How long a save waits for the lock (10 s); tests shorten it.
inline constexpr std::chrono::milliseconds kConfigLockPatience{10000};
void setConfigLockPatience(std::chrono::milliseconds patience);

// "configuration file %s is read-only" when the file exists without its
// owner's write permission: such a file is never replaced.
Err checkNotReadOnly(const std::string& path);

// Whether a save of the file can make its files in the file's directory,
// asked before a user answers questions whose answers it would lose:
// `cannot save the configuration in DIR: CAUSE`. The default directory,
// made by the first save into it, may be missing.
Err checkSaveDirectory(const std::string& path);

// Called by a save right before it renames its temporary file over the
// target; tests stop a save there.
void setSaveRenameHook(void (*hook)());

// The YAML text the file holds for a Config.
std::string encodeConfig(const Config& config);

// The default file: zarn.yml in the program's configuration directory
// (platform/home.h). Nothing is made here: a save into the default file makes
// the directory (mode 0700) when it is missing.
Result<std::string> defaultConfigPath();

}  // namespace zarn
