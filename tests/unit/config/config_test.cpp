// The configuration file on real files in a temporary directory: layout,
// decoding, lookups and what a failed save leaves. Modes, links, processes and
// the home directory: config_posix_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/config.h"
#include "config_files.h"
#include "platform/files.h"

namespace zarn {
namespace {

// ---- Layout -----------------------------------------------------------------

TEST_F(ConfigFiles, FullLayoutAndRoundTrip) {
    const std::string expected =
        "keys:\n"
        "    - key: secret-1\n"
        "      name: first\n"
        "    - key: \"123\"\n"
        "      disable-tls: true\n"
        "      name: second\n"
        "      remote-addr: 127.0.0.1:9000\n"
        "configVersion: v0\n"
        "contexts:\n"
        "    - name: prod\n"
        "      key: first\n"
        "      billing-account: ba-1\n"
        "      data-center: dc-1\n"
        "      project: p-1\n"
        "      region: r-1\n"
        "    - name: dev\n"
        "      key: second\n"
        "current-context: prod\n"
        "output:\n"
        "    format: json\n";
    EXPECT_EQ(encodeConfig(fullConfig()), expected);

    // An Err is true when something failed, so ASSERT_FALSE on a save means that it went through.
    // The file must then hold the encoder's bytes exactly, and loading them must give back the
    // same fields.
    ASSERT_FALSE(fullConfig().saveToFile(path("zarn.yml")));
    EXPECT_EQ(read(path("zarn.yml")), expected);
    auto back = loadConfig(path("zarn.yml"));
    ASSERT_TRUE(back.ok()) << back.error().text();
    expectSame(*back, fullConfig());
}

// An empty list of contexts is written as [], while empty keys, current-context and output leave
// no line at all.
TEST_F(ConfigFiles, MinimalLayouts) {
    Config empty;
    empty.configVersion = "v0";
    EXPECT_EQ(encodeConfig(empty), "configVersion: v0\ncontexts: []\n");
    // Nothing set at all still writes the two keys that are always written.
    EXPECT_EQ(encodeConfig(Config{}), "configVersion: \"\"\ncontexts: []\n");
}

// Values that would read back as other types or hold indicators keep their text.
TEST_F(ConfigFiles, AwkwardTextsSurviveSaveAndLoad) {
    Config config;
    config.configVersion = "v0";
    // Written plain, each of these would change on the way back: "yes" is a boolean, "0x1F" a
    // number, "null" and "~" read as empty, "#name: x" starts a comment, "[::1]:443" opens a flow
    // sequence, and the spaces around "lead and trail" would be dropped.
    config.keys = {{"yes", false, "0x1F", "", {}}, {" lead and trail ", true, "#name: x", "[::1]:443", {}},
                   {"line\nbreak", false, "", "null", {}}, {"tab\tand \"quotes\" 'single'", false, "é😀", "~", {}}};
    // The same goes here for "- item", which would start a list, and "&anchor", which would name
    // an anchor and leave no value.
    config.contexts = {{"2001-12-14", "", "", "on", "- item", "&anchor", {}}};
    config.currentContext = "2001-12-14";
    ASSERT_FALSE(config.saveToFile(path("zarn.yml")));
    auto back = loadConfig(path("zarn.yml"));
    ASSERT_TRUE(back.ok()) << back.error().text() << "\n" << read(path("zarn.yml"));
    expectSame(*back, config);
}

// ---- Decoding ---------------------------------------------------------------

TEST_F(ConfigFiles, EmptyFileDecodesToEmptyConfig) {
    // These cover a text without any document, one with only a comment, an opened document without
    // content, and an explicit null at the top.
    for (std::string text : {"", "\n", "# only a comment\n", "---\n", "~\n"}) {
        Config config = loaded(text);
        EXPECT_TRUE(config.keys.empty());
        EXPECT_TRUE(config.contexts.empty());
        EXPECT_EQ(config.configVersion, "");
        // Loading does not judge the version; findByName does, and before it looks at the name.
        // With no version and no current context, the version is what it reports.
        EXPECT_EQ(config.findByName("").error->text(), "only config version v0 is supported");
    }
}

// Keys this program does not know survive a save with their values, after
// the known keys of their mapping, in their order; comments do not.
TEST_F(ConfigFiles, UnknownKeysAreKeptOnSave) {
    // Unknown keys are placed at each level that has known ones: the top, a key entry, a context
    // and output. The known disable-tls is decoded to a boolean, whereas the yes inside extra must
    // stay the text it was.
    Config config = loaded(
        "# a comment\n"
        "extra: {deep: [1, 2.50, yes, ~, \"quoted\", 'single', 2001-12-14]}\n"
        "configVersion: v0\n"
        "keys:\n"
        "  - {key: k, comment: \"kept\", name: main, disable-tls: yes}\n"
        "contexts:\n"
        "  - name: c\n"
        "    colour: blue\n"
        "    key: main\n"
        "    notes: |\n"
        "      two\n"
        "      lines\n"
        "    empty:\n"
        "    0x1F: hex key\n"
        "    \"0x1F\": text key\n"
        "output: {format: yaml, width: 80}\n"
        "zz-tool:\n"
        "  - a: !!int \"12\"\n"
        "    b: !local x\n"
        "    c: !<tag:example.com,2000:odd> y\n"
        "  - []\n"
        "  - {}\n");
    EXPECT_TRUE(config.keys.at(0).disableTls);
    EXPECT_EQ(config.output.format, "yaml");
    ASSERT_FALSE(config.saveToFile(path("out.yml")));
    // Known fields come first in the encoder's own order, so name and disable-tls of the key swap
    // places, and its comment field follows them. Flow collections become block ones unless they
    // are empty, and quotes go where the text does not need them. Unknown scalars keep their
    // spelling, as in 2.50 and ~, but a value left out is written as null. Plain 0x1F and quoted
    // "0x1F" stay two separate keys, a number and a text.
    const std::string expected =
        "keys:\n"
        "    - key: k\n"
        "      disable-tls: true\n"
        "      name: main\n"
        "      comment: kept\n"
        "configVersion: v0\n"
        "contexts:\n"
        "    - name: c\n"
        "      key: main\n"
        "      colour: blue\n"
        "      notes: |\n"
        "        two\n"
        "        lines\n"
        "      empty: null\n"
        "      0x1F: hex key\n"
        "      \"0x1F\": text key\n"
        "output:\n"
        "    format: yaml\n"
        "    width: 80\n"
        "extra:\n"
        "    deep:\n"
        "        - 1\n"
        "        - 2.50\n"
        "        - yes\n"
        "        - ~\n"
        "        - quoted\n"
        "        - single\n"
        "        - 2001-12-14\n"
        "zz-tool:\n"
        "    - a: !!int \"12\"\n"
        "      b: !local x\n"
        "      c: !<tag:example.com,2000:odd> \"y\"\n"
        "    - []\n"
        "    - {}\n";
    EXPECT_EQ(read(path("out.yml")), expected);

    // Read back, they are the same keys again; a change of a known value keeps them.
    auto back = loadConfig(path("out.yml"));
    ASSERT_TRUE(back.ok()) << back.error().text();
    // Encoding what was read back gives the same text, so repeated saves do not make the file
    // drift.
    EXPECT_EQ(encodeConfig(*back), expected);
    // The new entry brings no unknown keys of its own, yet colour is still there afterwards:
    // setContext replaces the known fields and carries the unknown ones over from the entry of
    // that name. The new project line lands before colour because known fields are written first.
    back->setContext(ContextConfig{"c", "main", "", "", "p-2", "", {}});
    EXPECT_NE(encodeConfig(*back).find("      project: p-2\n      colour: blue\n"), std::string::npos) << encodeConfig(*back);
}

// An alias is written out as a copy; copies are bounded, so a small file
// cannot make a save of gigabytes.
TEST_F(ConfigFiles, AliasesInUnknownKeysAreCopiedWithinBounds) {
    // Neither the anchor b nor the alias appears in the output; base and copy each get the whole
    // mapping and are independent from then on.
    Config config = loaded("configVersion: v0\nbase: &b {x: 1}\ncopy: *b\n");
    EXPECT_EQ(encodeConfig(config), "configVersion: v0\ncontexts: []\nbase:\n    x: 1\ncopy:\n    x: 1\n");

    // Each level lists the one before it ten times, so a0 stands for 10 texts, a1 for 100 and a7
    // for 100 million, all from a file of nine lines. The limit of 10000 copied nodes has to stop
    // this during the load, before the copies use up memory.
    std::string laughs = "configVersion: v0\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 8; ++i) {
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        const std::string previous = "*a" + std::to_string(i - 1);
        for (int j = 0; j < 10; ++j) {
            if (j > 0) laughs += ", ";
            laughs += previous;
        }
        laughs += "]\n";
    }
    write(path("laughs.yml"), laughs);
    auto refused = loadConfig(path("laughs.yml"));
    ASSERT_FALSE(refused.ok());
    // The line named is that of a0, whose items are being repeated, not the line of an alias that
    // repeats them.
    EXPECT_EQ(refused.error().text(), "yaml: line 2: aliases repeat more than 10000 nodes in keys this program does not know");
}

// What a save could not write back as it was read is refused with its line.
TEST_F(ConfigFiles, WhatCannotBeKeptIsRefusedWithItsLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Lines and columns count from 1: in x: {a: 1, "a": 2} the second key starts at column 11,
    // where its quote stands. Keys are compared by meaning and not by spelling, so a and "a"
    // collide, and so do ~ and null. Merge keys are refused in known and unknown mappings alike.
    // The key of 1100 characters needs the ? form, because YAML allows a key without it at most
    // 1024.
    const std::vector<Case> cases = {
        {"defaults: &d {key: k}\nkeys:\n  - <<: *d\n    name: n\n", "yaml: line 3, column 5: merge keys (<<) are not supported"},
        {"configVersion: v0\nother:\n  <<: {a: 1}\n", "yaml: line 3, column 3: merge keys (<<) are not supported"},
        {"configVersion: v0\nconfigVersion: v1\n", "yaml: line 2, column 1: mapping key already defined at line 1"},
        {"keys:\n  - name: a\n    note: x\n    note: y\n", "yaml: line 4, column 5: mapping key already defined at line 3"},
        {"x:\n  ~: 1\n  null: 2\n", "yaml: line 3, column 3: mapping key already defined at line 2"},
        {"x: {a: 1, \"a\": 2}\n", "yaml: line 1, column 11: mapping key already defined at line 1"},
        {"? [a, b]\n: c\n", "yaml: line 1: a key that is a mapping or a sequence cannot be kept in a key this program does not know"},
        {"x: !set {a: null}\n", "yaml: line 1: a tagged mapping cannot be kept in a key this program does not know"},
        {"? " + std::string(1100, 'k') + "\n: v\n", "yaml: line 1: a key longer than 1024 characters cannot be kept in a key this program does not know"},
    };
    for (const auto& c : cases) {
        write(path("bad.yml"), c.text);
        auto config = loadConfig(path("bad.yml"));
        ASSERT_FALSE(config.ok()) << c.text;
        EXPECT_EQ(config.error().text(), c.message) << c.text;
    }
    // A merge key in quotes is an ordinary key.
    EXPECT_EQ(encodeConfig(loaded("configVersion: v0\n\"<<\": 1\n")), "configVersion: v0\ncontexts: []\n\"<<\": 1\n");
}

// {} and [] in place of a list or a mapping are empty, as null is.
TEST_F(ConfigFiles, EmptyFlowCollectionsOfEitherKindAreEmpty) {
    // Each value here has the wrong bracket for its field: braces for the two lists, square
    // brackets for the output mapping. All three load as empty, and the encoded text shows no
    // trace of them.
    Config config = loaded("configVersion: v0\nkeys: {}\ncontexts: {}\noutput: []\n");
    EXPECT_TRUE(config.keys.empty());
    EXPECT_TRUE(config.contexts.empty());
    EXPECT_EQ(encodeConfig(config), "configVersion: v0\ncontexts: []\n");
    // An empty collection as an item is different from one in place of the list: it counts as one
    // entry with empty fields and is not dropped.
    config = loaded("keys: [[]]\ncontexts: [{}]\n");
    EXPECT_EQ(config.keys.size(), 1u);
    EXPECT_EQ(config.contexts.size(), 1u);
}

TEST_F(ConfigFiles, LenientValues) {
    // A key with nothing after it is a null, and null stands for the empty value of whatever is
    // expected there: an empty text for name, an empty list for contexts. Booleans take the older
    // YAML spellings such as No.
    Config config = loaded(
        "configVersion: v0\n"
        "current-context: ~\n"
        "keys:\n"
        "  - key: 12345\n"
        "    name:\n"
        "    disable-tls: No\n"
        "  -\n"
        "contexts:\n"
        "output:\n");
    ASSERT_EQ(config.keys.size(), 2u);
    EXPECT_EQ(config.keys[0].apiKey, "12345");  // a number is read as its text
    EXPECT_EQ(config.keys[0].name, "");
    EXPECT_FALSE(config.keys[0].disableTls);
    EXPECT_EQ(config.keys[1].apiKey, "");  // a null item is an empty entry
    EXPECT_EQ(config.currentContext, "");
    EXPECT_TRUE(config.contexts.empty());
}

// A value of the wrong kind is named by its line and its kind, never by its
// text: the text may be an API key in the wrong place.
TEST_F(ConfigFiles, WrongKindsAreErrorsThatNameTheKind) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The kind comes from how a plain scalar is spelled, and quotes make it a text. Underscores
    // may separate digits, so 1_000.5 is a number, but _1 is not. NaN takes no sign, so .nan is a
    // number and -.NAN a text. A prefix such as 0x must be lower case and be followed directly by
    // digits, which makes 0X0Xf, 0x-1 and 0o+7 texts.
    const std::vector<Case> cases = {
        {"keys:\n  - key: k\n    disable-tls: maybe\n", "yaml: line 3: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: \"true\"\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: zk_live_0123456789\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: 1\n", "yaml: line 2: disable-tls must be a boolean, not a number"},
        {"keys:\n  - disable-tls: 1_000.5\n", "yaml: line 2: disable-tls must be a boolean, not a number"},
        {"keys:\n  - disable-tls: _1\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: .nan\n", "yaml: line 2: disable-tls must be a boolean, not a number"},
        {"keys:\n  - disable-tls: -.NAN\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: .NAN_\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: -.in_f\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: 0x1F\n", "yaml: line 2: disable-tls must be a boolean, not a number"},
        {"keys:\n  - disable-tls: 0X0Xf\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: 0x-1\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: 0o+7\n", "yaml: line 2: disable-tls must be a boolean, not a text"},
        {"keys:\n  - disable-tls: [true]\n", "yaml: line 2: disable-tls must be a boolean, not a sequence"},
        {"keys: abc\n", "yaml: line 1: keys must be a sequence, not a text"},
        {"keys:\n    - zk_live_0123456789\n", "yaml: line 2: a key entry must be a mapping, not a text"},
        {"keys:\n    - \"zk_live_0123456789\"\n", "yaml: line 2: a key entry must be a mapping, not a text"},
        {"keys:\n    - true\n", "yaml: line 2: a key entry must be a mapping, not a boolean"},
        {"contexts: {a: b}\n", "yaml: line 1: contexts must be a sequence, not a mapping"},
        {"keys: [[1]]\n", "yaml: line 1: a key entry must be a mapping, not a sequence"},
        {"configVersion: [v0]\n", "yaml: line 1: configVersion must be a text, not a sequence"},
        {"contexts:\n  - name: {x: 1}\n", "yaml: line 2: name must be a text, not a mapping"},
        {"output: json\n", "yaml: line 1: output must be a mapping, not a text"},
        {"just text\n", "yaml: line 1: the configuration must be a mapping, not a text"},
        {"- a\n- b\n", "yaml: line 1: the configuration must be a mapping, not a sequence"},
    };
    for (const auto& c : cases) {
        write(path("bad.yml"), c.text);
        LoadFailure failure;
        auto config = loadConfig(path("bad.yml"), &failure);
        ASSERT_FALSE(config.ok()) << c.text;
        EXPECT_EQ(config.error().text(), c.message);
        EXPECT_EQ(config.error().text().find("zk_"), std::string::npos);
        // notFound is kept for a file that does not exist; one that is there but cannot be decoded
        // must not look like a missing one.
        EXPECT_FALSE(failure.notFound);
    }
}

// What a conforming YAML reader refuses is refused, with the line of the
// problem, and the message holds none of the file's text.
TEST_F(ConfigFiles, MalformedYamlIsRefusedWithItsLine) {
    const std::string head = "keys:\n    - key: zk_live_0123456789\n      name: main\nconfigVersion: v0\n";
    // The label stands for the case in failure output, where the text would be of little use: one
    // holds 80000 brackets, others a NUL or broken UTF-8.
    struct Case {
        std::string label;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unterminated double quote", head + "contexts:\n    - name: a\n      key: main\n      project: \"demo\n"
                                             "    - name: b\n      key: main\ncurrent-context: a\n",
         "yaml: line 12, column 1: found unexpected end of stream while scanning a quoted scalar (from line 8)"},
        {"unterminated single quote", "current-context: 'a\n",
         "yaml: line 2, column 1: found unexpected end of stream while scanning a quoted scalar (from line 1)"},
        {"a deeper key after a value", "configVersion: v0\n  contexts: []\n",
         "yaml: line 2, column 11: mapping values are not allowed in this context"},
        {"an item indented less than its siblings", head + "contexts:\n    - name: a\n   - name: b\n",
         "yaml: line 7, column 4: did not find expected key while parsing a block mapping (from line 1)"},
        {"a key indented less than its siblings", "keys:\n    - key: a\n     name: b\n",
         "yaml: line 3, column 6: did not find expected '-' indicator while parsing a block collection (from line 2)"},
        {"a tab in the indentation", "keys:\n\t- key: a\n",
         "yaml: line 2, column 1: found character that cannot start any token while scanning for the next token (from line 2)"},
        {"the end inside a flow sequence", "contexts: [\n",
         "yaml: line 2, column 1: did not find expected node content while parsing a flow node (from line 2)"},
        {"the end inside a flow mapping", "output: {format: json\n",
         "yaml: line 2, column 1: did not find expected ',' or '}' while parsing a flow mapping (from line 1)"},
        {"an alias of nothing", "current-context: *a\n", "yaml: line 1, column 18: found undefined alias"},
        {"a second document", "configVersion: v0\n---\nconfigVersion: v1\n",
         "yaml: line 2, column 1: the text holds more than one document"},
        // The character decoder's problems name where they are, not the start.
        {"a NUL byte", head + "contexts: []\ncurrent-context: a\nx: ab" + std::string(1, '\0') + "c\n",
         "yaml: line 7, column 6: control characters are not allowed"},
        {"bytes that are not UTF-8", head + "contexts: []\ncurrent-context: a\nx: \xc3\xa9\xff\n",
         "yaml: line 7, column 5: invalid leading UTF-8 octet"},
        {"a cut UTF-8 sequence", head + "contexts: []\r\ncurrent-context: \xe2\x82\n",
         "yaml: line 6, column 19: invalid trailing UTF-8 octet"},
        {"nesting deeper than 64", "configVersion: v0\nx: " + std::string(80000, '[') + "\n",
         "yaml: line 2, column 67: collections nested deeper than 64 levels"},
        {"block nesting deeper than 64", [] {
             std::string text = "configVersion: v0\n";
             for (int i = 0; i < 70; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
             return text;
         }(), "yaml: line 66, column 65: collections nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        write(path("bad.yml"), c.text);
        auto config = loadConfig(path("bad.yml"));
        ASSERT_FALSE(config.ok()) << c.label;
        EXPECT_EQ(config.error().text(), c.message) << c.label;
        EXPECT_EQ(config.error().text().find("zk_"), std::string::npos) << c.label;
    }
}

TEST_F(ConfigFiles, MissingAndUnreadableFiles) {
    LoadFailure failure;
    auto missing = loadConfig(path("nope.yml"), &failure);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(failure.notFound);
    EXPECT_EQ(missing.error().text(), "open " + path("nope.yml") + ": no such file or directory");

    // What is not a regular file is refused at once.
    fs::create_directory(path("a-directory"));
    // The same LoadFailure is passed again while notFound is still true from the call before, so
    // loadConfig has to reset it and not only set it.
    auto refused = loadConfig(path("a-directory"), &failure);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(failure.notFound);
    EXPECT_EQ(refused.error().text(), path("a-directory") + " is not a regular file");
}

// A file larger than the limit is refused before it is read.
TEST_F(ConfigFiles, AFileLargerThanTheLimitIsRefused) {
    // The version line takes 18 bytes and the comment's key, quotes and line end 12, so the text
    // ends 34 bytes below the limit. That leaves room for the 13 bytes of the contexts: [] line
    // that a save adds.
    std::string text = "configVersion: v0\ncomment: \"" + std::string(kMaxConfigSize - 64, 'x') + "\"\n";
    ASSERT_LE(text.size(), kMaxConfigSize);
    Config config = loaded(text);
    ASSERT_FALSE(config.saveToFile(path("big.yml")));
    EXPECT_LE(read(path("big.yml")).size(), kMaxConfigSize);

    // The added # signs form one long comment, so the text is still valid YAML and its size is the
    // sole reason to refuse it.
    write(path("big.yml"), text + std::string(kMaxConfigSize, '#'));
    auto refused = loadConfig(path("big.yml"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), path("big.yml") + " is larger than 4 MiB");

    // A save that would pass the limit is refused and writes nothing.
    config.keys.push_back(KeyConfig{std::string(128, 'k'), false, "more", "", {}});
    config.unknown.emplace_back("more", YamlNode{std::string(64, 'y')});
    // The comment alone takes all but 64 bytes of the limit, and the new API key brings 128 more.
    // The size is checked while encoding, hence the marshal message and not the one for a failed
    // write.
    Err err = config.saveToFile(path("big.yml"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "could not marshal config to yaml: the file would be larger than 4 MiB");
}

// ---- Changes and lookups ----------------------------------------------------

TEST(ConfigEdit, SetContextReplacesInPlaceOrAppends) {
    Config config = fullConfig();
    // Moves the selection away from prod first, so that the check below can tell that setContext
    // selects the context it changes.
    config.currentContext = "dev";
    config.setContext({"prod", "second", "", "", "p-2", "", {}});
    ASSERT_EQ(config.contexts.size(), 2u);
    EXPECT_EQ(config.contexts[0].name, "prod");
    EXPECT_EQ(config.contexts[0].key, "second");
    EXPECT_EQ(config.contexts[0].projectId, "p-2");
    EXPECT_EQ(config.contexts[0].billingAccountId, "");  // the whole entry is replaced
    EXPECT_EQ(config.currentContext, "prod");

    // A name that is not in the list yet goes to the end, and it is selected just like a replaced
    // one.
    config.setContext({"new", "first", "", "", "", "", {}});
    ASSERT_EQ(config.contexts.size(), 3u);
    EXPECT_EQ(config.contexts[2].name, "new");
    EXPECT_EQ(config.currentContext, "new");
}

TEST(ConfigEdit, SetKeyReplacesAllFieldsOrAppendsWithoutChangingCurrent) {
    Config config = fullConfig();
    // The sample's second key has TLS disabled and a remote address. Finding both cleared shows
    // that the entry is replaced as a whole and not merged field by field.
    config.setKey({"rotated", false, "second", "", {}});
    ASSERT_EQ(config.keys.size(), 2u);
    EXPECT_EQ(config.keys[1].apiKey, "rotated");
    EXPECT_FALSE(config.keys[1].disableTls);
    EXPECT_EQ(config.keys[1].remoteAddr, "");

    config.setKey({"k3", false, "third", "", {}});
    ASSERT_EQ(config.keys.size(), 3u);
    EXPECT_EQ(config.keys[2].name, "third");
    // Unlike setContext, setKey leaves the selection alone, both when it replaces and when it
    // appends.
    EXPECT_EQ(config.currentContext, "prod");
}

TEST(ConfigLookup, GetContextAndGetKeyMessages) {
    Config config = fullConfig();
    // An empty name means that nothing was selected and has its own message, so it is not reported
    // as a name that was not found.
    EXPECT_EQ(config.getContext("").error().text(), "no context selected");
    EXPECT_EQ(config.getContext("nope").error().text(), "context \"nope\" not found");
    // Names are escaped in messages: the quote and the line break show up as \" and \n, which
    // keeps the message on one line.
    EXPECT_EQ(config.getContext("a\"b\n").error().text(), "context \"a\\\"b\\n\" not found");
    EXPECT_EQ(config.getContext("dev")->key, "second");
    EXPECT_EQ(config.getKey("").error().text(), "no key selected");
    EXPECT_EQ(config.getKey("Second").error().text(), "key \"Second\" not found");  // case-sensitive
    EXPECT_EQ(config.getKey("second")->apiKey, "123");

    config.contexts.push_back({"dev", "first", "", "", "", "", {}});  // a hand-edited repeat
    // The repeat points to the key first, so getting second shows that the earliest entry of a
    // name wins.
    EXPECT_EQ(config.getContext("dev")->key, "second");
}

// findByName checks in a fixed order and stops at the first problem: the version, then whether any
// name is given or selected, then the context, then its key. hasContext and hasKey tell how far it
// came, so a caller can still use the context when only the key is missing.
TEST(ConfigLookup, FindByNameSteps) {
    struct Case {
        std::string label;
        std::function<void(Config&)> edit;
        std::string name;
        std::optional<std::string> error;
        bool hasContext;
        bool hasKey;
    };
    // An empty name falls back to the current context. Version v1 is refused although prod exists,
    // since the version comes first. Emptying the key of contexts[0] or erasing the key named
    // first breaks only the last step, so hasContext stays true in those cases.
    const std::vector<Case> cases = {
        {"current context", [](Config&) {}, "", std::nullopt, true, true},
        {"named context wins over current", [](Config&) {}, "dev", std::nullopt, true, true},
        {"version v1", [](Config& c) { c.configVersion = "v1"; }, "prod", "only config version v0 is supported", false, false},
        {"no version", [](Config& c) { c.configVersion = ""; }, "", "only config version v0 is supported", false, false},
        {"no current", [](Config& c) { c.currentContext = ""; }, "", "no current context selected", false, false},
        {"unknown name", [](Config&) {}, "staging", "context \"staging\" not found", false, false},
        {"current missing", [](Config& c) { c.currentContext = "gone"; }, "", "context \"gone\" not found", false, false},
        {"context without key", [](Config& c) { c.contexts[0].key = ""; }, "", "current context has no key selected", true, false},
        {"named context without key", [](Config& c) { c.contexts[1].key = ""; }, "dev", "current context has no key selected", true, false},
        {"key entry deleted", [](Config& c) { c.keys.erase(c.keys.begin()); }, "prod", "key \"first\" not found", true, false},
    };
    for (const auto& c : cases) {
        // Each case edits a sample of its own, so no edit reaches the next case.
        Config config = fullConfig();
        c.edit(config);
        auto found = config.findByName(c.name);
        EXPECT_EQ(found.error ? std::optional<std::string>(found.error->text()) : std::nullopt, c.error) << c.label;
        EXPECT_EQ(found.hasContext, c.hasContext) << c.label;
        EXPECT_EQ(found.hasKey, c.hasKey) << c.label;
        if (found.hasContext) {
            // In the cases that find a context without naming one, the sample's selection prod is
            // untouched, so prod is the name to expect.
            EXPECT_EQ(found.context.name, c.name.empty() ? "prod" : c.name) << c.label;
        }
    }
    // The context's key field holds the name of a key entry: dev points to second, and the fields
    // of that entry are what comes back.
    auto found = fullConfig().findByName("dev");
    EXPECT_EQ(found.key.name, "second");
    EXPECT_TRUE(found.key.disableTls);
    EXPECT_EQ(found.key.remoteAddr, "127.0.0.1:9000");
    EXPECT_EQ(found.key.displayName(), "second");
}

// ---- Saving -----------------------------------------------------------------

TEST_F(ConfigFiles, SaveIntoAMissingDirectoryFails) {
    // The lock file is the first thing a save makes in the directory, so a missing directory shows
    // up in that step's message. The save does not create the directory to get past it.
    Err err = fullConfig().saveToFile(path("missing/zarn.yml"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(),
              "could not write config file: create lock file in " + path("missing") + ": no such file or directory");
    EXPECT_FALSE(fs::exists(path("missing")));
}

// The rename is the last step: when it fails the temporary file, already
// written, is removed and the target is untouched.
TEST_F(ConfigFiles, FailedRenameLeavesNoTemporaryFile) {
    // A directory under the target's name lets the lock and the temporary file succeed and makes
    // just the rename fail, as a file cannot replace a directory.
    fs::create_directory(path("zarn.yml"));
    write(path("zarn.yml/inside"), "kept");
    Err err = fullConfig().saveToFile(path("zarn.yml"));
    ASSERT_TRUE(err);
    // rfind with position 0 looks only at the start, so this tests a prefix and leaves the rest of
    // the message open.
    EXPECT_EQ(err->text().rfind("could not write config file: rename ", 0), 0u) << err->text();
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"zarn.yml"});
    EXPECT_EQ(read(path("zarn.yml/inside")), "kept");
}

// ---- Changes under the lock -------------------------------------------------

// A change reads the file as it is under the lock, not as the run saw it
// earlier, and a change that fails writes nothing.
TEST_F(ConfigFiles, AChangeStartsFromTheFileAsItIsAndAFailedOneWritesNothing) {
    const std::string file = path("zarn.yml");
    ASSERT_FALSE(fullConfig().saveToFile(file));
    // Plays another writer: its save comes after the first one, and the change below never gets to
    // see this object.
    Config other = fullConfig();
    other.contexts[1].projectId = "changed-elsewhere";
    ASSERT_FALSE(other.saveToFile(file));

    // Touches the region of the first context only. Had it started from the first saved state,
    // writing the result would have wiped out the project set by the other save; the expected
    // result holds both edits.
    Err err = changeConfigFile(file, [](Config& config) -> Err {
        config.contexts[0].regionId = "r-2";
        return {};
    });
    ASSERT_FALSE(err) << err->text();
    Config expected = other;
    expected.contexts[0].regionId = "r-2";
    expectSame(*loadConfig(file), expected);

    const std::string before = read(file);
    // The contexts are cleared before the error is returned, so the callback leaves a spoiled
    // Config behind. It must be dropped and not saved, and the callback's error comes back word
    // for word, without a prefix.
    err = changeConfigFile(file, [](Config& config) -> Err {
        config.contexts.clear();
        return Error("refused");
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "refused");
    EXPECT_EQ(read(file), before);
}

TEST_F(ConfigFiles, AChangeOfAMissingFile) {
    const std::string file = path("zarn.yml");
    auto addContext = [](Config& config) -> Err {
        config.setContext({"new", "k", "", "", "", "", {}});
        return {};
    };
    // Without the third argument a missing file is an error, and the change does not create it.
    // The directory counts as empty here even if a lock file was made, since entries leaves those
    // out.
    Err err = changeConfigFile(file, addContext);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text().rfind("could not load configuration: open " + file + ": ", 0), 0u) << err->text();
    EXPECT_TRUE(entries(dir_).empty());

    // With true the change starts from a new configuration when there is no file. The callback
    // sets no version, so the v0 found below comes from changeConfigFile; without it findByName
    // would refuse the saved file.
    ASSERT_FALSE(changeConfigFile(file, addContext, true));
    auto saved = loadConfig(file);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->configVersion, "v0");
    EXPECT_EQ(saved->currentContext, "new");
}

// A lock that another writer keeps is waited for within the patience, then
// reported with nothing written; once free, the change goes through.
TEST_F(ConfigFiles, ALockHeldTooLongFailsTheChangeWithNothingWritten) {
    const std::string file = path("zarn.yml");
    ASSERT_FALSE(fullConfig().saveToFile(file));
    const std::string before = read(file);
    auto change = [](Config& config) -> Err {
        config.currentContext = "dev";
        return {};
    };
    // Keeps the test short and fixes the time that the expected message names, waited 200ms.
    setConfigLockPatience(std::chrono::milliseconds(200));
    {
        // With a patience of zero this takes the free lock at once. The lock lasts as long as held
        // does, so the end of this block frees it for the change that must succeed afterwards. It
        // shuts out the calls below even though they run in the same process.
        auto held = FileLock::acquire(file, std::chrono::milliseconds(0));
        ASSERT_TRUE(held.ok()) << held.error().text();
        Err err = changeConfigFile(file, change);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text(), "could not write config file: " + file + " is locked by another process (waited 200ms)");
        EXPECT_EQ(err->kind(), ErrorKind::Config);
        // A plain save takes the same lock as a change, so it has to fail here too and leave the
        // file alone.
        err = fullConfig().saveToFile(file);
        ASSERT_TRUE(err);
        EXPECT_EQ(read(file), before);
    }
    // The patience is a setting outside the fixture and outlasts this test, so it is put back for
    // whatever runs next in the process.
    setConfigLockPatience(kConfigLockPatience);
    ASSERT_FALSE(changeConfigFile(file, change));
    EXPECT_EQ(loadConfig(file)->currentContext, "dev");
}

}  // namespace
}  // namespace zarn
