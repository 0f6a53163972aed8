// The dispatcher run in this process with string streams: every kind of
// usage error, help request and configuration error, in text and as JSON,
// with its exit status; where global options are taken from; and every
// command of every group answering -h and an unknown option. Nothing here
// reaches the service: each case ends before the first call.
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/catalog.h"
#include "app/option_placement.h"
#include "support/scoped_environment.h"
#include "support/temp_directory.h"

namespace zarn {
namespace {

using Words = std::vector<std::string>;
using test::TempDirectory;

// What one run left behind: the exit status and the full text of both streams. The status starts
// at -1, which no case here expects.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// What the configuration file holds for a case.
enum class File { None, WithKey, WithoutKey, Undecodable };

// Gives a test a home directory of its own and an environment without the ZARNCTL_ settings of
// whoever runs the suite. A test calls write() to choose the configuration file, then run(), which
// may be repeated: runs share only the files and the environment, never a program object or a
// stream.
class RunMain : public ::testing::Test {
protected:
    RunMain() {
        // Goes through the ScopedEnvironment member, not setenv, so that the real values are saved
        // and come back when the fixture ends. Both names are set so that the home is the
        // temporary one whichever of them is read.
        environment.set("HOME", home.path());
        environment.set("USERPROFILE", home.path());
    }

    std::string configPath() const { return home.file(".config/zarn/zarn.yml"); }

    // Puts the chosen file in place. Opening the stream truncates, so a later call replaces an
    // earlier file, but None returns without touching anything: a caller that needs no file after
    // another case must remove the old one itself.
    void write(File file) {
        if (file == File::None) return;
        std::filesystem::create_directories(TempDirectory::fromUtf8(home.file(".config/zarn")));
        std::ofstream os(TempDirectory::fromUtf8(configPath()));
        if (file == File::Undecodable) {
            os << "keys: [\n";
            return;
        }
        // A port that nothing listens on: a case that connected would say so.
        os << "keys:\n    - name: k1\n      remote-addr: 127.0.0.1:1\n      disable-tls: true\n";
        // Still part of the k1 entry: the six spaces align it with remote-addr, and it has to be
        // written before configVersion starts the next top-level key. Without it the context names
        // an entry that holds no key.
        if (file == File::WithKey) os << "      key: sekrit\n";
        os << "configVersion: v0\ncontexts:\n    - name: main\n      key: k1\n      project: p1\n"
              "current-context: main\n";
    }

    // Runs the dispatcher once with a new ZarnCtl and new streams, so options and output of one
    // run cannot show up in the next. Standard input is empty: a command that reads it meets the
    // end at once instead of waiting.
    Ran run(const Words& args) {
        std::istringstream in;
        std::ostringstream out, err;
        ZarnCtl app(in, out, err);
        Ran ran;
        ran.status = runMain(app, args);
        ran.out = out.str();
        ran.err = err.str();
        return ran;
    }

    // Cleared while the members are built, before the constructor body sets HOME. Only the first
    // value seen of a variable is saved, so tests may set and unset these names repeatedly and the
    // original still comes back.
    ScopedEnvironment environment{"ZARNCTL_CONFIG", "ZARNCTL_CONTEXT", "ZARNCTL_JSON", "ZARNCTL_OUTPUT",
                                  "ZARNCTL_VERBOSE", "ZARNCTL_API_KEY", "ZARNCTL_REMOTE_ADDR",
                                  "ZARNCTL_DISABLE_TLS", "ZARNCTL_SESSION", "ZARNCTL_DEBUG", "XDG_CONFIG_HOME"};
    // Declared after the environment and so destroyed before it: the directory is gone by the time
    // the real HOME is restored.
    TempDirectory home{"zarn-run-main"};
};

// Without a line break find() gives npos and substr() returns the whole text; empty text gives "",
// which is how a case expects no line at all.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Builds the exact bytes expected on standard error, final line break included. Only quotes and
// backslashes are escaped, so a message with control characters would need more: unknown group
// "vms" becomes unknown group \"vms\".
std::string jsonError(const std::string& message, const std::string& kind) {
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "{\"error\":{\"message\":\"" + escaped + "\",\"kind\":\"" + kind + "\"}}\n";
}

// One command line and what must come of it. The entries are positional, and the defaults of the
// last two fields let a plain usage error stop after its line.
struct Case {
    std::string name;
    Words args;
    File file;
    int status;
    std::string line;     // the first line on standard error in text ("" for none)
    std::string message{};  // the JSON message, when it is not the line
    // To give another kind, an entry must fill message first; "" there keeps the line as the JSON
    // message.
    std::string kind = "usage";
};

// %s in a line: the configuration file's path.
const Case kCases[] = {
    // The group and command words.
    {"unknown group", {"nosuch"}, File::WithKey, 2,
     "usage: \"zarnctl [global option...] <group> [group option...] [<cmd> [cmd option...]] [<sub cmd> [sub cmd "
     "option...]]\"",
     "unknown group \"nosuch\""},
    {"unknown group close to one", {"vms", "list"}, File::WithKey, 2, "unknown group \"vms\"; did you mean \"vm\"?",
     "unknown group \"vms\""},
    {"unknown command", {"vm", "strat"}, File::WithKey, 2, "command not found: strat"},
    // Options and their values.
    {"unknown command option", {"vm", "list", "-nope"}, File::WithKey, 2, "flag provided but not defined: -nope"},
    {"unknown global option", {"-nope", "vm"}, File::WithKey, 2, "flag provided but not defined: -nope"},
    {"a value missing at the end", {"vm", "list", "-project"}, File::WithKey, 2, "flag needs an argument: -project"},
    {"a global option missing its value at the end", {"ssh-keys", "init", "-config"}, File::WithKey, 2,
     "flag needs an argument: -config"},
    {"an option is no value", {"projects", "create", "-billing-account", "-dry-run"}, File::WithKey, 2,
     "flag needs an argument: -billing-account"},
    {"a global option is no value", {"vm", "get", "-project", "-context", "main", "web-1"}, File::WithKey, 2,
     "flag needs an argument: -project"},
    {"a malformed value", {"networks", "list", "-page-size", "x"}, File::WithKey, 2,
     "invalid value \"x\" for flag -page-size: parse error"},
    {"an output word", {"-o", "xml", "vm", "list"}, File::WithKey, 2,
     "invalid output format \"xml\": must be yaml, json or table"},
    {"columns without a table", {"vm", "list", "-columns", "id", "-output", "yaml"}, File::WithKey, 2,
     "-columns applies to table output only (-output table)"},
    {"-all with -page-number", {"networks", "list", "-all", "-page-number", "2"}, File::WithoutKey, 2,
     "-all and -page-number cannot be used together"},
    // Words left over, and usage errors found by a command.
    {"a leftover word", {"vm", "get", "a", "b"}, File::WithoutKey, 2, "unexpected argument \"b\""},
    {"a leftover word of init", {"init", "x"}, File::None, 2, "unexpected argument \"x\""},
    {"a settable key", {"config", "set", "color", "red"}, File::WithKey, 2,
     "unknown key \"color\": must be one of project, data-center, billing-account, region"},
    {"a data center given twice", {"dc", "get", "a", "-data-center", "b"}, File::WithKey, 2,
     "data center given twice: \"b\" and \"a\""},
    // Completion.
    {"completion without a shell", {"completion"}, File::None, 2,
     "a shell argument is required for the completion command"},
    {"completion of another shell", {"completion", "tcsh"}, File::None, 2,
     "unknown shell \"tcsh\": must be bash, zsh or fish"},
    {"completion with a word more", {"completion", "bash", "x"}, File::None, 2, "unexpected argument \"x\""},
    // What the run stands on, after the command line and before the command's own checks.
    {"no file", {"vm", "create"}, File::None, 1,
     "no API key configured: run \"zarnctl init\" (configuration file: %s)", "", "config"},
    {"no key", {"auth", "list"}, File::WithoutKey, 1,
     "no API key configured: run \"zarnctl init\" (configuration file: %s)", "", "config"},
    {"a context typo", {"-context", "nope", "vm", "list"}, File::WithKey, 1,
     "could not resolve current context from config: context \"nope\" not found", "", "config"},
    {"an undecodable file", {"vm", "list"}, File::Undecodable, 1,
     "could not load configuration: yaml: line 2, column 1: did not find expected node content while parsing a "
     "flow node (from line 2)",
     "", "config"},
    {"an undecodable file after the command line", {"vm", "get", "a", "b"}, File::Undecodable, 2,
     "unexpected argument \"b\""},
    // The command's own checks.
    {"a required option", {"vm", "create"}, File::WithKey, 1, "id is a required argument", "", "local"},
    // No error: a hint and the version.
    {"auth status without a key", {"auth"}, File::WithoutKey, 0,
     "no session token or current context set, use 'zarnctl init' to get started"},
};

// Fills in the path, which is known only once the fixture has made its directory. Only the first
// %s is replaced, and a text without one comes back unchanged.
std::string withPath(std::string text, const std::string& path) {
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
    return text;
}

// Runs each case twice against the same file, in text and with -json, and expects the same exit
// status from both.
TEST_F(RunMain, EachFailurePrintsOnceWithTheStatusOfItsKind) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, and write(File::None) removes nothing, so the file of the case
        // before would otherwise still be there. On the first pass there is nothing to remove,
        // which is no error.
        std::filesystem::remove_all(TempDirectory::fromUtf8(home.file(".config")));
        write(c.file);
        const std::string line = withPath(c.line, configPath());

        Ran text = run(c.args);
        EXPECT_EQ(text.status, c.status) << text.err;
        // Only the first line is compared, because a usage error may go on with a suggestion and
        // the usage text.
        EXPECT_EQ(firstLine(text.err), line) << text.err;
        EXPECT_EQ(text.out, "");

        // With JSON output, the one object and nothing else; the status alike.
        Words json{"-json"};
        // The option goes in front so that the case's own words keep their places: in "vm list
        // -project" the option without a value must remain the last word.
        json.insert(json.end(), c.args.begin(), c.args.end());
        Ran data = run(json);
        EXPECT_EQ(data.status, c.status) << data.err;
        // A case that ends with status 0 printed a hint, not an error, so there is no error object
        // to compare.
        if (c.status == 0) continue;
        // The two differ where the text line says more or something else: for "vms" the line adds
        // a suggestion, while the JSON message is only the unknown group. A line that held %s is
        // compared with the path filled in.
        EXPECT_EQ(data.err, jsonError(c.message.empty() ? line : c.message, c.kind));
        EXPECT_EQ(data.out, "");
    }
}

TEST_F(RunMain, AUsageErrorShowsTheUsageAfterItsLines) {
    write(File::WithKey);
    Ran command = run({"vm", "strat"});
    EXPECT_TRUE(command.err.starts_with("command not found: strat\nunknown command \"strat\"; did you mean "
                                        "\"start\"?\nvirtual-machines usage: "))
        << command.err;
    EXPECT_NE(command.err.find("\nglobal options:\n"), std::string::npos) << command.err;

    // The global set's failure ends with the "parsing" line, which -verbose=-1 silences.
    Ran global = run({"-nope"});
    EXPECT_TRUE(global.err.ends_with("\nparsing flag provided but not defined: -nope\n")) << global.err;
    Ran quiet = run({"-verbose=-1", "-nope"});
    EXPECT_EQ(firstLine(quiet.err), "flag provided but not defined: -nope");
    EXPECT_FALSE(quiet.err.ends_with("parsing flag provided but not defined: -nope\n")) << quiet.err;

    // ZARNCTL_JSON holds for a failure of the global options too.
    environment.set("ZARNCTL_JSON", "1");
    EXPECT_EQ(run({"-nope"}).err, jsonError("flag provided but not defined: -nope", "usage"));
    // Emptied so that the JSON of the next run can come from ZARNCTL_OUTPUT alone.
    environment.set("ZARNCTL_JSON", "");
    environment.set("ZARNCTL_OUTPUT", "json");
    EXPECT_EQ(run({"vm", "list", "-project"}).err, jsonError("flag needs an argument: -project", "usage"));
    // With both variables out of the way the last run prints text again.
    environment.unset("ZARNCTL_OUTPUT");

    // A leftover word is its line alone.
    EXPECT_EQ(run({"vm", "get", "a", "b"}).err, "unexpected argument \"b\"\n");
}

TEST_F(RunMain, AHelpRequestPrintsTheUsageOnStandardOutputAndNothingElse) {
    write(File::WithKey);
    const Words asked[] = {
        {"-h"}, {"--help", "vm"}, {"help"}, {"help", "vm"}, {"help", "vm", "list"}, {"vm", "-h"},
        {"vm", "list", "-h"}, {"vm", "list", "-project", "-h"}, {"init", "-h"}, {"completion", "-h"},
        {"-json", "vm", "list", "-help"},
    };
    // In the row "vm list -project -h" the help word stands where a value is due, and it must
    // still count as a help request, not as a missing value.
    for (const Words& args : asked) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Ran ran = run(args);
        EXPECT_EQ(ran.status, 0);
        EXPECT_NE(ran.out.find("usage"), std::string::npos) << ran.out;
        EXPECT_EQ(ran.err, "");
    }
    // Neither a file that cannot be read nor a context typo stops it.
    write(File::Undecodable);
    // The same file makes a plain "vm list" end with status 1 in kCases, so this shows that help
    // is answered before the configuration is needed.
    EXPECT_EQ(run({"vm", "list", "-h"}).status, 0);
    EXPECT_EQ(run({"-context", "nope", "vm", "list", "-h"}).status, 0);
}

// Calls the splitting function directly, without the fixture, since it works on the words alone.
TEST(GlobalOptionPlacement, GlobalOptionsAreTakenFromAnywhereAndNeverSwallowAWord) {
    struct Case {
        Words words;
        Words options;
        Words rest;
    };
    const Case cases[] = {
        {{"vm", "list", "-json"}, {"-json"}, {"vm", "list"}},
        {{"vm", "-json", "list"}, {"-json"}, {"vm", "list"}},
        {{"vm", "get", "web-1", "-context", "staging"}, {"-context", "staging"}, {"vm", "get", "web-1"}},
        {{"-config", "x.yml", "vm", "list", "-o", "json"}, {"-config", "x.yml", "-o", "json"}, {"vm", "list"}},
        {{"ssh-keys", "init", "-config"}, {"-config"}, {"ssh-keys", "init"}},
        // A copy of the global option stays where a value was missing.
        {{"vm", "get", "-project", "-json", "web-1"}, {"-json"}, {"vm", "get", "-project", "-json", "web-1"}},
        {{"projects", "create", "-billing-account", "-dry-run"}, {}, {"projects", "create", "-billing-account",
                                                                       "-dry-run"}},
        {{"vm", "list", "--", "-json"}, {}, {"vm", "list", "--", "-json"}},
        {{"vm", "list", "-project=-json"}, {}, {"vm", "list", "-project=-json"}},
        {{"search", "-vcpus", "2", "images", "-json"}, {"-json"}, {"search", "-vcpus", "2", "images"}},
        {{"init", "-with-token", "-json"}, {"-json"}, {"init", "-with-token"}},
        {{"nosuch", "-json"}, {"-json"}, {"nosuch"}},
        {{"help", "vm", "-json"}, {"help", "vm", "-json"}, {}},
        {{"-json", "completion", "tcsh"}, {"-json", "completion", "tcsh"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        // Options receives the global options with their values in the order found, and rest the
        // other words in theirs. The 2 after -vcpus stays with its option, so images is still
        // found as the command. For help and completion the whole line lands in options and rest
        // is empty.
        SplitWords split = hoistGlobalOptions(c.words);
        EXPECT_EQ(split.options, c.options);
        EXPECT_EQ(split.rest, c.rest);
    }
}

// A word answered before configuration would hide a group of the same word;
// one with options of its own answers `help WORD` as it answers `WORD -h`.
TEST_F(RunMain, WordsAnsweredBeforeConfigurationStandApartFromTheGroups) {
    for (const FrontEntry& front : frontEntries()) {
        const std::string word(front.word);
        SCOPED_TRACE(word);
        EXPECT_EQ(findGroupEntry(word), nullptr);
        // A front word without options has no options section to print, so only the clash of names
        // is checked for it.
        if (front.options.empty()) continue;
        Ran asked = run({"help", word}), flagged = run({word, "-h"});
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(asked.out, flagged.out);
        EXPECT_NE(asked.out.find("\n" + word + " options:\n"), std::string::npos) << asked.out;
    }
}

TEST_F(RunMain, EveryCommandAnswersHelpAndRefusesAnUnknownOption) {
    // A file without a key would stop a command with status 1; getting 0 and 2 below shows that
    // help and unknown options are settled before the key is looked for.
    write(File::WithoutKey);
    for (const GroupEntry& group : catalog()) {
        // The empty word stands for the group alone, so the group's own -h and unknown option are
        // tried as well. The rest comes from the catalog, so a command added there is covered
        // without a change here.
        std::vector<std::string> commands{""};
        for (const CommandInfo& command : group.commands()) commands.emplace_back(command.word);
        for (const std::string& command : commands) {
            Words words{std::string(group.word)};
            if (!command.empty()) words.push_back(command);
            SCOPED_TRACE(::testing::PrintToString(words));
            Words help = words, unknown = words;
            help.push_back("-h");
            // This must remain a name that no command defines, or the refusal expected below would
            // not come.
            unknown.push_back("-zzzz");

            Ran asked = run(help);
            EXPECT_EQ(asked.status, 0);
            EXPECT_NE(asked.out.find(" usage: "), std::string::npos) << asked.out;
            EXPECT_EQ(asked.err, "");

            Ran refused = run(unknown);
            EXPECT_EQ(refused.status, 2);
            EXPECT_EQ(firstLine(refused.err), "flag provided but not defined: -zzzz");
            EXPECT_NE(refused.err.find(" usage: "), std::string::npos) << refused.err;
            EXPECT_EQ(refused.out, "");
        }
    }
}

}  // namespace
}  // namespace zarn
