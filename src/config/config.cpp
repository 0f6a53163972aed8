// The configuration file: decoding with the strict YAML reader, the keys
// this program does not know kept as read, the program's own layout through
// the YAML writer, and the atomic save.
#include "config/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "core/text.h"
#include "config/yaml_reader.h"
#include "platform/files.h"

namespace zarn {
namespace {

constexpr unsigned kConfigFileMode = 0600;
constexpr unsigned kConfigDirMode = 0700;

// ---- Keeping what this program does not know ---------------------------------

// The values of unknown keys as writer nodes that write them back as they were
// read: plain scalars verbatim (a reader types them as before), texts as
// texts, tagged scalars with their tag. What could not be written back the
// same is refused with its line.
class Keeper {
public:
    explicit Keeper(const ParsedYaml& tree) : tree_(tree), visited_(tree.size(), false) {}

    Err keep(std::size_t keyIndex, std::size_t valueIndex, YamlMap& out) {
        const ParsedNode& key = tree_.node(keyIndex);
        if (key.kind != ParsedNode::Kind::Scalar) return cannotKeep(key, "a key that is a mapping or a sequence");
        ZARN_TRY(visit(keyIndex));
        auto keyForm = scalar(key);
        if (!keyForm) return keyForm.error();
        bool verbatim = std::holds_alternative<YamlVerbatim>(keyForm->value);
        std::string keyText = verbatim ? std::get<YamlVerbatim>(keyForm->value).text : std::get<std::string>(keyForm->value);
        // A longer key needs the explicit "? " form, which the writer does not use.
        constexpr std::size_t kMaxImplicitKey = 1024;
        if ((verbatim ? keyText.size() : yamlScalar(keyText).size()) > kMaxImplicitKey) {
            return cannotKeep(key, "a key longer than 1024 characters");
        }
        auto value = convert(valueIndex);
        if (!value) return value.error();
        out.emplace_back(std::move(keyText), std::move(*value), verbatim);
        return {};
    }

private:
    // An alias writes its node out again: the copies are counted, so that a
    // few aliases of aliases cannot make a save of gigabytes.
    static constexpr std::size_t kMaxRepeatedNodes = 10000;

    static Error cannotKeep(const ParsedNode& node, std::string_view what) {
        return Error("yaml: line " + std::to_string(node.line) + ": " + std::string(what) +
                     " cannot be kept in a key this program does not know");
    }

    Err visit(std::size_t index) {
        if (!visited_[index]) {
            visited_[index] = true;
            return {};
        }
        if (++repeated_ > kMaxRepeatedNodes) {
            return Error("yaml: line " + std::to_string(tree_.node(index).line) + ": aliases repeat more than " +
                         std::to_string(kMaxRepeatedNodes) + " nodes in keys this program does not know");
        }
        return {};
    }

    Result<YamlNode> convert(std::size_t index) {
        ZARN_TRY(visit(index));
        const ParsedNode& node = tree_.node(index);
        switch (node.kind) {
            case ParsedNode::Kind::Scalar: return scalar(node);
            case ParsedNode::Kind::Sequence: {
                if (!node.tag.empty() && node.tag != "tag:yaml.org,2002:seq") return cannotKeep(node, "a tagged sequence");
                YamlSeq items;
                for (std::size_t item : node.items) {
                    auto converted = convert(item);
                    if (!converted) return converted.error();
                    items.push_back(std::move(*converted));
                }
                return YamlNode{std::move(items)};
            }
            case ParsedNode::Kind::Mapping: {
                if (!node.tag.empty() && node.tag != "tag:yaml.org,2002:map") return cannotKeep(node, "a tagged mapping");
                YamlMap entries;
                for (const auto& [key, value] : node.pairs) ZARN_TRY(keep(key, value, entries));
                return YamlNode{std::move(entries)};
            }
        }
        return YamlNode{};
    }

    static Result<YamlNode> scalar(const ParsedNode& node) {
        if (node.tag.empty() && node.plain) {
            if (node.text.empty()) return YamlNode{YamlVerbatim{"null"}};
            // A text the writer leaves plain anyway is a text (as it is when
            // read back), and so is a plain scalar that cannot stand plain in
            // a block (it was folded from several lines).
            if (yamlScalar(node.text) != node.text && yamlPlainFits(node.text)) return YamlNode{YamlVerbatim{node.text}};
            return YamlNode{node.text};
        }
        if (node.tag.empty() || node.tag == "tag:yaml.org,2002:str") return YamlNode{node.text};
        return YamlNode{YamlVerbatim{tagForm(node.tag) + " " + yamlScalar(node.text)}};
    }

    // "!!int", "!local", or the verbatim form "!<...>" with every character
    // outside the safe set escaped as %XX (the reader decodes them).
    static std::string tagForm(const std::string& tag) {
        auto isWord = [](std::string_view text) {
            return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            });
        };
        constexpr std::string_view kCore = "tag:yaml.org,2002:";
        if (tag.starts_with(kCore) && isWord(std::string_view(tag).substr(kCore.size())))
            return "!!" + tag.substr(kCore.size());
        if (tag.starts_with("!") && isWord(std::string_view(tag).substr(1))) return tag;
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out = "!<";
        for (char c : tag) {
            auto byte = static_cast<unsigned char>(c);
            bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("-_.~!*'();/?:@&=+$,").find(c) != std::string_view::npos;
            if (safe) {
                out += c;
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
        return out + ">";
    }

    const ParsedYaml& tree_;
    std::vector<bool> visited_;
    std::size_t repeated_ = 0;
};

// ---- Decoding ---------------------------------------------------------------

// Fills records from a parsed document. Keys the records don't define are
// kept in the record's Unknown; a value of the wrong kind is an error naming
// its line and its kind, never its text (it may be a key). An empty flow
// collection of the other kind ({} for a list, [] for a mapping) is empty.
class Decoder {
public:
    explicit Decoder(const ParsedYaml& tree) : tree_(tree), keeper_(tree) {}

    Err decode(Config& config) {
        if (tree_.empty()) return {};  // an empty document
        return fields(tree_.root(), "the configuration", config.Unknown, {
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
                 return fields(n, "output", config.Output.Unknown, {{"format", [&](const ParsedNode& v) {
                                                  return text(v, "format", config.Output.Format);
                                              }}});
             }},
        });
    }

private:
    using FieldReader = std::function<Err(const ParsedNode&)>;

    Err keyEntry(const ParsedNode& node, KeyConfig& key) {
        return fields(node, "a key entry", key.Unknown, {
            {"key", [&](const ParsedNode& n) { return text(n, "key", key.ApiKey); }},
            {"disable-tls", [&](const ParsedNode& n) { return boolean(n, "disable-tls", key.DisableTLS); }},
            {"name", [&](const ParsedNode& n) { return text(n, "name", key.Name); }},
            {"remote-addr", [&](const ParsedNode& n) { return text(n, "remote-addr", key.RemoteAddr); }},
        });
    }

    Err contextEntry(const ParsedNode& node, ContextConfig& context) {
        return fields(node, "a context", context.Unknown, {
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

    // A mapping whose known keys go to their readers and whose other keys are
    // kept; null counts as empty. (The reader refused repeated keys.)
    Err fields(const ParsedNode& node, std::string_view name, YamlMap& unknown,
               const std::map<std::string, FieldReader>& readers) {
        if (yamlIsNull(node)) return {};
        if (node.kind == ParsedNode::Kind::Sequence && node.items.empty()) return {};
        if (node.kind != ParsedNode::Kind::Mapping) return wrongKind(node, name, "a mapping");
        for (const auto& [keyIndex, valueIndex] : node.pairs) {
            const ParsedNode& key = tree_.node(keyIndex);
            auto reader = key.kind == ParsedNode::Kind::Scalar ? readers.find(key.text) : readers.end();
            if (reader == readers.end()) {
                ZARN_TRY(keeper_.keep(keyIndex, valueIndex, unknown));
                continue;
            }
            ZARN_TRY(reader->second(tree_.node(valueIndex)));
        }
        return {};
    }

    template <class Entry, class Read>
    Err list(const ParsedNode& node, std::string_view name, std::vector<Entry>& out, Read read) {
        if (yamlIsNull(node)) return {};
        if (node.kind == ParsedNode::Kind::Mapping && node.pairs.empty()) return {};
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
    Keeper keeper_;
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
    map.insert(map.end(), key.Unknown.begin(), key.Unknown.end());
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
    map.insert(map.end(), context.Unknown.begin(), context.Unknown.end());
    return YamlNode{std::move(map)};
}

// ---- Writing ----------------------------------------------------------------

// The default directory is made by the first save into it, owner-only, with
// its parent when that is missing too; the home directory itself never is.
Err makeDefaultDirectory(const std::string& path) {
    auto dir = zarnConfigDir();
    if (!dir || path != *dir + "/zarn.yml") return {};
    struct stat info {};
    if (::stat(dir->c_str(), &info) == 0) return {};
    ZARN_TRY(makePrivateDirectory(dir->substr(0, dir->rfind('/')), kConfigDirMode));  // <home>/.config
    return makePrivateDirectory(*dir, kConfigDirMode);
}

Err writeConfigFile(const std::string& path, const std::string& text) {
    ZARN_TRY(makeDefaultDirectory(path));
    auto file = AtomicFile::open(path, kConfigFileMode);
    if (!file) return file.error();
    ZARN_TRY((*file)->write(text));
    return (*file)->commit();
}

}  // namespace

// ---- Public interface -------------------------------------------------------

void setSaveRenameHook(void (*hook)()) { AtomicFile::setBeforeRenameHook(hook); }

Result<Config> loadConfig(const std::string& path, LoadFailure* failure) {
    if (failure) *failure = LoadFailure{};
    ReadFailure readFailure;
    auto text = readWholeFile(path, ReadOptions{kMaxConfigSize, true}, &readFailure);
    if (failure) failure->notFound = readFailure.notFound;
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
    if (!config.Output.Format.empty() || !config.Output.Unknown.empty()) {
        YamlMap output;
        if (!config.Output.Format.empty()) output.emplace_back("format", textNode(config.Output.Format));
        output.insert(output.end(), config.Output.Unknown.begin(), config.Output.Unknown.end());
        root.emplace_back("output", YamlNode{std::move(output)});
    }
    root.insert(root.end(), config.Unknown.begin(), config.Unknown.end());
    return emitYaml(YamlNode{std::move(root)});
}

Err checkNotReadOnly(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0)
        return Error("configuration file " + path + " is read-only", ErrorKind::Config);
    return {};
}

Err Config::saveToFile(const std::string& path) const {
    if (path.empty()) {
        // The default path of a user without a home directory.
        auto home = homeDir();
        return (home ? Error("no configuration file given") : home.error())
            .wrap("could not write config file", ErrorKind::Config);
    }
    ZARN_TRY(checkNotReadOnly(path));
    std::string text;
    try {
        text = encodeConfig(*this);
    } catch (const std::exception& e) {
        return Error(e.what()).wrap("could not marshal config to yaml", ErrorKind::Config);
    }
    // A larger file would be refused by the next load.
    if (text.size() > kMaxConfigSize) {
        return Error("the file would be larger than " + sizeText(kMaxConfigSize))
            .wrap("could not marshal config to yaml", ErrorKind::Config);
    }
    if (auto err = writeConfigFile(path, text)) return err->wrap("could not write config file", ErrorKind::Config);
    return {};
}

void Config::setContext(const ContextConfig& context) {
    auto it = std::find_if(Contexts.begin(), Contexts.end(), [&](const auto& c) { return c.Name == context.Name; });
    if (it != Contexts.end()) {
        YamlMap unknown = context.Unknown.empty() ? std::move(it->Unknown) : context.Unknown;
        *it = context;
        it->Unknown = std::move(unknown);
    } else {
        Contexts.push_back(context);
    }
    CurrentContext = context.Name;
}

void Config::setKey(const KeyConfig& key) {
    auto it = std::find_if(Keys.begin(), Keys.end(), [&](const auto& k) { return k.Name == key.Name; });
    if (it != Keys.end()) {
        YamlMap unknown = key.Unknown.empty() ? std::move(it->Unknown) : key.Unknown;
        *it = key;
        it->Unknown = std::move(unknown);
    } else {
        Keys.push_back(key);
    }
}

Result<ContextConfig> Config::getContext(const std::string& name) const {
    if (name.empty()) return Error("no context selected");
    for (const auto& context : Contexts) {
        if (context.Name == name) return context;
    }
    return Error("context " + quote(clipWord(name)) + " not found");
}

Result<KeyConfig> Config::getKey(const std::string& name) const {
    if (name.empty()) return Error("no key selected");
    for (const auto& key : Keys) {
        if (key.Name == name) return key;
    }
    return Error("key " + quote(clipWord(name)) + " not found");
}

Config::Found Config::findByName(const std::string& name) const {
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
    auto context = getContext(contextName);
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
    auto key = getKey(context->Key);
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
    return *home + "/.config/zarn";
}

}  // namespace zarn
