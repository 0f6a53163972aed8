// Key entries that keep their key outside the file: how they read and write,
// what a load refuses, and the splitting of a -key-command's words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/key_source.h"
#include "config_files.h"

namespace zarn {
namespace {

// The whole text is compared with the encoder's output at the end, so the literal must keep the
// exact layout that encodeConfig writes: indentation, field order, block sequences and no quotes
// around "zarn/api key". A change to that layout has to be made here too.
TEST_F(ConfigFiles, KeyCommandAndKeyStoreEntriesRoundTripWithoutAKey) {
    const std::string text =
        "keys:\n"
        "    - key-command:\n"
        "        - pass\n"
        "        - show\n"
        "        - zarn/api key\n"
        "      name: by-command\n"
        "    - key-store: keyring\n"
        "      disable-tls: true\n"
        "      name: in-keyring\n"
        "    - key: plain\n"
        "      name: in-file\n"
        "configVersion: v0\n"
        "contexts: []\n";
    Config config = loaded(text);
    ASSERT_EQ(config.keys.size(), 3u);
    EXPECT_EQ(config.keys[0].keyCommand, (std::vector<std::string>{"pass", "show", "zarn/api key"}));
    EXPECT_EQ(keySourceOf(config.keys[0]), KeySource::Command);
    EXPECT_EQ(keySourceOf(config.keys[1]), KeySource::Keyring);
    EXPECT_EQ(keySourceOf(config.keys[2]), KeySource::File);
    // An entry counts as having a key when it merely says where to get one; the commands and the
    // keyring are not consulted for the key text here. Only the default entry, which names no
    // source at all, reports none.
    EXPECT_TRUE(hasApiKey(config.keys[0]));
    EXPECT_TRUE(hasApiKey(config.keys[1]));
    EXPECT_FALSE(hasApiKey(KeyConfig{}));
    EXPECT_EQ(encodeConfig(config), text);
}

TEST_F(ConfigFiles, AnEntryMustSayPlainlyWhereItsKeyIs) {
    struct Case {
        std::string entry;  // the key entry's lines after "- name: e\n"
        std::string error;
    };
    // Entries that parse but make no sense are reported by entry name, while a wrong YAML shape is
    // reported by line. That line is 3 because "keys:" and "- name: e" come before the entry's
    // first line. A command whose only word is empty is refused like an empty list.
    const Case cases[] = {
        {"      key: k\n      key-store: keyring\n", "key entry \"e\" has more than one of key, key-command and key-store"},
        {"      key: k\n      key-command: [pass]\n", "key entry \"e\" has more than one of key, key-command and key-store"},
        {"      key-command: [pass]\n      key-store: keyring\n",
         "key entry \"e\" has more than one of key, key-command and key-store"},
        {"      key-command: []\n", "key entry \"e\" has a key-command that names no program"},
        {"      key-command: ['']\n", "key entry \"e\" has a key-command that names no program"},
        {"      key-command: pass show zarn\n", "yaml: line 3: key-command must be a sequence of texts, not a text"},
        {"      key-command: [pass, [show]]\n", "yaml: line 3: key-command must be a sequence of texts, not a sequence"},
        {"      key-store: vault\n", "key entry \"e\" has an unknown key-store: must be keyring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        write(path("bad.yml"), "keys:\n    - name: e\n" + c.entry + "configVersion: v0\n");
        auto config = loadConfig(path("bad.yml"));
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().text(), c.error);
    }
}

TEST(KeyCommandWords, SplitAsAShellSplitsWithoutExpansion) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"pass show zarn/api", {"pass", "show", "zarn/api"}},
        {"  op\tread  'op://Private/zarn/api key' ", {"op", "read", "op://Private/zarn/api key"}},
        {"sh -c \"echo \\\"$HOME\\\" `x`\"", {"sh", "-c", "echo \"$HOME\" `x`"}},
        {"a\\ b 'it''s' \"\" ''", {"a b", "its", "", ""}},
        {"say \"back\\slash\" \\$PATH ~ *", {"say", "back\\slash", "$PATH", "~", "*"}},
        {"one\\\ntwo \"three\\\nfour\"", {"onetwo", "threefour"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto words = splitCommandWords(c.text);
        ASSERT_TRUE(words.ok()) << words.error().text();
        EXPECT_EQ(*words, c.words);
    }
    // In the third text the backslash escapes the last quote, so the double quote that was opened
    // never closes.
    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"pass 'zarn", "an unterminated single quote"},
             {"pass \"zarn", "an unterminated double quote"},
             {"pass \"zarn\\\"", "an unterminated double quote"},
             {"", "no program named"},
             {" \t\n", "no program named"}}) {
        SCOPED_TRACE(text);
        auto words = splitCommandWords(text);
        ASSERT_FALSE(words.ok());
        EXPECT_EQ(words.error().text(), error);
    }
}

}  // namespace
}  // namespace zarn
