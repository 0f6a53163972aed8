// The configuration file: decoding with the strict YAML reader, the keys
// this program does not know kept as read, the program's own layout through
// the YAML writer, and the atomic save.
#include "config/config.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "core/text.h"
#include "config/yaml_reader.h"
#include "platform/files.h"
#include "platform/home.h"

namespace zarn {
namespace {

// Owner only, because a key entry can hold the API key itself.
constexpr unsigned kConfigFileMode = 0600;
constexpr unsigned kConfigDirMode = 0700;

// ---- Keeping what this program does not know ---------------------------------

// The values of unknown keys as writer nodes that write them back as they were
// read: plain scalars verbatim (a reader types them as before), texts as
// texts, tagged scalars with their tag. What could not be written back the
// same is refused with its line.
class Keeper {
public:
    // The tree is held by reference and must outlive the keeper. visited_ has one flag per node,
    // addressed by the node's index in the tree.
    explicit Keeper(const ParsedYaml& tree) : tree_(tree), visited_(tree.size(), false) {}

    // Converts one unknown key with its value and appends the pair to out. The pair is added as
    // the last step, so a refused key or value leaves out as it was. convert() calls back into
    // this method for nested mappings.
    Err keep(std::size_t keyIndex, std::size_t valueIndex, YamlMap& out) {
        const ParsedNode& key = tree_.node(keyIndex);
        if (key.kind != ParsedNode::Kind::Scalar) return cannotKeep(key, "a key that is a mapping or a sequence");
        ZARN_TRY(visit(keyIndex));
        auto keyForm = scalar(key);
        if (!keyForm) return keyForm.error();
        // scalar() yields either a YamlVerbatim or a std::string, which the two std::get calls
        // rely on. The flag travels with the pair so that the writer knows whether the key text
        // may be quoted.
        bool verbatim = std::holds_alternative<YamlVerbatim>(keyForm->value);
        std::string keyText = verbatim ? std::get<YamlVerbatim>(keyForm->value).text : std::get<std::string>(keyForm->value);
        // A longer key needs the explicit "? " form, which the writer does not use.
        constexpr std::size_t kMaxImplicitKey = 1024;
        // The length that counts is the written one. A text key of 1023 bytes that has to stand in
        // double quotes takes at least 1025 and is refused, while a verbatim key is measured as it
        // is.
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

    // The first visit to a node is free and each further one counts. An alias to a sequence of 99
    // scalars costs 100 each time it is written out again, so 100 repeats reach the limit of 10000
    // exactly and the next one fails. The count covers the whole document, because the decoder
    // uses one keeper for all records.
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

    // Copies a node and all below it into writer form. The visit is counted before the copy, so an
    // alias bomb stops early and not after the memory is spent. The first refusal inside ends the
    // whole conversion.
    Result<YamlNode> convert(std::size_t index) {
        ZARN_TRY(visit(index));
        const ParsedNode& node = tree_.node(index);
        switch (node.kind) {
            case ParsedNode::Kind::Scalar: return scalar(node);
            case ParsedNode::Kind::Sequence: {
                // The writer's sequence has no place for a tag, so a foreign tag would be lost and
                // is refused. The standard one only repeats what the shape already says and may be
                // dropped.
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
                // The same rule as for sequences: the standard tag is dropped, and another one is
                // refused because it could not be written back.
                if (!node.tag.empty() && node.tag != "tag:yaml.org,2002:map") return cannotKeep(node, "a tagged mapping");
                YamlMap entries;
                for (const auto& [key, value] : node.pairs) ZARN_TRY(keep(key, value, entries));
                return YamlNode{std::move(entries)};
            }
        }
        return YamlNode{};
    }

    // Chooses the form that reads back with the same type. A plain 12, which the writer would
    // quote as a text, stays verbatim and remains a number; a quoted "12" is not plain and is kept
    // as a text; a plain word the writer leaves alone is kept as a text too.
    static Result<YamlNode> scalar(const ParsedNode& node) {
        if (node.tag.empty() && node.plain) {
            // An empty plain scalar means null in YAML. It is written as the word, because an
            // empty text would come back as a string.
            if (node.text.empty()) return YamlNode{YamlVerbatim{"null"}};
            // A text the writer leaves plain anyway is a text (as it is when
            // read back), and so is a plain scalar that cannot stand plain in
            // a block (it was folded from several lines).
            if (yamlScalar(node.text) != node.text && yamlPlainFits(node.text)) return YamlNode{YamlVerbatim{node.text}};
            return YamlNode{node.text};
        }
        if (node.tag.empty() || node.tag == "tag:yaml.org,2002:str") return YamlNode{node.text};
        // The tag fixes the type here, so the text may be quoted by the writer without changing
        // its meaning.
        return YamlNode{YamlVerbatim{tagForm(node.tag) + " " + yamlScalar(node.text)}};
    }

    // "!!int", "!local", or the verbatim form "!<...>" with every character
    // outside the safe set escaped as %XX (the reader decodes them).
    static std::string tagForm(const std::string& tag) {
        // Plain ASCII ranges are compared, so the result does not depend on the locale. An empty
        // text is no word, which sends a bare "!" to the verbatim form below.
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
            // Without the cast, a byte above 0x7F could be negative where char is signed, and the
            // shift would index outside kHex.
            auto byte = static_cast<unsigned char>(c);
            // The percent sign is not in the set, so it is escaped as %25 and decodes to itself.
            // The local tag "!my tag" becomes "!<!my%20tag>".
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
    // The tree must outlive the decoder, which refers to it. One keeper serves every record, so
    // the limit on repeated aliases applies to the document as a whole.
    explicit Decoder(const ParsedYaml& tree) : tree_(tree), keeper_(tree) {}

    // Each entry of the table maps a key to a lambda that stores into config; fields() finds the
    // key and runs it. The lambdas hold references to locals and parameters, which is fine because
    // the table lives only as long as the call. Lists and nested mappings go through the same
    // helpers again.
    Err decode(Config& config) {
        if (tree_.empty()) return {};  // an empty document
        return fields(tree_.root(), "the configuration", config.unknown, {
            {"keys", [&](const ParsedNode& n) {
                 return list(n, "keys", config.keys, [&](const ParsedNode& item, KeyConfig& key) {
                     return keyEntry(item, key);
                 });
             }},
            {"configVersion", [&](const ParsedNode& n) { return text(n, "configVersion", config.configVersion); }},
            {"contexts", [&](const ParsedNode& n) {
                 return list(n, "contexts", config.contexts, [&](const ParsedNode& item, ContextConfig& context) {
                     return contextEntry(item, context);
                 });
             }},
            {"current-context", [&](const ParsedNode& n) { return text(n, "current-context", config.currentContext); }},
            {"output", [&](const ParsedNode& n) {
                 // The output mapping has its own unknown list, so a setting this program does not
                 // know goes back under output and not to the top level.
                 return fields(n, "output", config.output.unknown, {{"format", [&](const ParsedNode& v) {
                                                  return text(v, "format", config.output.format);
                                              }}});
             }},
        });
    }

private:
    using FieldReader = std::function<Err(const ParsedNode&)>;

    Err keyEntry(const ParsedNode& node, KeyConfig& key) {
        // Remembers that a key-command was given at all. An empty list leaves keyCommand empty,
        // which alone would look the same as no key-command.
        bool hasCommand = false;
        ZARN_TRY(fields(node, "a key entry", key.unknown, {
            {"key", [&](const ParsedNode& n) { return text(n, "key", key.apiKey); }},
            {"key-command", [&](const ParsedNode& n) {
                 // A null value counts as absent, while [] counts as given and is then refused as
                 // naming no program.
                 hasCommand = !yamlIsNull(n);
                 return texts(n, "key-command", key.keyCommand);
             }},
            {"key-store", [&](const ParsedNode& n) { return text(n, "key-store", key.keyStore); }},
            {"disable-tls", [&](const ParsedNode& n) { return boolean(n, "disable-tls", key.disableTls); }},
            {"name", [&](const ParsedNode& n) { return text(n, "name", key.name); }},
            {"remote-addr", [&](const ParsedNode& n) { return text(n, "remote-addr", key.remoteAddr); }},
        }));
        // Runs after all fields are read, because the keys may come in any order and the message
        // needs the name.
        return checkKeySource(key, hasCommand);
    }

    // Where the key lives must be plain: one source, and one this program knows.
    static Err checkKeySource(const KeyConfig& key, bool hasCommand) {
        const std::string entry = "key entry " + quote(clipWord(key.name));
        // The three conditions add up as 0 or 1. A key of "abc" beside key-store: keyring gives 2
        // and is refused. No source at all gives 0 and is accepted here, and an empty key text
        // counts as none.
        int sources = !key.apiKey.empty() + hasCommand + !key.keyStore.empty();
        if (sources > 1) return Error(entry + " has more than one of key, key-command and key-store");
        if (hasCommand && (key.keyCommand.empty() || key.keyCommand.front().empty()))
            return Error(entry + " has a key-command that names no program");
        // The value is not echoed: a key pasted into the wrong field must not reach the terminal.
        if (!key.keyStore.empty() && key.keyStore != "keyring")
            return Error(entry + " has an unknown key-store: must be keyring");
        return {};
    }

    // No field is required and the key name is not looked up. A context naming a missing key still
    // decodes, and findByName reports it when the context is used.
    Err contextEntry(const ParsedNode& node, ContextConfig& context) {
        return fields(node, "a context", context.unknown, {
            {"name", [&](const ParsedNode& n) { return text(n, "name", context.name); }},
            {"key", [&](const ParsedNode& n) { return text(n, "key", context.key); }},
            {"billing-account", [&](const ParsedNode& n) { return text(n, "billing-account", context.billingAccountId); }},
            {"data-center", [&](const ParsedNode& n) { return text(n, "data-center", context.dataCenterId); }},
            {"project", [&](const ParsedNode& n) { return text(n, "project", context.projectId); }},
            {"region", [&](const ParsedNode& n) { return text(n, "region", context.regionId); }},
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
            // The lookup uses the decoded text, so a quoted "name" matches like a plain one. A key
            // that is itself a mapping or a sequence matches no reader and goes to keep(), which
            // refuses it with its line.
            auto reader = key.kind == ParsedNode::Kind::Scalar ? readers.find(key.text) : readers.end();
            if (reader == readers.end()) {
                ZARN_TRY(keeper_.keep(keyIndex, valueIndex, unknown));
                continue;
            }
            // Readers run in the order of the document, so with several faults the first one in
            // the file is reported.
            ZARN_TRY(reader->second(tree_.node(valueIndex)));
        }
        return {};
    }

    // Reads each item into a fresh entry and appends it only after read succeeded, so one entry's
    // values never leak into the next. Null or an empty mapping leaves out untouched.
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
        // Null leaves out at the value it had, so a key with nothing after it acts as if it were
        // missing.
        if (yamlIsNull(node)) return {};
        if (node.kind != ParsedNode::Kind::Scalar) return wrongKind(node, name, "a text");
        // The scalar's type is not looked at: name: 12 and name: true are stored as "12" and
        // "true".
        out = node.text;
        return {};
    }

    Err texts(const ParsedNode& node, std::string_view name, std::vector<std::string>& out) {
        if (yamlIsNull(node)) return {};
        if (node.kind == ParsedNode::Kind::Mapping && node.pairs.empty()) return {};
        if (node.kind != ParsedNode::Kind::Sequence) return wrongKind(node, name, "a sequence of texts");
        for (std::size_t index : node.items) {
            const ParsedNode& item = tree_.node(index);
            // A null item is refused here, although a null list is accepted. Dropping it would
            // silently shift the words after it in a command line. The error carries the line of
            // the item, not of the list.
            if (item.kind != ParsedNode::Kind::Scalar || yamlIsNull(item))
                return wrongKind(item, name, "a sequence of texts");
            out.push_back(item.text);
        }
        return {};
    }

    // A plain true/false (or yes/no, on/off, y/n); a quoted text is a text.
    static Err boolean(const ParsedNode& node, std::string_view name, bool& out) {
        if (yamlIsNull(node)) return {};
        // yamlBoolean gives no value for anything that is not a boolean, including a sequence or a
        // mapping, so no separate check of the kind is needed.
        auto value = yamlBoolean(node);
        if (!value) return wrongKind(node, name, "a boolean");
        out = *value;
        return {};
    }

    const ParsedYaml& tree_;
    Keeper keeper_;
};

// The tree stays in this function while the decoder refers to it, and the decoded config copies
// what it keeps. On an error the partly filled config is dropped, so a caller sees a whole
// configuration or none.
Result<Config> decodeConfig(const std::string& text) {
    auto tree = readYaml(text);
    if (!tree) return tree.error();
    Config config;
    if (auto err = Decoder(*tree).decode(config)) return *err;
    return config;
}

// ---- Encoding ---------------------------------------------------------------

YamlNode textNode(const std::string& text) { return YamlNode{text}; }

// Writes exactly one key source, matching the rule checkKeySource applies on reading: the command
// first, then the store, then the key. An entry without any source gets an empty key, which reads
// back as no source.
YamlNode keyNode(const KeyConfig& key) {
    YamlMap map;
    if (!key.keyCommand.empty()) {
        YamlSeq words;
        for (const auto& word : key.keyCommand) words.push_back(textNode(word));
        map.emplace_back("key-command", YamlNode{std::move(words)});
    } else if (!key.keyStore.empty()) {
        map.emplace_back("key-store", textNode(key.keyStore));
    } else {
        map.emplace_back("key", textNode(key.apiKey));
    }
    // Left out when false, so the file mentions the setting only where it is in force.
    if (key.disableTls) map.emplace_back("disable-tls", YamlNode{true});
    map.emplace_back("name", textNode(key.name));
    if (!key.remoteAddr.empty()) map.emplace_back("remote-addr", textNode(key.remoteAddr));
    // Unknown keys come after the known ones, so one that stood between them in the file moves to
    // the end on the first save but keeps its value.
    map.insert(map.end(), key.unknown.begin(), key.unknown.end());
    return YamlNode{std::move(map)};
}

// The name and key are written even when empty, and the other fields only when they hold
// something. Reading back a missing field leaves it empty, so nothing is lost.
YamlNode contextNode(const ContextConfig& context) {
    YamlMap map;
    map.emplace_back("name", textNode(context.name));
    map.emplace_back("key", textNode(context.key));
    auto optional = [&](const char* name, const std::string& value) {
        if (!value.empty()) map.emplace_back(name, textNode(value));
    };
    optional("billing-account", context.billingAccountId);
    optional("data-center", context.dataCenterId);
    optional("project", context.projectId);
    optional("region", context.regionId);
    map.insert(map.end(), context.unknown.begin(), context.unknown.end());
    return YamlNode{std::move(map)};
}

// ---- Writing ----------------------------------------------------------------

// The default directory is made by the first save into it, owner-only, with
// its parent when that is missing too; the home directory itself never is.
Err makeDefaultDirectory(const std::string& path) {
    auto home = homeDirectory();
    auto dir = configDirectory();
    // Only the default path gets its directory made. For another path, or without a home
    // directory, this returns success and leaves a missing directory to be reported by the steps
    // that follow.
    if (!home || !dir || path != joinPath(*dir, "zarn.yml")) return {};
    // An existing directory is left alone, including its mode.
    if (pathExists(*dir)) return {};
    // The parent comes first, because a directory cannot be made inside a missing one.
    ZARN_TRY(makePrivateDirectory(joinPath(*home, ".config"), kConfigDirMode));
    return makePrivateDirectory(*dir, kConfigDirMode);
}

// commit() is the last step and is reached only after the full text was written. A failed write
// returns before it, so a half-written text is never put in place of the old file.
Err writeConfigFile(const std::string& path, const std::string& text) {
    auto file = AtomicFile::open(path, kConfigFileMode);
    if (!file) return file.error();
    ZARN_TRY((*file)->write(text));
    return (*file)->commit();
}

// How long lockForChange waits for the lock. setConfigLockPatience replaces it for every later
// save of the process.
std::chrono::milliseconds gLockPatience = kConfigLockPatience;

Err checkSavePath(const std::string& path) {
    // An empty path stops here, before a lock or directory is attempted for it. When the home
    // directory is the reason, its own error is passed on as the cause.
    if (!path.empty()) return {};
    // The default path of a user without a home directory.
    auto home = homeDirectory();
    return (home ? Error("no configuration file given") : home.error())
        .wrap("could not write config file", ErrorKind::Config);
}

// The lock every save takes, in the directory the save may have to make first.
Result<std::unique_ptr<FileLock>> lockForChange(const std::string& path) {
    // The directory has to exist before the lock is taken, since the lock is acquired beside the
    // file. Failures of either step end in the one return below, where failed is set in both
    // cases.
    Err failed = makeDefaultDirectory(path);
    if (!failed) {
        auto lock = FileLock::acquire(path, gLockPatience);
        if (lock) return lock;
        failed = lock.error();
    }
    // An interrupted wait keeps its kind, so callers can tell a stopped run from a fault of the
    // configuration.
    return failed->wrap("could not write config file", failed->kind() == ErrorKind::Interrupted ? ErrorKind::Interrupted
                                                                                              : ErrorKind::Config);
}

// The caller must hold the lock from lockForChange. The whole text is encoded and measured before
// the file is opened for writing, so a config that cannot be encoded or is too large leaves the
// old file as it was.
Err writeUnderLock(const Config& config, const std::string& path) {
    ZARN_TRY(checkNotReadOnly(path));
    std::string text;
    try {
        text = encodeConfig(config);
    } catch (const std::exception& e) {
        // Exceptions from the encoder end here and become an Error, so callers handle one kind of
        // failure.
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

}  // namespace

// ---- Public interface -------------------------------------------------------

void setSaveRenameHook(void (*hook)()) { AtomicFile::setBeforeRenameHook(hook); }

Result<Config> loadConfig(const std::string& path, LoadFailure* failure) {
    // Reset first, so a struct used for an earlier load does not carry its answer over.
    if (failure) *failure = LoadFailure{};
    ReadFailure readFailure;
    auto text = readWholeFile(path, ReadOptions{kMaxConfigSize, true}, &readFailure);
    // Copied before the text is checked, because it matters just when the read failed. A file that
    // was read but does not decode leaves notFound false.
    if (failure) failure->notFound = readFailure.notFound;
    if (!text) return text.error();
    return decodeConfig(*text);
}

// Builds the file in a fixed order, whatever order it was read in, with unknown top-level keys at
// the end. An empty key list is left out, while configVersion and contexts are written even when
// empty.
std::string encodeConfig(const Config& config) {
    YamlMap root;
    if (!config.keys.empty()) {
        YamlSeq keys;
        for (const auto& key : config.keys) keys.push_back(keyNode(key));
        root.emplace_back("keys", YamlNode{std::move(keys)});
    }
    root.emplace_back("configVersion", textNode(config.configVersion));
    YamlSeq contexts;
    for (const auto& context : config.contexts) contexts.push_back(contextNode(context));
    root.emplace_back("contexts", YamlNode{std::move(contexts)});
    if (!config.currentContext.empty()) root.emplace_back("current-context", textNode(config.currentContext));
    // The section is also written when it holds nothing but unknown keys; testing the format alone
    // would lose them on a save.
    if (!config.output.format.empty() || !config.output.unknown.empty()) {
        YamlMap output;
        if (!config.output.format.empty()) output.emplace_back("format", textNode(config.output.format));
        output.insert(output.end(), config.output.unknown.begin(), config.output.unknown.end());
        root.emplace_back("output", YamlNode{std::move(output)});
    }
    root.insert(root.end(), config.unknown.begin(), config.unknown.end());
    return emitYaml(YamlNode{std::move(root)});
}

Err checkNotReadOnly(const std::string& path) {
    if (isReadOnly(path)) return Error("configuration file " + path + " is read-only", ErrorKind::Config);
    return {};
}

Err checkSaveDirectory(const std::string& path) {
    const std::string directory = fileDirectory(path);
    auto defaultDirectory = configDirectory();
    // A missing default directory is no obstacle, since the first save makes it. Any other
    // directory is tested as it stands.
    if (defaultDirectory && directory == *defaultDirectory && !pathExists(directory)) return {};
    if (Err cause = checkNewFileIn(directory))
        return Error("cannot save the configuration in " + directory + ": " + cause->text(), ErrorKind::Config);
    return {};
}

// Replaces the whole file with this object, so changes saved by another process since it was
// loaded are lost. To alter a file others may be changing, use changeConfigFile, which reads it
// again under the lock.
Err Config::saveToFile(const std::string& path) const {
    ZARN_TRY(checkSavePath(path));
    auto lock = lockForChange(path);
    if (!lock) return lock.error();
    return writeUnderLock(*this, path);
}

// Reads, changes and writes the file under one lock, so two runs changing it at once cannot
// overwrite each other's result. The lock is held by a local until the function returns and so
// covers the write.
Err changeConfigFile(const std::string& path, const ConfigChange& change, bool createWhenMissing) {
    if (!createWhenMissing) {
        // Said before anything is made for the lock (the default directory included).
        auto before = loadConfig(path);
        if (!before) return loadConfigError(before.error());
    }
    ZARN_TRY(checkSavePath(path));
    auto lock = lockForChange(path);
    if (!lock) return lock.error();
    LoadFailure failure;
    // The earlier load only served its error message. The file is read again here because another
    // process may have saved it before the lock was taken.
    auto config = loadConfig(path, &failure);
    // A new config is started only when the file is missing and that is allowed. A file that is
    // unreadable or malformed ends in an error and is not replaced by an empty one.
    if (!config && !(createWhenMissing && failure.notFound)) return loadConfigError(config.error());
    if (!config) {
        config = Config{};
        // findByName accepts no other version, so a new file without it could not be used.
        config->configVersion = "v0";
    }
    // An error from change returns before the write and leaves the file untouched.
    ZARN_TRY(change(*config));
    return writeUnderLock(*config, path);
}

void setConfigLockPatience(std::chrono::milliseconds patience) { gLockPatience = patience; }

// Replaces the context of the same name or appends a new one, and makes it current in both cases.
// The object changes only in memory until it is saved.
void Config::setContext(const ContextConfig& context) {
    auto it = std::find_if(contexts.begin(), contexts.end(), [&](const auto& c) { return c.name == context.name; });
    if (it != contexts.end()) {
        // Taken out before the assignment, which would overwrite it. A caller that builds a
        // context from scratch has no unknown keys, and those from the file survive; unknown keys
        // the caller does bring replace the old ones.
        YamlMap keptUnknown = context.unknown.empty() ? std::move(it->unknown) : context.unknown;
        *it = context;
        it->unknown = std::move(keptUnknown);
    } else {
        contexts.push_back(context);
    }
    currentContext = context.name;
}

// Works as setContext does, with the same care for unknown keys, but selects nothing: a context
// refers to the key by name.
void Config::setKey(const KeyConfig& key) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.name == key.name; });
    if (it != keys.end()) {
        YamlMap keptUnknown = key.unknown.empty() ? std::move(it->unknown) : key.unknown;
        *it = key;
        it->unknown = std::move(keptUnknown);
    } else {
        keys.push_back(key);
    }
}

// Returns a copy, so changing it does not alter the config. When two contexts share a name the
// first one is found, the same one setContext would replace.
Result<ContextConfig> Config::getContext(const std::string& name) const {
    if (name.empty()) return Error("no context selected");
    for (const auto& context : contexts) {
        if (context.name == name) return context;
    }
    return Error("context " + quote(clipWord(name)) + " not found");
}

Result<KeyConfig> Config::getKey(const std::string& name) const {
    if (name.empty()) return Error("no key selected");
    for (const auto& key : keys) {
        if (key.name == name) return key;
    }
    return Error("key " + quote(clipWord(name)) + " not found");
}

// Resolves a context and then its key, filling Found step by step. When the key is missing, error
// is set but context and hasContext already hold, so a caller that needs only the context can go
// on with it.
Config::Found Config::findByName(const std::string& name) const {
    Found found;
    // Checked before any name is looked up. A file without configVersion leaves the text empty and
    // is refused as well.
    if (configVersion != "v0") {
        found.error = Error("only config version v0 is supported");
        return found;
    }
    // A given name wins over current-context, which is used only when the name is empty.
    const std::string& contextName = name.empty() ? currentContext : name;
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
    // Handled here because getKey would answer an empty name with a message that does not mention
    // the context.
    if (context->key.empty()) {
        found.error = Error("current context has no key selected");
        return found;
    }
    auto key = getKey(context->key);
    if (!key) {
        found.error = key.error();
        return found;
    }
    found.key = *key;
    found.hasKey = true;
    return found;
}

Error loadConfigError(const Error& cause) { return cause.wrap("could not load configuration", ErrorKind::Config); }

Error resolveContextError(const Error& cause) {
    return cause.wrap("could not resolve current context from config", ErrorKind::Config);
}

Result<std::string> defaultConfigPath() {
    auto dir = configDirectory();
    if (!dir) return dir.error();
    // The file name must stay the same as in makeDefaultDirectory, which compares against it;
    // otherwise the first save would not recognise the default path and would not make its
    // directory.
    return joinPath(*dir, "zarn.yml");
}

}  // namespace zarn
