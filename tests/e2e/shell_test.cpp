// The shell as a user meets it: global usage, help, version, global options
// and their ZARNCTL_* fall-backs, unknown words, and the verbosity gate.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// Runs the zarnctl program against a recording server and compares exit code, standard output and
// standard error with the expected text. The ShellTest fixture writes a config that points at its
// server's port, so a run that connects is seen there, and expectNoCalls shows that a run ended
// before any request. The cases follow the program's own order: command-line options are parsed
// first, then the ZARNCTL_* variables, then the group word is checked, and only then is the
// configuration read and the server dialled. In these cases exit code 0 goes with help and
// version, 2 with a parse error or unknown word, and 1 with a refused call.
const std::string kListProjects = rpcName("ProjectService", "ListProjects");

// Builds the whole usage text, since callers compare it with EXPECT_EQ: tabs, blank lines and
// group order all count, and a change to a group's description must be made here too. The home
// path is handed on to globalOptionListing, so pass the path of the TempHome the program ran
// under.
std::string globalUsage(const std::string& home) {
    return "usage: \"zarnctl [global option...] <group> [group option...] [<cmd> [cmd option...]] "
           "[<sub cmd> [sub cmd option...]]\"\n"
           "\nGet started with \"zarnctl init\" to initialise a config interactively. Use \"zarnctl "
           "config use <name>\" to switch between config contexts.\n"
           "\nbasic groups:\n"
           "  config\t\tshow and set the config context\n"
           "  search\t\tfind available compute resources\n"
           "  ssh-keys\t\tmanage ssh keys used to access VMs\n"
           "  virtual-machines\tmanage VM resources in a project\n"
           "\nother groups:\n"
           "  api-keys\t\tmanage long lived credentials that allow access to zarn\n"
           "  auth\t\t\tmanage permissions for projects, data centers and billing accounts you own\n"
           "  billing-accounts\tbilling accounts group spend and earnings for projects and data "
           "centers\n"
           "  data-centers\t\thost resources are grouped into data centers for management\n"
           "  disks\t\t\tmanage disks in a project\n"
           "  object-storage\tmanage object storage resources for the project\n"
           "  projects\t\tcompute resources are grouped into projects for management\n"
           "  networks\t\tnetwork resources for projects\n"
           "  security-groups\tsecurity group resources for networks\n"
           "\nglobal options:\n" +
           globalOptionListing(home) +
           "\nUse \"zarnctl [group [command]] -h\" for more information about a given group or "
           "command.\n";
}

// gtest builds a new fixture for each test, so queued failures and call counts never carry over.
// Both members exist before the constructor body runs, which lets it take the server's port for
// the config. At the end home is destroyed first, then server.
class ShellTest : public ::testing::Test {
protected:
    ShellTest() { home.writeConfigFor(server.port()); }

    RunResult zarnctl(std::vector<std::string> args) { return home.zarnctl(std::move(args)).run(); }

    RecordingServer server;
    TempHome home;
};

TEST_F(ShellTest, NoWordsPrintsTheGlobalUsage) {
    RunResult result = zarnctl({});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.err, globalUsage(home.path()));
    EXPECT_EQ(result.out, "");
    server.expectNoCalls();
}

// The directory is made by the first save into it, not by a run.
TEST_F(ShellTest, NoWordsMakesNoConfigurationDirectory) {
    // The fixture's home already got a config file from the constructor, so only a second,
    // untouched home can show whether a run creates the directory.
    TempHome bare;
    RunResult result = bare.zarnctl({}).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_FALSE(bare.exists(".config"));
}

TEST_F(ShellTest, HelpWordPrintsTheGlobalUsageOnStandardOutput) {
    // An unknown group word after help also gets the global usage.
    for (const auto& words : {std::vector<std::string>{"help"}, {"help", "vms"}, {"help", "nope", "list"}}) {
        RunResult result = zarnctl(words);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        // Help that was asked for goes to standard output, whereas a run without words puts the
        // same text on standard error. Both exit with 0.
        EXPECT_EQ(result.out, globalUsage(home.path()));
        EXPECT_EQ(result.err, "");
    }
    server.expectNoCalls();
}

TEST_F(ShellTest, HelpOptionPrintsTheUsageAndNothingOnStandardError) {
    for (const char* option : {"-h", "-help", "--help"}) {
        // The word after the option shows that help ends the run before the group is looked at:
        // the global usage appears, not the one for projects.
        RunResult result = zarnctl({option, "projects"});
        EXPECT_EQ(result.exitCode, 0) << option << "\n" << describe(result);
        EXPECT_EQ(result.out, globalUsage(home.path())) << option;
        EXPECT_EQ(result.err, "") << option;
    }
    server.expectNoCalls();
}

TEST_F(ShellTest, VersionWordOptionAndVariableAgree) {
    // The output of the plain word serves as the reference: its shape is checked once by the
    // pattern, and each case below must then match it exactly.
    RunResult word = zarnctl({"version"});
    EXPECT_EQ(word.exitCode, 0) << describe(word);
    // regex_match has to cover the entire output, so text after the final line break fails. The
    // pattern leaves version, commit and build time open because they differ between builds.
    EXPECT_TRUE(std::regex_match(word.out, std::regex("zarnctl version [^,]*, commit [^,]*, built at .*\n")))
        << word.out;
    EXPECT_EQ(word.err, "");

    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    // Each row asks for the version in another way: one dash, two dashes with a command after it,
    // the variable alone beside a valid command, and an explicit boolean value of 1.
    const Case cases[] = {
        {{"-version"}, {}},
        {{"--version", "projects", "list"}, {}},  // the option wins over any group word
        {{"projects", "list"}, {{"ZARNCTL_VERSION", "true"}}},
        {{"-version=1"}, {}},
    };
    for (const Case& c : cases) {
        Command command = home.zarnctl(c.args);
        // The return value of env is dropped here, so the loop relies on env changing the Command
        // in place.
        for (const auto& [name, value] : c.env) command.env(name, value);
        RunResult result = command.run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, word.out) << c.args.front();
        EXPECT_EQ(result.err, "");
    }
    server.expectNoCalls();
}

TEST_F(ShellTest, MalformedGlobalOptionPrintsMessageUsageAndParsingError) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The number in the third row has 20 digits, while the largest signed 64-bit value has 19,
    // hence "value out of range" and not "parse error". In the -config row the option is the last
    // word, so nothing is left to be its value.
    const Case cases[] = {
        {{"-nope", "projects"}, "flag provided but not defined: -nope"},
        {{"-verbose=x", "projects"}, "invalid value \"x\" for flag -verbose: parse error"},
        {{"-verbose", "99999999999999999999"},
         "invalid value \"99999999999999999999\" for flag -verbose: value out of range"},
        {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
        {{"-config"}, "flag needs an argument: -config"},
        {{"---config=x"}, "bad flag syntax: ---config=x"},
    };
    for (const Case& c : cases) {
        RunResult result = zarnctl(c.args);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        // The message shows twice around the usage. For -nope that is "flag provided but not
        // defined: -nope", the usage, then "parsing flag provided but not defined: -nope".
        EXPECT_EQ(result.err,
                  c.message + "\n" + globalUsage(home.path()) + "parsing " + c.message + "\n");
        EXPECT_EQ(result.out, "");
    }
    server.expectNoCalls();
}

TEST_F(ShellTest, MalformedEnvironmentVariableStopsBeforeAnyCommand) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string reason;
    };
    const Case cases[] = {
        {{{"ZARNCTL_VERBOSE", "loud"}},
         "error setting flag \"verbose\" from env var \"ZARNCTL_VERBOSE\": parse error"},
        {{{"ZARNCTL_VERBOSE", "99999999999999999999"}},
         "error setting flag \"verbose\" from env var \"ZARNCTL_VERBOSE\": value out of range"},
        {{{"ZARNCTL_JSON", "yes"}},
         "error setting flag \"json\" from env var \"ZARNCTL_JSON\": parse error"},
        // Options are visited in name order and the first failure ends the visit.
        {{{"ZARNCTL_JSON", "yes"}, {"ZARNCTL_VERBOSE", "loud"}},
         "error setting flag \"json\" from env var \"ZARNCTL_JSON\": parse error"},
        {{{"ZARNCTL_VERSION", "sure"}},
         "error setting flag \"version\" from env var \"ZARNCTL_VERSION\": parse error"},
    };
    for (const Case& c : cases) {
        // The command line itself is valid, so the variable is the only possible cause of the
        // failure.
        Command command = home.zarnctl({"projects", "list"});
        for (const auto& [name, value] : c.env) command.env(name, value);
        RunResult result = command.run();
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        // A bad variable gives this single line with no usage, unlike a bad option on the command
        // line.
        EXPECT_EQ(result.err, "parsing error parsing env vars: " + c.reason + "\n");
        EXPECT_EQ(result.out, "");
    }
    server.expectNoCalls();
}

TEST_F(ShellTest, CommandLineOptionWinsOverTheEnvironment) {
    // A malformed variable is never read when the option is on the command line.
    RunResult result = home.zarnctl({"-verbose=0", "version"}).env("ZARNCTL_VERBOSE", "loud").run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.err, "");

    // A command-line parse error is reported as is, without the env wrapping.
    result = home.zarnctl({"-nope"}).env("ZARNCTL_VERBOSE", "loud").run();
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_EQ(result.err, "flag provided but not defined: -nope\n" + globalUsage(home.path()) +
                              "parsing flag provided but not defined: -nope\n");
}

TEST_F(ShellTest, EnvironmentChoosesConfigContextAndVerbosity) {
    // A second server makes the choice of context visible, since each context leads to a different
    // address.
    RecordingServer other;
    // A context names a key and the key holds the address: "two" leads to "second" and so to
    // other, "one" to "first" and so to server. The current context is "one", so a run that
    // ignored ZARNCTL_CONTEXT would reach the wrong server.
    home.writeFile("elsewhere.yml",
                   "keys:\n"
                   "    - key: first-key\n"
                   "      disable-tls: true\n"
                   "      name: first\n"
                   "      remote-addr: " + server.address() + "\n"
                   "    - key: second-key\n"
                   "      disable-tls: true\n"
                   "      name: second\n"
                   "      remote-addr: " + other.address() + "\n"
                   "configVersion: v0\n"
                   "contexts:\n"
                   "    - name: one\n"
                   "      key: first\n"
                   "    - name: two\n"
                   "      key: second\n"
                   "current-context: one\n");
    // ZARNCTL_CONFIG is set before the entries of env, so a case can replace it with a value of
    // its own, as the empty one below does.
    auto run = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
        Command command = home.zarnctl(std::move(args)).env("ZARNCTL_CONFIG", home.file("elsewhere.yml"));
        for (const auto& [name, value] : env) command.env(name, value);
        return command.run();
    };

    // The connection opens at the first call: each run makes one, refused by its server.
    other.fail(kListProjects, grpc::StatusCode::INTERNAL, "down");
    RunResult viaEnv = run({"projects", "list"}, {{"ZARNCTL_CONTEXT", "two"}, {"ZARNCTL_VERBOSE", "2"}});
    EXPECT_EQ(viaEnv.exitCode, 1) << describe(viaEnv);
    EXPECT_NE(viaEnv.err.find("running zarnctl\n"), std::string::npos) << viaEnv.err;
    EXPECT_NE(viaEnv.err.find("using context two\n"), std::string::npos) << viaEnv.err;
    EXPECT_NE(viaEnv.err.find("dialing " + other.address() + "\n"), std::string::npos) << viaEnv.err;
    // At verbosity 2 the address is printed, so this guards against the credential from the same
    // config entry being printed with it.
    EXPECT_EQ(viaEnv.err.find("second-key"), std::string::npos) << "the API key never shows";

    server.fail(kListProjects, grpc::StatusCode::INTERNAL, "down");
    // The variable still says "two", so reaching server proves that the -context option takes
    // precedence.
    RunResult overridden = run({"-context", "one", "projects", "list"},
                               {{"ZARNCTL_CONTEXT", "two"}, {"ZARNCTL_VERBOSE", "2"}});
    EXPECT_NE(overridden.err.find("using context one\n"), std::string::npos) << overridden.err;
    EXPECT_NE(overridden.err.find("dialing " + server.address() + "\n"), std::string::npos)
        << overridden.err;

    // An empty ZARNCTL_CONFIG falls back to the default path, whose context is "test".
    RunResult defaultPath = run({"config", "current"}, {{"ZARNCTL_CONFIG", ""}, {"ZARNCTL_VERBOSE", "2"}});
    EXPECT_NE(defaultPath.err.find("using context test\n"), std::string::npos) << defaultPath.err;

    // One call per server: the first run reached other, the second reached server, and "config
    // current" called neither.
    EXPECT_EQ(server.callCount(), 1u);
    EXPECT_EQ(other.callCount(), 1u);
}

TEST_F(ShellTest, UnknownGroupWordPrintsUsageWithoutConnecting) {
    // Compare "help nope list" above, which prints the same usage on standard output and exits
    // with 0.
    RunResult result = zarnctl({"no-such-group", "list"});
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_EQ(result.err, globalUsage(home.path()));
    EXPECT_EQ(result.out, "");

    RunResult verbose = zarnctl({"-verbose=2", "no-such-group"});
    EXPECT_EQ(verbose.exitCode, 2) << describe(verbose);
    // The comparison is exact on purpose: had the configuration been read, verbosity 2 would also
    // have printed a "using context" line.
    EXPECT_EQ(verbose.err, "running zarnctl\n" + globalUsage(home.path()))
        << "the group word is checked before the configuration is read";
    server.expectNoCalls();
}

TEST_F(ShellTest, NegativeVerbositySilencesErrorsButNotTheParser) {
    // One refusal is queued for each of the three list runs below. The last run fails in the
    // parser and uses none.
    for (int i = 0; i < 3; ++i) {
        server.fail(kListProjects, grpc::StatusCode::PERMISSION_DENIED, "denied by the test");
    }
    RunResult shown = zarnctl({"projects", "list"});
    EXPECT_EQ(shown.exitCode, 1) << describe(shown);
    EXPECT_EQ(shown.err, "denied by the test\n");

    // Silence covers only the text; the exit code must still be 1 so that a calling script notices
    // the failure.
    RunResult silenced = zarnctl({"-verbose=-1", "projects", "list"});
    EXPECT_EQ(silenced.exitCode, 1) << describe(silenced);
    EXPECT_EQ(silenced.err, "");
    EXPECT_EQ(silenced.out, "");

    RunResult silencedByEnv = home.zarnctl({"projects", "list"}).env("ZARNCTL_VERBOSE", "-1").run();
    EXPECT_EQ(silencedByEnv.exitCode, 1) << describe(silencedByEnv);
    EXPECT_EQ(silencedByEnv.err, "");

    // The parser's own message and the usage still show; the "parsing" line is a message.
    RunResult parse = zarnctl({"-verbose=-1", "-nope"});
    EXPECT_EQ(parse.exitCode, 2) << describe(parse);
    // At the default verbosity a third part, "parsing flag provided but not defined: -nope", would
    // follow the usage.
    EXPECT_EQ(parse.err, "flag provided but not defined: -nope\n" + globalUsage(home.path()));
}

}  // namespace
}  // namespace zarn::test
