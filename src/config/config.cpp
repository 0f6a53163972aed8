// The configuration file: decoding with yaml-cpp (exceptions end here), the
// program's own layout through the YAML writer, and the atomic save.
#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "core/text.h"
#include "render/yaml.h"

namespace zarn {
namespace {

constexpr mode_t kConfigFileMode = 0600;
constexpr mode_t kConfigDirMode = 0777;

// ---- System errors ----------------------------------------------------------

// The system's text for an error number, starting in lower case like every
// message of the program ("no such file or directory").
std::string errnoText(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Error systemError(std::string_view operation, std::string_view path, int err) {
    return Error(std::string(operation) + " " + std::string(path) + ": " + errnoText(err));
}

// ---- Reading ----------------------------------------------------------------

Result<std::string> readWholeFile(const std::string& path, LoadFailure* failure) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT && failure) failure->notFound = true;
        return systemError("open", path, err);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return systemError("read", path, err);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// ---- Decoding ---------------------------------------------------------------

// Fills records from a parsed document. Keys the records don't define are
// skipped; a value of the wrong kind is an error naming its line.
class Decoder {
public:
    Err decode(const YAML::Node& root, Config& config) {
        if (!root.IsDefined() || root.IsNull()) return {};  // an empty document
        return fields(root, "the configuration", {
            {"keys", [&](const YAML::Node& n) {
                 return list(n, "keys", config.Keys, [&](const YAML::Node& item, KeyConfig& key) {
                     return keyEntry(item, key);
                 });
             }},
            {"configVersion", [&](const YAML::Node& n) { return text(n, "configVersion", config.ConfigVersion); }},
            {"contexts", [&](const YAML::Node& n) {
                 return list(n, "contexts", config.Contexts, [&](const YAML::Node& item, ContextConfig& context) {
                     return contextEntry(item, context);
                 });
             }},
            {"current-context", [&](const YAML::Node& n) { return text(n, "current-context", config.CurrentContext); }},
            {"output", [&](const YAML::Node& n) {
                 return fields(n, "output", {{"format", [&](const YAML::Node& v) {
                                                  return text(v, "format", config.Output.Format);
                                              }}});
             }},
        });
    }

private:
    using FieldReader = std::function<Err(const YAML::Node&)>;

    Err keyEntry(const YAML::Node& node, KeyConfig& key) {
        return fields(node, "a key entry", {
            {"key", [&](const YAML::Node& n) { return text(n, "key", key.ApiKey); }},
            {"disable-tls", [&](const YAML::Node& n) { return boolean(n, "disable-tls", key.DisableTLS); }},
            {"name", [&](const YAML::Node& n) { return text(n, "name", key.Name); }},
            {"remote-addr", [&](const YAML::Node& n) { return text(n, "remote-addr", key.RemoteAddr); }},
        });
    }

    Err contextEntry(const YAML::Node& node, ContextConfig& context) {
        return fields(node, "a context", {
            {"name", [&](const YAML::Node& n) { return text(n, "name", context.Name); }},
            {"key", [&](const YAML::Node& n) { return text(n, "key", context.Key); }},
            {"billing-account", [&](const YAML::Node& n) { return text(n, "billing-account", context.BillingAccountID); }},
            {"data-center", [&](const YAML::Node& n) { return text(n, "data-center", context.DataCenterID); }},
            {"project", [&](const YAML::Node& n) { return text(n, "project", context.ProjectID); }},
            {"region", [&](const YAML::Node& n) { return text(n, "region", context.RegionID); }},
        });
    }

    static int line(const YAML::Node& node) { return node.Mark().line + 1; }

    static std::string describe(const YAML::Node& node) {
        if (node.IsMap()) return "a mapping";
        if (node.IsSequence()) return "a sequence";
        return quote(node.Scalar());
    }

    static Error wrongKind(const YAML::Node& node, std::string_view name, std::string_view kind) {
        return Error("yaml: line " + std::to_string(line(node)) + ": " + std::string(name) + " must be " +
                     std::string(kind) + ", not " + describe(node));
    }

    // A mapping whose known keys go to their readers; null counts as empty.
    Err fields(const YAML::Node& node, std::string_view name, const std::map<std::string, FieldReader>& readers) {
        if (node.IsNull()) return {};
        if (!node.IsMap()) return wrongKind(node, name, "a mapping");
        std::map<std::string, int> seenAt;
        for (const auto& entry : node) {
            if (!entry.first.IsScalar()) continue;
            const std::string& key = entry.first.Scalar();
            auto reader = readers.find(key);
            if (reader == readers.end()) continue;
            if (auto seen = seenAt.find(key); seen != seenAt.end()) {
                return Error("yaml: line " + std::to_string(line(entry.first)) + ": mapping key " + quote(key) +
                             " already defined at line " + std::to_string(seen->second));
            }
            seenAt[key] = line(entry.first);
            ZARN_TRY(reader->second(entry.second));
        }
        return {};
    }

    template <class Entry, class Read>
    Err list(const YAML::Node& node, std::string_view name, std::vector<Entry>& out, Read read) {
        if (node.IsNull()) return {};
        if (!node.IsSequence()) return wrongKind(node, name, "a sequence");
        for (const auto& item : node) {
            Entry entry;
            ZARN_TRY(read(item, entry));
            out.push_back(std::move(entry));
        }
        return {};
    }

    static Err text(const YAML::Node& node, std::string_view name, std::string& out) {
        if (node.IsNull()) return {};
        if (!node.IsScalar()) return wrongKind(node, name, "a text");
        out = node.Scalar();
        return {};
    }

    // A plain true/false (or yes/no, on/off, y/n); a quoted text is a text.
    static Err boolean(const YAML::Node& node, std::string_view name, bool& out) {
        if (node.IsNull()) return {};
        bool value = false;
        if (!node.IsScalar() || node.Tag() != "?" || !YAML::convert<bool>::decode(node, value)) {
            return wrongKind(node, name, "a boolean");
        }
        out = value;
        return {};
    }
};

Result<Config> decodeConfig(const std::string& text) {
    Config config;
    try {
        YAML::Node root = YAML::Load(text);
        if (auto err = Decoder().decode(root, config)) return *err;
    } catch (const YAML::Exception& e) {
        if (e.mark.is_null()) return Error("yaml: " + e.msg);
        return Error("yaml: line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) +
                     ": " + e.msg);
    }
    return config;
}

// ---- Encoding ---------------------------------------------------------------

YamlNode textNode(const std::string& text) { return YamlNode{text}; }

YamlNode keyNode(const KeyConfig& key) {
    YamlMap map;
    map.emplace_back("key", textNode(key.ApiKey));
    if (key.DisableTLS) map.emplace_back("disable-tls", YamlNode{true});
    map.emplace_back("name", textNode(key.Name));
    if (!key.RemoteAddr.empty()) map.emplace_back("remote-addr", textNode(key.RemoteAddr));
    return YamlNode{std::move(map)};
}

YamlNode contextNode(const ContextConfig& context) {
    YamlMap map;
    map.emplace_back("name", textNode(context.Name));
    map.emplace_back("key", textNode(context.Key));
    auto optional = [&](const char* name, const std::string& value) {
        if (!value.empty()) map.emplace_back(name, textNode(value));
    };
    optional("billing-account", context.BillingAccountID);
    optional("data-center", context.DataCenterID);
    optional("project", context.ProjectID);
    optional("region", context.RegionID);
    return YamlNode{std::move(map)};
}

// ---- Writing ----------------------------------------------------------------

// The file a path names, through a symbolic link, so that a linked
// configuration keeps its link; the path itself when it does not exist yet.
std::string resolveTarget(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

std::string directoryOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Err writeAll(int fd, const std::string& text, const std::string& name) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("write", name, errno);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// A temporary file beside the target with the final mode, written, flushed to
// disk and renamed over the target. The target is either the old file or the
// complete new one; the temporary file never outlives a failure.
Err writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    std::string target = resolveTarget(path);
    std::string directory = directoryOf(target);
    std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string temp = directory + "/." + base + ".tmp-XXXXXX";

    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return systemError("create temporary file in", directory, errno);

    auto fail = [&](Error error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return error;
    };
    if (::fchmod(fd, mode) != 0) return fail(systemError("chmod", temp, errno));
    if (auto err = writeAll(fd, text, temp)) return fail(*err);
    if (::fsync(fd) != 0) return fail(systemError("sync", temp, errno));
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(systemError("close", temp, errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(Error("rename " + temp + " " + target + ": " + errnoText(errno)));
    }

    // Make the rename itself durable; a directory that can't be opened or
    // synced leaves the file written all the same.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// mkdir -p: every missing directory of the path, with the mode before umask.
Err makeDirectories(const std::string& path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return systemError("mkdir", path, ENOTDIR);
    }
    std::string parent = directoryOf(path);
    if (parent != path && parent != "." && parent != "/") ZARN_TRY(makeDirectories(parent, mode));
    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        if (err == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
        return systemError("mkdir", path, err);
    }
    return {};
}

}  // namespace

// ---- Public interface -------------------------------------------------------

Result<Config> LoadConfig(const std::string& path, LoadFailure* failure) {
    if (failure) *failure = LoadFailure{};
    auto text = readWholeFile(path, failure);
    if (!text) return text.error();
    return decodeConfig(*text);
}

std::string encodeConfig(const Config& config) {
    YamlMap root;
    if (!config.Keys.empty()) {
        YamlSeq keys;
        for (const auto& key : config.Keys) keys.push_back(keyNode(key));
        root.emplace_back("keys", YamlNode{std::move(keys)});
    }
    root.emplace_back("configVersion", textNode(config.ConfigVersion));
    YamlSeq contexts;
    for (const auto& context : config.Contexts) contexts.push_back(contextNode(context));
    root.emplace_back("contexts", YamlNode{std::move(contexts)});
    if (!config.CurrentContext.empty()) root.emplace_back("current-context", textNode(config.CurrentContext));
    if (!config.Output.Format.empty()) {
        root.emplace_back("output", YamlNode{YamlMap{{"format", textNode(config.Output.Format)}}});
    }
    return emitYaml(YamlNode{std::move(root)});
}

Err checkNotReadOnly(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0)
        return Error("configuration file " + path + " is read-only");
    return {};
}

Err Config::SaveToFile(const std::string& path) const {
    ZARN_TRY(checkNotReadOnly(path));
    std::string text;
    try {
        text = encodeConfig(*this);
    } catch (const std::exception& e) {
        return Error(e.what()).wrap("could not marshal config to yaml");
    }
    if (auto err = writeFileAtomically(path, text, kConfigFileMode)) return err->wrap("could not write config file");
    return {};
}

void Config::SetContext(const ContextConfig& context) {
    auto it = std::find_if(Contexts.begin(), Contexts.end(), [&](const auto& c) { return c.Name == context.Name; });
    if (it != Contexts.end()) {
        *it = context;
    } else {
        Contexts.push_back(context);
    }
    CurrentContext = context.Name;
}

void Config::SetKey(const KeyConfig& key) {
    auto it = std::find_if(Keys.begin(), Keys.end(), [&](const auto& k) { return k.Name == key.Name; });
    if (it != Keys.end()) {
        *it = key;
    } else {
        Keys.push_back(key);
    }
}

Result<ContextConfig> Config::GetContext(const std::string& name) const {
    if (name.empty()) return Error("no context selected");
    for (const auto& context : Contexts) {
        if (context.Name == name) return context;
    }
    return Error("context " + quote(name) + " not found");
}

Result<KeyConfig> Config::GetKey(const std::string& name) const {
    if (name.empty()) return Error("no key selected");
    for (const auto& key : Keys) {
        if (key.Name == name) return key;
    }
    return Error("key " + quote(name) + " not found");
}

Config::Found Config::FindByName(const std::string& name) const {
    Found found;
    if (ConfigVersion != "v0") {
        found.error = Error("only config version v0 is supported");
        return found;
    }
    const std::string& contextName = name.empty() ? CurrentContext : name;
    if (contextName.empty()) {
        found.error = Error("no current context selected");
        return found;
    }
    auto context = GetContext(contextName);
    if (!context) {
        found.error = context.error();
        return found;
    }
    found.context = *context;
    found.hasContext = true;
    if (context->Key.empty()) {
        found.error = Error("current context has no key selected");
        return found;
    }
    auto key = GetKey(context->Key);
    if (!key) {
        found.error = key.error();
        return found;
    }
    found.key = *key;
    found.hasKey = true;
    return found;
}

Result<std::string> homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir) {
        return std::string(result->pw_dir);
    }
    return Error("could not determine the home directory: $HOME is not set and the password database has no entry");
}

Result<std::string> zarnConfigDir() {
    auto home = homeDir();
    if (!home) return home.error();
    std::string dir = *home + "/.config/zarn";
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 && errno == ENOENT) {
        if (auto err = makeDirectories(dir, kConfigDirMode)) return *err;
    }
    return dir;
}

}  // namespace zarn
