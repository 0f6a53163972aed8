// The configuration file: API key entries and named contexts, read with
// the strict YAML reader and written in the program's own layout, atomically, mode 0600.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace zarn {

struct KeyConfig {
    std::string ApiKey;       // key
    bool DisableTLS = false;  // disable-tls
    std::string Name;         // name
    std::string RemoteAddr;   // remote-addr
    // Displays show the entry's name, never the key.
    const std::string& String() const { return Name; }
};

struct ContextConfig {
    std::string Name;              // name
    std::string Key;               // key
    std::string BillingAccountID;  // billing-account
    std::string DataCenterID;      // data-center
    std::string ProjectID;         // project
    std::string RegionID;          // region
};

struct OutputConfig {
    std::string Format;  // format: "json" selects JSON, anything else YAML
};

struct Config {
    std::vector<KeyConfig> Keys;
    std::string ConfigVersion;
    std::vector<ContextConfig> Contexts;
    std::string CurrentContext;
    OutputConfig Output;

    Err SaveToFile(const std::string& path) const;
    void SetContext(const ContextConfig& context);
    void SetKey(const KeyConfig& key);
    Result<ContextConfig> GetContext(const std::string& name) const;
    Result<KeyConfig> GetKey(const std::string& name) const;

    struct Found {
        KeyConfig key;
        ContextConfig context;
        bool hasKey = false;
        bool hasContext = false;
        Err error;
    };
    Found FindByName(const std::string& name) const;
};

// Whether a load failed because the file does not exist.
struct LoadFailure {
    bool notFound = false;
};

Result<Config> LoadConfig(const std::string& path, LoadFailure* failure = nullptr);

// "configuration file %s is read-only" when the file exists without its
// owner's write permission: such a file is never replaced.
Err checkNotReadOnly(const std::string& path);

// Called by a save right before it renames its temporary file over the
// target; tests stop a save there.
void setSaveRenameHook(void (*hook)());

// The YAML text the file holds for a Config.
std::string encodeConfig(const Config& config);

// $HOME, or the password database's entry when it is unset or empty.
Result<std::string> homeDir();

// <home>/.config/zarn, made with its parents (0777 before umask) when missing.
Result<std::string> zarnConfigDir();

}  // namespace zarn
