// -wait on the commands that change a machine's or a network's state, against
// the emulator with a transition delay: the progress lines, the time limit,
// an interrupt, and the option listings that show the two options.
#include <gtest/gtest.h>

#include <csignal>

#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

// Drives the command-line program as a separate process against a live emulator and compares its
// output and exit status with exact text. Each test builds its own Waiting with a delay chosen for
// what it proves: one second to see a passing state and then the settled one, zero to skip it,
// twenty or sixty seconds so that a limit or a signal must end the wait first. Progress and errors
// are expected on stderr and the finished resource on stdout, so the two are compared apart. The
// emulator has to be up and the project made before a machine or network can be created.
const std::vector<std::string> kCreateVm = {"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24"};

// Copies the shared words, appends the extra options and puts -id last, so kCreateVm stays
// unchanged for the next call.
std::vector<std::string> createVm(const std::string& id, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = kCreateVm;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-id", id});
    return args;
}

// A home whose context points at an emulator whose machines and networks stay
// in each passing state for the given delay, with the project "shop" made.
class Waiting {
public:
    // Returns early when the emulator did not start, leaving created false. Tests therefore assert
    // started() first, which prints the reason, and created second. The config must be written
    // before run(), since the project is made through the same home.
    explicit Waiting(const std::string& delay) : emulator({"--transition-delay", delay}) {
        if (!emulator.started()) return;
        TestContext context = emulator.context();
        context.project = "shop";
        context.dataCenter = "us-east-1";
        context.billingAccount = "ba-demo";
        home.writeConfig(context);
        created = run({"projects", "create", "shop"}).exitCode == 0;
    }

    RunResult run(const std::vector<std::string>& args) const { return home.zarnctl(args).run(); }

    Emulator emulator;
    TempHome home;
    bool created = false;
};

TEST(Wait, MachineThroughCreateStopStartAndResetWithOneLinePerState) {
    Waiting w("1s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    ASSERT_TRUE(w.created);

    // Without -wait the next command meets the passing state.
    RunResult plain = w.run(createVm("quick"));
    ASSERT_EQ(plain.exitCode, 0) << describe(plain);
    EXPECT_EQ(plain.err, "virtual machine created\n");
    // Depends on this command reaching the emulator within the one-second delay; with no delay the
    // machine would already be running and the stop would not be refused.
    RunResult early = w.run({"vm", "stop", "quick"});
    EXPECT_EQ(early.exitCode, 1) << describe(early);
    EXPECT_EQ(early.err, "vm quick is creating\n");

    // A second machine, because "quick" may still be in its passing state here.
    RunResult created = w.run(createVm("web", {"-wait"}));
    ASSERT_EQ(created.exitCode, 0) << describe(created);
    // Once settled, the machine as get prints it, with no second call needed.
    EXPECT_EQ(created.out, w.run({"vm", "get", "web"}).out);
    EXPECT_NE(created.out.find("activeState: running\n"), std::string::npos) << created.out;
    EXPECT_EQ(created.err, "virtual machine created\nvm web is creating\nvm web is running\n");

    // The order matters, as each step starts from the state the one before left: running, stopped,
    // running, then running again after the reset. A start placed first would meet a running
    // machine.
    const struct {
        const char* command;
        const char* lines;
    } steps[] = {
        {"stop", "vm web is stopping\nvm web is stopped\n"},
        {"start", "vm web is starting\nvm web is running\n"},
        {"reset", "vm web is rebooting\nvm web is running\n"},
    };
    for (const auto& step : steps) {
        // Options after the machine's ID, the global one too.
        RunResult result = w.run({"vm", step.command, "web", "-wait", "-json"});
        EXPECT_EQ(result.exitCode, 0) << step.command << "\n" << describe(result);
        EXPECT_EQ(result.err, step.lines) << step.command;
        // The stdout of the waiting command must equal a later get, which holds only if it printed
        // the machine as it was after settling, not as it was when the command was accepted.
        EXPECT_EQ(result.out, w.run({"-json", "vm", "get", "web"}).out) << step.command;
    }

    RunResult state = w.run({"-json", "vm", "get", "web"});
    EXPECT_NE(state.out.find("\"activeState\":\"running\""), std::string::npos) << state.out;
}

TEST(Wait, NetworkCreatedAndWaitedForUntilRunning) {
    Waiting w("1s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    ASSERT_TRUE(w.created);
    RunResult result = w.run({"networks", "create", "-wait", "-prefix", "10.30.0.0/24", "backend"});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, w.run({"networks", "get", "backend"}).out);
    EXPECT_NE(result.out.find("activeState: running\n"), std::string::npos) << result.out;
    // Unlike a machine, a network has no "created" line before its progress lines.
    EXPECT_EQ(result.err, "network backend is creating\nnetwork backend is running\n");
}

TEST(Wait, SettledStateAtOnceGivesOneLine) {
    // With no delay the first state seen is already the awaited one, so the "is creating" line
    // must be absent.
    Waiting w("0s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    ASSERT_TRUE(w.created);
    RunResult result = w.run(createVm("fast", {"-wait"}));
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.err, "virtual machine created\nvm fast is running\n");
}

TEST(Wait, TimeLimitEndsTheWaitWithStatusOne) {
    Waiting w("20s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    ASSERT_TRUE(w.created);
    // The limit of 1.5 seconds runs out long before the 20-second delay, so the machine is still
    // creating when the wait ends. The create itself went through, hence "virtual machine created"
    // on stderr with nothing on stdout.
    RunResult result = w.run(createVm("slow", {"-wait", "-timeout", "1500ms"}));
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "virtual machine created\nvm slow is creating\ntimed out waiting for vm slow to be running\n");

    RunResult network = w.run({"networks", "create", "-wait", "-timeout", "1s", "-prefix", "10.40.0.0/24", "n1"});
    EXPECT_EQ(network.exitCode, 1) << describe(network);
    EXPECT_EQ(network.out, "");
    EXPECT_EQ(network.err, "network n1 is creating\ntimed out waiting for network n1 to be running\n");
}

TEST(Wait, AnInterruptEndsTheWaitAtOnce) {
    Waiting w("60s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    ASSERT_TRUE(w.created);
    auto process = w.home.zarnctl(createVm("held", {"-wait"})).start();
    // The signal may go out only once the progress line shows that the wait has begun; sent
    // earlier, it could end the program before the expected lines are printed.
    ASSERT_TRUE(waitUntil([&] { return process->errSoFar().find("vm held is creating\n") != std::string::npos; }))
        << process->errSoFar();
    const auto sent = std::chrono::steady_clock::now();
    process->signal(SIGINT);
    RunResult result = process->wait();
    // Five seconds leaves room for a slow host yet is far below the 60-second delay, so a program
    // that ignored the signal and waited for the machine to settle would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(result.exitCode, 130) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "virtual machine created\nvm held is creating\ncontext canceled\n");
}

TEST(Wait, BadTimeoutsAreRefusedBeforeAnyCall) {
    Waiting w("0s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    ASSERT_TRUE(w.created);
    RunResult malformed = w.run(createVm("x", {"-wait", "-timeout", "soon"}));
    EXPECT_EQ(malformed.exitCode, 2) << describe(malformed);
    // rfind with position 0 can match only at the very start, so this is a prefix test and
    // whatever follows the first line is left open.
    EXPECT_EQ(malformed.err.rfind("invalid value \"soon\" for flag -timeout: parse error\n", 0), 0u) << malformed.err;

    // "0s" is a well-formed duration, so it passes the parser and is refused by a later check,
    // with status 1 in place of the usage status 2.
    RunResult zero = w.run(createVm("x", {"-wait", "-timeout", "0s"}));
    EXPECT_EQ(zero.exitCode, 1) << describe(zero);
    EXPECT_EQ(zero.err, "timeout must be more than zero: 0s\n");
    RunResult none = w.run({"-json", "vm", "list"});
    EXPECT_EQ(none.exitCode, 0) << describe(none);
    // Both refused commands used the ID x, so one listing covers them. The quotes in the search
    // keep an x inside another word from matching.
    EXPECT_EQ(none.out.find("\"x\""), std::string::npos) << none.out;
}

TEST(Wait, OnlyTheWaitingCommandsListTheOptions) {
    Waiting w("0s");
    ASSERT_TRUE(w.emulator.started()) << w.emulator.describeStart();
    const TempHome& home = w.home;
    const struct {
        std::vector<std::string> words;
        bool waits;
    } cases[] = {
        {{"vm", "create", "-h"}, true},  {{"vm", "start", "-h"}, true},    {{"vm", "stop", "-h"}, true},
        {{"vm", "reset", "-h"}, true},   {{"networks", "create", "-h"}, true}, {{"vm", "get", "-h"}, false},
        {{"vm", "delete", "-h"}, false}, {{"networks", "start", "-h"}, false}, {{"disks", "create-storage", "-h"}, false},
    };
    for (const auto& c : cases) {
        RunResult result = home.zarnctl(c.words).run();
        std::string text = result.out + result.err;
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        // Comparing the search result with c.waits checks both directions: the option must be
        // listed where waits is true and missing where it is false. The leading spaces and the
        // newline tie the match to an option's own line.
        EXPECT_EQ(text.find("  -wait\n") != std::string::npos, c.waits) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(text.find("  -timeout duration\n") != std::string::npos, c.waits) << c.words[0] << " " << c.words[1];
        if (c.waits) {
            EXPECT_NE(text.find("  -timeout duration\n    \thow long -wait waits (default 5m0s)\n"), std::string::npos)
                << text;
            // Stops after "until the " because the rest of the sentence may differ between
            // commands.
            EXPECT_NE(text.find("  -wait\n    \twait until the "), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace zarn::test
