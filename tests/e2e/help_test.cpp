// Help the user asked for, end to end: `help GROUP [COMMAND]` prints the same
// usage text as the help option, on standard output, without reading the
// configuration; a mistyped group or command word gets a suggestion line.
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

class HelpTest : public ::testing::Test {
protected:
    HelpTest() {
        // No ids in the context: the help option then lists the same defaults
        // as help, which reads no configuration at all.
        TestContext context = caseContext();
        context.project.clear();
        context.dataCenter.clear();
        context.billingAccount.clear();
        context.remoteAddr = server.address();
        home.writeConfig(context);
        broken.writeFile(".config/zarn/zarn.yml", "contexts: [ {name: \"half\n");
    }

    RunResult run(std::vector<std::string> args) { return home.zarnctl(std::move(args)).run(); }

    RecordingServer server;
    TempHome home;
    TempHome broken;  // a configuration file that cannot be read
};

TEST_F(HelpTest, HelpWordPrintsWhatTheHelpOptionPrints) {
    struct Case {
        std::vector<std::string> help;    // run with an unreadable configuration
        std::vector<std::string> option;  // the same usage asked with the help option
    };
    const Case cases[] = {
        {{"help", "vm"}, {"vm", "-h"}},
        {{"help", "virtual-machines", "create"}, {"vm", "create", "--help"}},
        {{"help", "disks", "get"}, {"disks", "get", "-h"}},
        {{"help", "dc"}, {"data-centers", "-h"}},
        {{"help", "data-centers", "create"}, {"dc", "create", "-help"}},
        {{"help", "auth", "add"}, {"auth", "add", "-h"}},
        {{"help", "auth"}, {"auth", "-h"}},
        {{"help", "ssh", "init"}, {"ssh-keys", "init", "-h"}},
        {{"help", "search"}, {"search", "-h"}},
        {{"help", "search", "images"}, {"search", "-h"}},
        {{"help", "cfg", "use"}, {"config", "-h"}},
        {{"help", "projects", "create", "more"}, {"projects", "create", "-h"}},
        // An unknown command word: the group's usage.
        {{"help", "vm", "lst"}, {"vm", "-h"}},
        {{"help", "init"}, {"init", "-h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.help));
        RunResult wanted = run(c.option);
        ASSERT_EQ(wanted.exitCode, 0) << describe(wanted);
        EXPECT_EQ(wanted.err, "");
        EXPECT_NE(wanted.out, "");

        RunResult help = broken.zarnctl(c.help).run();
        EXPECT_EQ(help.exitCode, 0) << describe(help);
        EXPECT_EQ(help.err, "");
        // The configuration option's default names the home, which differs between the two.
        std::string out = help.out;
        replaceAll(out, broken.path(), home.path());
        EXPECT_EQ(out, wanted.out);
    }
    server.expectNoCalls();
}

TEST_F(HelpTest, UsageAfterAUsageErrorStaysOnStandardError) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"vm", "-nope"}, {"vm", "create", "-nope"}, {"search", "-vcpus", "x"}, {"-nope"}, {"init", "-nope"}}) {
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.out, "") << ::testing::PrintToString(args);
        EXPECT_NE(result.err.find("global options:"), std::string::npos) << result.err;
    }
    server.expectNoCalls();
}

TEST_F(HelpTest, AMistypedWordGetsASuggestionBeforeTheUsage) {
    const std::string globalUsage = run({"help"}).out;
    const std::string vmUsage = run({"vm", "-h"}).out;
    const std::string searchUsage = run({"search", "-h"}).out;
    const std::string configUsage = run({"config", "-h"}).out;
    ASSERT_NE(globalUsage, "");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"vms", "list"}, "unknown group \"vms\"; did you mean \"vm\"?\n" + globalUsage},
        {{"virtual-machine"}, "unknown group \"virtual-machine\"; did you mean \"virtual-machines\"?\n" + globalUsage},
        {{"projcts"}, "unknown group \"projcts\"; did you mean \"projects\"?\n" + globalUsage},
        {{"secur"}, "unknown group \"secur\"; did you mean \"security-groups\"?\n" + globalUsage},
        {{"xyzzy"}, globalUsage},
        {{"vm", "lst"}, "command not found: lst\nunknown command \"lst\"; did you mean \"list\"?\n" + vmUsage},
        {{"vm", "stat"}, "command not found: stat\nunknown command \"stat\"; did you mean \"start\"?\n" + vmUsage},
        {{"vm", "frobnicate"}, "command not found: frobnicate\n" + vmUsage},
        {{"search", "image"}, "unknown command \"image\"; did you mean \"images\"?\n" + searchUsage},
        {{"config", "shwo"}, "command not found: shwo\nunknown command \"shwo\"; did you mean \"show\"?\n" + configUsage},
        // Only words of the level typed: no command for a group word, no group for a command word.
        {{"lsit"}, globalUsage},
        {{"vm", "project"}, "command not found: project\n" + vmUsage},
        {{"config", "lst"}, "command not found: lst\nunknown command \"lst\"; did you mean \"list\"?\n" + configUsage},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
    }
    server.expectNoCalls();
}

}  // namespace
}  // namespace zarn::test
