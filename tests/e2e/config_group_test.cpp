// The config group through the built program: show and current follow the
// resolved context, use rewrites the file in its own layout, and every failed
// use leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// Each test writes a configuration file into a temporary home, or leaves it out, runs the built
// program there and compares exit code, both output streams and, for use, the file's bytes and
// mode. The text below is the usual starting point: dev is current, prod fills in the optional
// fields, and orphan names a key entry that is absent from keys. Its keys and contexts are already
// in the layout a save writes, so a test can derive the expected file by editing a copy of this
// string.
const std::string kTwoContexts =
    "keys:\n"
    "    - key: k-dev\n"
    "      name: dev-key\n"
    "    - key: k-prod\n"
    "      disable-tls: true\n"
    "      name: prod-key\n"
    "      remote-addr: 127.0.0.1:1\n"
    "configVersion: v0\n"
    "contexts:\n"
    "    - name: dev\n"
    "      key: dev-key\n"
    "      project: p-dev\n"
    "    - name: prod\n"
    "      key: prod-key\n"
    "      billing-account: ba-1\n"
    "      data-center: dc-1\n"
    "      project: p-1\n"
    "      region: r-1\n"
    "    - name: orphan\n"
    "      key: gone\n"
    "current-context: dev\n"
    "unknown-top-level: dropped on save\n";

TEST(ConfigGroup, ShowAndCurrent) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string out;
    };
    // Unset fields are left out, not printed empty: dev stores only a project, so its output ends
    // after three lines. JSON renames the file's hyphenated keys, so billing-account becomes
    // billingAccount.
    const Case cases[] = {
        {"the group alone shows the current context", {"config"}, "name: dev\nkey: dev-key\nproject: p-dev\n"},
        {"cfg is the same group", {"cfg", "show"}, "name: dev\nkey: dev-key\nproject: p-dev\n"},
        {"-context picks another context",
         {"-context", "prod", "cfg", "show"},
         "name: prod\nkey: prod-key\nbilling-account: ba-1\ndata-center: dc-1\nproject: p-1\nregion: r-1\n"},
        {"json output is one compact object and a line feed",
         {"-json", "-context", "prod", "config", "show"},
         "{\"name\":\"prod\",\"key\":\"prod-key\",\"billingAccount\":\"ba-1\",\"dataCenter\":\"dc-1\","
         "\"project\":\"p-1\",\"region\":\"r-1\"}\n"},
        {"current prints the name", {"-context", "prod", "cfg", "current"}, "prod\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps one run from affecting the next.
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0600);
        auto result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
    }
}

// The context orphan exists, but its key "gone" does not, so the error names the key and not the
// context. Even current, which prints only a name, fails when the key entry is absent.
TEST(ConfigGroup, ShowAndCurrentOfAContextThatDoesNotResolve) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0600);
    for (const char* command : {"show", "current"}) {
        SCOPED_TRACE(command);
        auto result = home.zarnctl({"-context", "orphan", "config", command}).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "could not resolve current context from config: key \"gone\" not found\n");
    }
}

// A missing file acts as an empty configuration: the exit code is 0, and name and key are printed
// as empty strings.
TEST(ConfigGroup, WithoutAFile) {
    TempHome home;
    auto show = home.zarnctl({"-json", "config", "show"}).run();
    EXPECT_EQ(show.exitCode, 0) << describe(show);
    EXPECT_EQ(show.out, "{\"name\":\"\",\"key\":\"\"}\n");  // -json means JSON without a file too
    auto current = home.zarnctl({"config", "current"}).run();
    EXPECT_EQ(current.out, "\n");
    auto verbose = home.zarnctl({"-verbose", "1", "config", "current"}).run();
    // Comparing rfind(text, 0) with 0 is a prefix test. The load failure appears here at verbosity
    // 1, and the wording after the prefix is left open.
    EXPECT_EQ(verbose.err.rfind("running zarnctl\ncould not load configuration: ", 0), 0u) << verbose.err;
}

TEST(ConfigGroup, UseRewritesTheFile) {
    TempHome home;
    // The file starts as 0644 so that the mode check below proves that a save sets 0600 instead of
    // keeping the old mode.
    home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0644);
    auto result = home.zarnctl({"-verbose", "1", "config", "use", "prod"}).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "running zarnctl\nsetting context to prod\n");
    std::string expected = kTwoContexts;
    // The searched text must match the last two lines of kTwoContexts exactly: if it is not found,
    // replace gets npos as its position and throws std::out_of_range.
    expected.replace(expected.find("current-context: dev\nunknown-top-level: dropped on save\n"), std::string::npos,
                     "current-context: prod\n");
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), expected);
    EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600u);
    // A second process reads the result back, so the new selection is shown to load as well as to
    // match byte for byte.
    EXPECT_EQ(home.zarnctl({"cfg", "current"}).run().out, "prod\n");
}

// A save would turn mode 0644 into 0600, as the test above shows. Finding 0644 afterwards
// therefore rules out a rewrite that happened to produce the same bytes.
TEST(ConfigGroup, FailedUseLeavesTheFileAlone) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    };
    // The text stops at the heading of the global options because errors are compared as prefixes;
    // the option list itself can change without touching this test.
    const std::string usage =
        "config usage: \"zarnctl [global option...] config <command> [NAME]\"\n"
        "\ncommands:\n"
        "  current\toutput the name of the current selected config\n"
        "  show\t\t(default) output the details of the current selected config\n"
        "  use\t\tselect context from the zarnctl config by providing NAME\n"
        "\nglobal options:\n";
    // A missing NAME and a failed lookup exit with 1, while a surplus argument and an unknown
    // command word exit with 2.
    const Case cases[] = {
        {"no NAME", {"config", "use"}, "a single context NAME argument is required\n", 1},
        {"two names", {"config", "use", "prod", "extra"}, "unexpected argument \"extra\"\n", 2},
        {"unknown context", {"config", "use", "nope"}, "could not use context from config: context \"nope\" not found\n", 1},
        {"key entry gone", {"config", "use", "orphan"}, "could not use context from config: key \"gone\" not found\n", 1},
        {"unknown command word", {"config", "list"}, "command not found: list\n" + usage, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0644);
        auto result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        // If the output is shorter than expected, substr returns all of it and the comparison
        // fails normally.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), kTwoContexts);
        EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0644u);
    }
}

TEST(ConfigGroup, UseOnAnotherVersionOrAnUnreadableFile) {
    TempHome home;
    // This file parses, and x is not among its contexts, yet the error is about the version: that
    // check comes before the lookup.
    home.writeFile(".config/zarn/zarn.yml", "configVersion: v1\ncontexts: []\n", 0600);
    auto result = home.zarnctl({"config", "use", "x"}).run();
    EXPECT_EQ(result.err, "could not use context from config: only config version v0 is supported\n");
    // This one fails earlier, in the parser, so the message has the load prefix instead of the one
    // for use.
    home.writeFile(".config/zarn/zarn.yml", "keys: [unclosed\n", 0600);
    result = home.zarnctl({"config", "use", "x"}).run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("could not load configuration: ", 0), 0u) << result.err;
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), "keys: [unclosed\n");
}

// Files a conforming YAML reader refuses, and values of the wrong kind: `use`
// refuses them, names the line, never quotes the file's text (an API key in
// the wrong place), and leaves the file as it was.
TEST(ConfigGroup, UseRefusesAMalformedFileAndKeepsIt) {
    const std::string key = "zk_live_a1b2c3d4e5f6";
    registerSecret(key);
    const std::string swallowed =
        "keys:\n    - key: " + key + "\n      name: main\nconfigVersion: v0\ncontexts:\n"
        "    - name: a\n      key: main\n      project: \"demo\n    - name: b\n      key: main\ncurrent-context: b\n";
    struct Case {
        std::string label;
        std::string text;
        std::string err;
    };
    // Syntax errors give line and column. Values of the wrong kind give the line and the kind
    // found, such as "a text", in place of the value.
    const std::vector<Case> cases = {
        {"an unterminated quote", swallowed,
         "could not load configuration: yaml: line 12, column 1: found unexpected end of stream while scanning a "
         "quoted scalar (from line 8)\n"},
        {"a bare key as the key entry", "keys:\n    - " + key + "\nconfigVersion: v0\n",
         "could not load configuration: yaml: line 2: a key entry must be a mapping, not a text\n"},
        {"a key in disable-tls", "keys:\n    - name: main\n      disable-tls: " + key + "\nconfigVersion: v0\n",
         "could not load configuration: yaml: line 3: disable-tls must be a boolean, not a text\n"},
        {"a tab in the indentation", "keys:\n\t- key: " + key + "\n",
         "could not load configuration: yaml: line 2, column 1: found character that cannot start any token while "
         "scanning for the next token (from line 2)\n"},
    };
    for (const auto& c : cases) {
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", c.text, 0600);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "use", "a"},
                                                     std::vector<std::string>{"-verbose", "1", "config", "current"}}) {
            auto result = home.zarnctl(args).run();
            // Only the first argument list starts with "config", so the exit code is checked for
            // use and not for the verbose run.
            if (args[0] == "config") {
                EXPECT_EQ(result.exitCode, 1) << c.label;
            }
            // The message is searched for anywhere because the verbose run prints other lines
            // ahead of it.
            EXPECT_NE(result.err.find(c.err), std::string::npos) << c.label << "\n" << result.err;
        }
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), c.text) << c.label;
    }
}

}  // namespace
}  // namespace zarn::test
