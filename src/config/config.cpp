// The configuration file: decoding with the strict YAML reader, the
// program's own layout through the YAML writer, and the atomic save.
#include "config/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "config/yaml_reader.h"
#include "render/yaml.h"

namespace zarn {
namespace {

void (*beforeRenameHook)() = nullptr;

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
// skipped; a value of the wrong kind is an error naming its line and its kind,
// never its text (it may be a key).
class Decoder {
public:
    explicit Decoder(const ParsedYaml& tree) : tree_(tree) {}

    Err decode(Config& config) {
        if (tree_.empty()) return {};  // an empty document
        return fields(tree_.root(), "the configuration", {
            {"keys", [&](const ParsedNode& n) {
                 return list(n, "keys", config.Keys, [&](const ParsedNode& item, KeyConfig& key) {
                     return keyEntry(item, key);
                 });
             }},
            {"configVersion", [&](const ParsedNode& n) { return text(n, "configVersion", config.ConfigVersion); }},
            {"contexts", [&](const ParsedNode& n) {
                 return list(n, "contexts", config.Contexts, [&](const ParsedNode& item, ContextConfig& context) {
                     return contextEntry(item, context);
                 });
             }},
            {"current-context", [&](const ParsedNode& n) { return text(n, "current-context", config.CurrentContext); }},
            {"output", [&](const ParsedNode& n) {
                 return fields(n, "output", {{"format", [&](const ParsedNode& v) {
                                                  return text(v, "format", config.Output.Format);
                                              }}});
             }},
        });
    }

private:
    using FieldReader = std::function<Err(const ParsedNode&)>;

    Err keyEntry(const ParsedNode& node, KeyConfig& key) {
        return fields(node, "a key entry", {
            {"key", [&](const ParsedNode& n) { return text(n, "key", key.ApiKey); }},
            {"disable-tls", [&](const ParsedNode& n) { return boolean(n, "disable-tls", key.DisableTLS); }},
            {"name", [&](const ParsedNode& n) { return text(n, "name", key.Name); }},
            {"remote-addr", [&](const ParsedNode& n) { return text(n, "remote-addr", key.RemoteAddr); }},
        });
    }

    Err contextEntry(const ParsedNode& node, ContextConfig& context) {
        return fields(node, "a context", {
            {"name", [&](const ParsedNode& n) { return text(n, "name", context.Name); }},
            {"key", [&](const ParsedNode& n) { return text(n, "key", context.Key); }},
            {"billing-account", [&](const ParsedNode& n) { return text(n, "billing-account", context.BillingAccountID); }},
            {"data-center", [&](const ParsedNode& n) { return text(n, "data-center", context.DataCenterID); }},
            {"project", [&](const ParsedNode& n) { return text(n, "project", context.ProjectID); }},
            {"region", [&](const ParsedNode& n) { return text(n, "region", context.RegionID); }},
        });
    }

    static Error wrongKind(const ParsedNode& node, std::string_view name, std::string_view kind) {
        return Error("yaml: line " + std::to_string(node.line) + ": " + std::string(name) + " must be " +
                     std::string(kind) + ", not " + yamlKind(node));
    }

    // A mapping whose known keys go to their readers; null counts as empty.
    Err fields(const ParsedNode& node, std::string_view name, const std::map<std::string, FieldReader>& readers) {
        if (yamlIsNull(node)) return {};
        if (node.kind != ParsedNode::Kind::Mapping) return wrongKind(node, name, "a mapping");
        std::map<std::string, int> seenAt;
        for (const auto& [keyIndex, valueIndex] : node.pairs) {
            const ParsedNode& key = tree_.node(keyIndex);
            if (key.kind != ParsedNode::Kind::Scalar) continue;
            auto reader = readers.find(key.text);
            if (reader == readers.end()) continue;
            if (auto seen = seenAt.find(key.text); seen != seenAt.end()) {
                return Error("yaml: line " + std::to_string(key.line) + ": mapping key " + quote(key.text) +
                             " already defined at line " + std::to_string(seen->second));
            }
            seenAt[key.text] = key.line;
            ZARN_TRY(reader->second(tree_.node(valueIndex)));
        }
        return {};
    }

    template <class Entry, class Read>
    Err list(const ParsedNode& node, std::string_view name, std::vector<Entry>& out, Read read) {
        if (yamlIsNull(node)) return {};
        if (node.kind != ParsedNode::Kind::Sequence) return wrongKind(node, name, "a sequence");
        for (std::size_t index : node.items) {
            Entry entry;
            ZARN_TRY(read(tree_.node(index), entry));
            out.push_back(std::move(entry));
        }
        return {};
    }

    static Err text(const ParsedNode& node, std::string_view name, std::string& out) {
        if (yamlIsNull(node)) return {};
        if (node.kind != ParsedNode::Kind::Scalar) return wrongKind(node, name, "a text");
        out = node.text;
        return {};
    }

    // A plain true/false (or yes/no, on/off, y/n); a quoted text is a text.
    static Err boolean(const ParsedNode& node, std::string_view name, bool& out) {
        if (yamlIsNull(node)) return {};
        auto value = yamlBoolean(node);
        if (!value) return wrongKind(node, name, "a boolean");
        out = *value;
        return {};
    }

    const ParsedYaml& tree_;
};

Result<Config> decodeConfig(const std::string& text) {
    auto tree = readYaml(text);
    if (!tree) return tree.error();
    Config config;
    if (auto err = Decoder(*tree).decode(config)) return *err;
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

// ---- Temporary files -------------------------------------------------------

// A save writes ".<name>.tmp-<pid>-XXXXXX" beside the target and holds an
// exclusive lock on it until it is renamed or removed. A file of that pattern
// whose lock can be taken and whose process is gone was left by a save that
// was killed: it holds keys, so the next save removes it.
std::string tempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's pid from a name of our pattern; nothing for any other name.
std::optional<pid_t> tempWriter(std::string_view name, const std::string& prefix) {
    constexpr std::size_t kRandomPart = 6;
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    if (rest.size() < kRandomPart + 2 || rest[rest.size() - kRandomPart - 1] != '-') return std::nullopt;
    std::string_view pid = rest.substr(0, rest.size() - kRandomPart - 1);
    if (!allDigits(pid) || pid.size() > 9) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// ".<name>.tmp-XXXXXX", the name earlier versions gave their temporary files
// (without pid or lock): stale once it is a minute old.
constexpr time_t kLegacyTempAge = 60;
bool isLegacyTemp(std::string_view name, const std::string& prefix) {
    constexpr std::size_t kRandomPart = 6;
    return name.size() == prefix.size() + kRandomPart && name.substr(0, prefix.size()) == prefix &&
           name.substr(prefix.size()).find('-') == std::string_view::npos;
}

bool processGone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the file when nothing holds its lock and it was last changed before
// the given time; a regular file only, never through a link.
void removeIfUnlocked(int dirFd, const char* name, time_t changedBefore) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime < changedBefore &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dirFd, name, 0);
    }
    ::close(fd);
}

void removeStaleTempFiles(const std::string& directory, const std::string& base) {
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::string prefix = tempPrefix(base);
    const time_t now = ::time(nullptr);
    std::vector<std::pair<std::string, time_t>> stale;  // name, and the time it must be older than
    while (const dirent* entry = ::readdir(dir)) {
        auto pid = tempWriter(entry->d_name, prefix);
        if (pid && processGone(*pid)) stale.emplace_back(entry->d_name, now + 1);
        if (isLegacyTemp(entry->d_name, prefix)) stale.emplace_back(entry->d_name, now - kLegacyTempAge);
    }
    for (const auto& [name, before] : stale) removeIfUnlocked(::dirfd(dir), name.c_str(), before);
    ::closedir(dir);
}

// The temporary file of one save: created locked, removed on every way out
// unless it was renamed over the target.
class TempFile {
public:
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlink(path_.c_str());
    }

    static Result<std::unique_ptr<TempFile>> create(const std::string& directory, const std::string& base) {
        std::string path = directory + "/" + tempPrefix(base) + std::to_string(::getpid()) + "-XXXXXX";
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return systemError("create temporary file in", directory, errno);
        std::unique_ptr<TempFile> file(new TempFile(std::move(path), fd));
        if (::flock(fd, LOCK_EX) != 0) return systemError("lock", file->path_, errno);
        return file;
    }

    const std::string& path() const { return path_; }
    // Open and locked until the end: the rename happens under the lock.
    int fd() const { return fd_; }

    Err renameTo(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return Error("rename " + path_ + " " + target + ": " + errnoText(errno));
        }
        renamed_ = true;
        return {};
    }

private:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// A temporary file beside the target with the final mode, written, flushed to
// disk and renamed over the target. The target is either the old file or the
// complete new one; the temporary file never outlives the save.
Err writeFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    std::string target = resolveTarget(path);
    std::string directory = directoryOf(target);
    std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    removeStaleTempFiles(directory, base);

    auto temp = TempFile::create(directory, base);
    if (!temp) return temp.error();
    TempFile& file = **temp;
    if (::fchmod(file.fd(), mode) != 0) return systemError("chmod", file.path(), errno);
    ZARN_TRY(writeAll(file.fd(), text, file.path()));
    if (::fsync(file.fd()) != 0) return systemError("sync", file.path(), errno);
    if (beforeRenameHook) beforeRenameHook();
    ZARN_TRY(file.renameTo(target));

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

void setSaveRenameHook(void (*hook)()) { beforeRenameHook = hook; }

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
