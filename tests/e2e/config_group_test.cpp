// The config group through the built program: show and current follow the
// resolved context, use rewrites the file in its own layout, and every failed
// use leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// Runs the built zarnctl against a configuration file in a temporary home, then checks its exit
// code, its two output streams, and the text and mode of the file. The starting text is already in
// the layout a save produces, so the expected file can be made by swapping one piece of it. The
// context dev is current, prod has the optional values filled in, and orphan names a key entry
// that does not exist. Where a save should happen the file often starts as 0644 and must end as
// 0600; where a run is refused, 0644 must survive.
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
    "unknown-top-level: kept on save\n";

// Output and error text are compared whole. Values a context lacks are left out rather than
// printed empty, so dev ends after its project. The key line carries the name of the key entry
// (dev-key), not the key itself (k-dev).
TEST(ConfigGroup, ShowAndCurrent) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string out;
    };
    // The same values have hyphenated names in YAML and camel case in JSON: billing-account
    // becomes billingAccount. Both follow the order name, key, billing account, data center,
    // project, region.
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
        // A fresh home for each case keeps one run from seeing what another left behind.
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0600);
        auto result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out);
        // An empty error stream also shows that neither the unknown top-level key nor the broken
        // orphan context draws a warning when another context is shown.
        EXPECT_EQ(result.err, "");
    }
}

// The context orphan is found, but its key entry is not, so the message names the key "gone" and
// not the context. The command current fails too, although it would print just the name: the
// context has to resolve as a whole first.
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

// A missing file is no error for show and current; they act as if the configuration were empty and
// exit with 0.
TEST(ConfigGroup, WithoutAFile) {
    TempHome home;
    auto show = home.zarnctl({"-json", "config", "show"}).run();
    EXPECT_EQ(show.exitCode, 0) << describe(show);
    // Name and key are printed even when empty, unlike the optional values, which disappear.
    EXPECT_EQ(show.out, "{\"name\":\"\",\"key\":\"\"}\n");  // -json holds without a file too
    auto current = home.zarnctl({"config", "current"}).run();
    EXPECT_EQ(current.out, "\n");
    auto verbose = home.zarnctl({"-verbose", "1", "config", "current"}).run();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this prefix. The load failure that stays silent in a normal run appears at
    // verbosity 1; the rest of its message is left open.
    EXPECT_EQ(verbose.err.rfind("running zarnctl\ncould not load configuration: ", 0), 0u) << verbose.err;
}

// The file starts as 0644 so that the final mode check proves something: a save must leave it
// readable and writable by its owner alone.
TEST(ConfigGroup, UseRewritesTheFile) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0644);
    auto result = home.zarnctl({"-verbose", "1", "config", "use", "prod"}).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "running zarnctl\nsetting context to prod\n");
    // The replacement runs from the current-context line to the end of the text, which also cuts
    // off the unknown key. That is why the new text has to repeat it.
    std::string expected = kTwoContexts;
    // The key this program does not know stays, after the known ones.
    expected.replace(expected.find("current-context: dev\n"), std::string::npos,
                     "current-context: prod\nunknown-top-level: kept on save\n");
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), expected);
    EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600u);
    // A second run without -context reads the saved file back, so the new selection has to last
    // beyond the process that made it.
    EXPECT_EQ(home.zarnctl({"cfg", "current"}).run().out, "prod\n");
}

// Exit code 2 stands for a command line that cannot be understood (an extra argument, an unknown
// command word), 1 for a missing NAME or a context that cannot be used.
TEST(ConfigGroup, FailedUseLeavesTheFileAlone) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    };
    // The text stops at the heading of the global options, so a change to those options does not
    // touch this test. The tabs are part of the expected output.
    const std::string usage =
        "config usage: \"zarnctl [global option...] config <command> [NAME]\"\n"
        "\ncommands:\n"
        "  current\toutput the name of the current selected config\n"
        "  delete\tdelete a context by providing NAME\n"
        "  list\t\toutput every context of the zarnctl config\n"
        "  set\t\tset project, data-center, billing-account or region of the current context\n"
        "  show\t\t(default) output the details of the current selected config\n"
        "  use\t\tselect context from the zarnctl config by providing NAME\n"
        "\nglobal options:\n";
    // The orphan case shows that use checks more than the context's name: the key entry it points
    // to must exist before the selection is saved.
    const Case cases[] = {
        {"no NAME", {"config", "use"}, "a single context NAME argument is required\n", 1},
        {"two names", {"config", "use", "prod", "extra"}, "unexpected argument \"extra\"\n", 2},
        {"unknown context", {"config", "use", "nope"}, "could not use context from config: context \"nope\" not found\n", 1},
        {"key entry gone", {"config", "use", "orphan"}, "could not use context from config: key \"gone\" not found\n", 1},
        {"unknown command word", {"config", "lists"}, "command not found: lists\nunknown command \"lists\"; did you mean \"list\"?\n" + usage, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", kTwoContexts, 0644);
        auto result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        // Only as many characters as the expected text has are compared, because the usage text
        // goes on with the global options. Output that is too short still fails, since the cut
        // piece is then shorter than the expected one.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), kTwoContexts);
        // A successful use would have left 0600, so an unchanged 0644 shows that the file was not
        // saved again, even with the same text.
        EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0644u);
    }
}

// The two failures come from different stages. The first file is valid YAML with the wrong
// version, and that is reported before the missing context x; the second cannot be parsed, so the
// message is about loading.
TEST(ConfigGroup, UseOnAnotherVersionOrAnUnreadableFile) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", "configVersion: v1\ncontexts: []\n", 0600);
    auto result = home.zarnctl({"config", "use", "x"}).run();
    EXPECT_EQ(result.err, "could not use context from config: only config version v0 is supported\n");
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
    // Three of the cases put this key on the very line that is refused, where a message quoting
    // the offending text would reveal it.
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
    // Syntax errors give line and column; values of the wrong kind give the line alone.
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
        // The same message must appear in a command that needs the file and in one that can go on
        // without it, where verbosity 1 makes it visible.
        for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "use", "a"},
                                                     std::vector<std::string>{"-verbose", "1", "config", "current"}}) {
            auto result = home.zarnctl(args).run();
            // The verbose run begins with -verbose, so this picks out the use run; the exit code
            // of the other is not checked.
            if (args[0] == "config") {
                EXPECT_EQ(result.exitCode, 1) << c.label;
            }
            // A search instead of an exact comparison, because the verbose run writes other lines
            // around the message.
            EXPECT_NE(result.err.find(c.err), std::string::npos) << c.label << "\n" << result.err;
        }
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), c.text) << c.label;
    }
}

}  // namespace
}  // namespace zarn::test

namespace zarn::test {
namespace {

// kTwoContexts without its unknown key: a save writes it back as it was.
const std::string kKnownKeysOnly = kTwoContexts.substr(0, kTwoContexts.find("unknown-top-level"));

// Listing does not resolve the contexts the way show does, so orphan is listed and the run still
// succeeds.
TEST(ConfigGroup, ListInBothFormats) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", kKnownKeysOnly, 0600);
    auto yaml = home.zarnctl({"config", "list"}).run();
    EXPECT_EQ(yaml.exitCode, 0) << describe(yaml);
    // The key-store line appears just for contexts whose key entry exists, which is how orphan can
    // be told apart. The current mark is written for dev and left out elsewhere, not written as
    // false.
    EXPECT_EQ(yaml.out,
              "- name: dev\n  key: dev-key\n  key-store: file\n  project: p-dev\n  current: true\n"
              "- name: prod\n  key: prod-key\n  key-store: file\n  billing-account: ba-1\n  data-center: dc-1\n  project: p-1\n"
              "  region: r-1\n"
              "- name: orphan\n  key: gone\n");
    EXPECT_EQ(yaml.err, "");
    auto json = home.zarnctl({"cfg", "list", "-json"}).run();
    EXPECT_EQ(json.exitCode, 0) << describe(json);
    EXPECT_EQ(json.out,
              "[{\"name\":\"dev\",\"key\":\"dev-key\",\"keyStore\":\"file\",\"project\":\"p-dev\",\"current\":true},"
              "{\"name\":\"prod\",\"key\":\"prod-key\",\"keyStore\":\"file\",\"billingAccount\":\"ba-1\",\"dataCenter\":\"dc-1\","
              "\"project\":\"p-1\",\"region\":\"r-1\"},"
              "{\"name\":\"orphan\",\"key\":\"gone\"}]\n");
    // Without a file the JSON output is still a valid, empty array.
    TempHome empty;
    auto none = empty.zarnctl({"-json", "config", "list"}).run();
    EXPECT_EQ(none.exitCode, 0) << describe(none);
    EXPECT_EQ(none.out, "[]\n");
}

TEST(ConfigGroup, SetChangesOneValueOfTheCurrentOrTheNamedContext) {
    struct Case {
        std::vector<std::string> args;
        // The first match is the one replaced, so the old text must be specific enough to hit the
        // intended context: "project: p-dev" occurs in dev alone.
        std::string from, to;  // the text replaced in the file
    };
    // A value that was not set is added at its place in the save order, region after project. An
    // empty value removes the line altogether. The -context option works before the group name as
    // well as after the arguments.
    const Case cases[] = {
        {{"config", "set", "region", "eu-1"}, "      project: p-dev\n", "      project: p-dev\n      region: eu-1\n"},
        {{"config", "set", "project", "p-9"}, "      project: p-dev\n", "      project: p-9\n"},
        {{"config", "set", "data-center", "dc-9", "-context", "prod"}, "data-center: dc-1", "data-center: dc-9"},
        {{"-context", "prod", "cfg", "set", "billing-account", "ba-9"}, "billing-account: ba-1", "billing-account: ba-9"},
        {{"config", "set", "project", "", "-context", "prod"}, "      project: p-1\n", ""},
    };
    for (const auto& c : cases) {
        // Needs at least four arguments in each case; a shorter one would read past the end of the
        // list.
        SCOPED_TRACE(c.args[2] + " " + c.args[3]);
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", kKnownKeysOnly, 0644);
        auto result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        std::string expected = kKnownKeysOnly;
        expected.replace(expected.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), expected);
        EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600u);
    }
}

// Removing prod also removes prod-key, since no remaining context names it. The entry dev-key
// stays because dev uses it, and orphan stays with its dangling key name: the cleanup drops unused
// keys, not broken contexts.
TEST(ConfigGroup, DeleteRemovesTheContextAndTheKeyNoContextNames) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", kKnownKeysOnly, 0600);
    auto result = home.zarnctl({"config", "delete", "prod"}).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"),
              "keys:\n"
              "    - key: k-dev\n"
              "      name: dev-key\n"
              "configVersion: v0\n"
              "contexts:\n"
              "    - name: dev\n"
              "      key: dev-key\n"
              "      project: p-dev\n"
              "    - name: orphan\n"
              "      key: gone\n"
              "current-context: dev\n");
}

TEST(ConfigGroup, RefusedSetAndDeleteLeaveTheFileUntouched) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    };
    // The word "name" is a real field of a context but is refused like "colour", because set
    // accepts just the four listed keys. The current context dev cannot be deleted, so the file is
    // not left pointing at a context that is gone.
    const Case cases[] = {
        {{"config", "set", "colour", "red"},
         "unknown key \"colour\": must be one of project, data-center, billing-account, region\n", 2},
        {{"config", "set", "name", "x"},
         "unknown key \"name\": must be one of project, data-center, billing-account, region\n", 2},
        {{"config", "set", "project"}, "a KEY and a VALUE argument are required for the set command\n", 1},
        {{"config", "set", "project", "p", "extra"}, "unexpected argument \"extra\"\n", 2},
        {{"config", "set", "project", "p", "-context", "nowhere"},
         "could not resolve current context from config: context \"nowhere\" not found\n", 1},
        {{"config", "delete", "dev"}, "cannot delete the current context \"dev\"\n", 1},
        {{"config", "delete", "nowhere"}, "could not delete context from config: context \"nowhere\" not found\n", 1},
        {{"config", "delete"}, "a single context NAME argument is required\n", 1},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The whole command line serves as the label, since the cases have no name and the
        // shortest has just two arguments.
        for (const auto& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        TempHome home;
        home.writeFile(".config/zarn/zarn.yml", kKnownKeysOnly, 0644);
        auto result = home.zarnctl(c.args).run();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), kKnownKeysOnly);
        EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0644u);
    }
    // A read-only file is never replaced.
    TempHome home;
    // Mode 0400 alone would not stop a new file from being renamed over this one, nor a root
    // process from writing to it, so the refusal has to come from the program's own check.
    home.writeFile(".config/zarn/zarn.yml", kKnownKeysOnly, 0400);
    auto readOnly = home.zarnctl({"config", "set", "region", "r"}).run();
    EXPECT_EQ(readOnly.exitCode, 1) << describe(readOnly);
    EXPECT_EQ(readOnly.err, "configuration file " + home.configPath() + " is read-only\n");
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), kKnownKeysOnly);
}

}  // namespace
}  // namespace zarn::test
