// Completion as a shell runs it: the script of `zarnctl completion SHELL`
// loaded into real bash (and zsh and fish where installed), its function
// called with the words typed so far, against the emulator for live IDs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

std::string programDir() { return std::filesystem::path(ZARNCTL_BIN).parent_path().string(); }

std::vector<std::string> lines(const std::string& text) {
    // getline drops the newline and adds no empty entry for the last one: "a\nb\n" gives a and b,
    // and empty text gives an empty vector.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

using Words = std::vector<std::string>;

// The script loaded into a shell; the words after "zarnctl" as typed, the last
// one being the word under the cursor (empty after a space).
class Shells {
public:
    explicit Shells(const TempHome& home) : home_(home) {}

    Command shell(const std::string& program, std::vector<std::string> args) const {
        // A full path is run as it stands; a bare name such as "bash" is looked up first.
        Command command(program.starts_with("/") ? program : located(program), std::move(args));
        // The directory of the built binary comes first, so that the plain zarnctl inside the
        // completion scripts is the one under test, even where another is installed in /usr/bin.
        command.home(home_.path()).env("PATH", programDir() + ":/usr/bin:/bin");
        for (const auto& [name, value] : env_) command.env(name, value);
        return command;
    }

    // COMPREPLY of _zarnctl in bash, after `complete -p` showed it registered.
    RunResult bash(const Words& typed) const {
        // The last fixed argument becomes $0, so the typed words start at $1. For {"vm", "st"}
        // COMP_WORDS is (zarnctl vm st) and COMP_CWORD is 2, the index of "st". Status 3 or 4
        // points at loading or registering the script rather than at the candidates. The count is
        // tested before printf, which would print a blank line for an empty array.
        Words args = {"--norc", "--noprofile", "-c",
                      "source <(zarnctl completion bash) || exit 3\n"
                      "complete -p zarnctl >/dev/null || exit 4\n"
                      "COMP_WORDS=(zarnctl \"$@\"); COMP_CWORD=$#\n"
                      "_zarnctl\n"
                      "(( ${#COMPREPLY[@]} == 0 )) || printf '%s\\n' \"${COMPREPLY[@]}\"",
                      "bash"};
        args.insert(args.end(), typed.begin(), typed.end());
        return shell("bash", args).run();
    }

    // _zarnctl in zsh with compadd and compdef standing in for the completion system.
    RunResult zsh(const Words& typed) const {
        Words args = {"-f", "-c",
                      "compdef() { :; }\n"
                      "compadd() { while [[ $1 == -* && $1 != -- ]]; do shift; done; shift; print -rl -- \"$@\"; }\n"
                      "source <(zarnctl completion zsh) || exit 3\n"
                      "words=(zarnctl \"$@\"); CURRENT=${#words}\n"
                      "_zarnctl",
                      "zsh"};
        args.insert(args.end(), typed.begin(), typed.end());
        return shell("zsh", args).run();
    }

    // fish's own completion of the command line.
    RunResult fish(const std::string& line) const {
        // The line is placed between single quotes in the fish script, so it must not contain one.
        // A trailing space matters: "zarnctl networks delete " asks for the word after delete, not
        // for words that begin with it.
        return shell("fish", {"--no-config", "-c",
                              "zarnctl completion fish | source; or exit 3\ncomplete -C'" + line + "'"})
            .run();
    }

    // Takes effect for shells started after the call; a second value for the same name replaces
    // the first.
    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }

private:
    // Held by reference, so the TempHome has to outlive this object.
    const TempHome& home_;
    std::map<std::string, std::string> env_;
};

// Order and repeats are lost here, so the tests that use it check which candidates are offered and
// not how they are sorted.
std::set<std::string> asSet(const std::string& out) {
    auto all = lines(out);
    return {all.begin(), all.end()};
}

// The emulator with a project, two machines, a network, a security group, a
// disk and an SSH key, and a home whose context points at it.
class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on against an
        // emulator that is not there.
        ASSERT_TRUE(emulator.started()) << emulator.describeStart();
        TestContext context = emulator.context();
        context.project = "shop";
        context.dataCenter = "us-east-1";
        context.billingAccount = "ba-demo";
        // Written before the first ok() call, because each of those commands finds the emulator
        // through this file.
        home.writeConfig(context);
        // The project comes first: the commands after it name none and take "shop" from the
        // context.
        ok({"projects", "create", "shop"});
        // The IDs are fixed so that the expected sets can name them. The same sets also name the
        // boot disks web-1-boot and web-2-boot, which no command here creates separately.
        for (const char* id : {"web-1", "web-2"})
            ok({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id", id});
        ok({"networks", "create", "-prefix", "10.50.0.0/24", "backend"});
        ok({"security-groups", "create", "fw"});
        ok({"disks", "create-storage", "-size-gib", "10", "data-1"});
        // Writes the pair key and key.pub into the home; the public half is what gets registered
        // next.
        ASSERT_EQ(Command(located("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "t", "-f", home.file("key")})
                      .run()
                      .exitCode,
                  0);
        std::string key = ok({"-json", "ssh-keys", "add", "-file", home.file("key.pub")});
        auto at = key.find("\"id\":\"");
        ASSERT_NE(at, std::string::npos) << key;
        // The key's ID is not chosen by the test, so it is cut out of the answer. The pattern is 6
        // characters long: in {"id":"k-1"} it is found at 1, the value starts at 7, the closing
        // quote is at 10, and 10 - 1 - 6 gives the length 3.
        sshKeyId = key.substr(at + 6, key.find('"', at + 6) - at - 6);
    }

    std::string ok(const Words& args) {
        RunResult result = home.zarnctl(args).run();
        // A gtest ASSERT cannot be used in a function that returns a value, so a failed command is
        // reported and the set-up goes on.
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        return result.out;
    }

    Emulator emulator;
    TempHome home;
    // Declared after home, which it refers to: members are initialised in the order of their
    // declaration.
    Shells shells{home};
    std::string sshKeyId;
};

TEST_F(Completion, BashOffersWordsOptionsAndLiveIds) {
    // Each row is compared as an exact set, so an extra candidate fails just like a missing one.
    // The typed words are completed and never run, "delete" included, so the rows share one set of
    // resources and do not depend on their order.
    const struct {
        Words typed;
        std::set<std::string> expected;
    } cases[] = {
        {{"vi"}, {"virtual-machines"}},
        {{"ss"}, {"ssh", "ssh-keys"}},
        {{"co"}, {"completion", "config"}},
        {{"-c"}, {"-columns", "-config", "-context"}},
        {{"-o", ""}, {"yaml", "json", "table"}},
        {{"-output", "t"}, {"table"}},
        {{"-columns", "id,billingAccountI"}, {"id,billingAccountId"}},
        {{"vm", "delete", "-d"}, {"-dry-run"}},
        {{"vm", "st"}, {"start", "stop"}},
        {{"networks", "cr"}, {"create"}},
        {{"vm", "create", "-ma"}, {"-machine-type"}},
        {{"vm", "create", "-w"}, {"-wait"}},
        {{"vm", "get", "-"}, {"-project"}},
        {{"search", "-g"}, {"-gpus"}},
        {{"vm", "get", ""}, {"web-1", "web-2"}},
        {{"vm", "stop", "-wait", "web-"}, {"web-1", "web-2"}},
        {{"vm", "get", "-project", "shop", "web-2"}, {"web-2"}},
        {{"vm", "create", "-network", ""}, {"backend"}},
        {{"vm", "create", "-security-group", ""}, {"fw"}},
        {{"networks", "delete", ""}, {"backend"}},
        {{"security-groups", "delete", ""}, {"fw"}},
        {{"disks", "get", ""}, {"data-1", "web-1-boot", "web-2-boot"}},
        {{"vm", "list", "-project", ""}, {"shop"}},
        {{"projects", "delete", ""}, {"shop"}},
        {{"config", "use", ""}, {"emulator"}},
        {{"-context", ""}, {"emulator"}},
        {{"config", "delete", ""}, {"emulator"}},
        {{"config", "set", ""}, {"billing-account", "data-center", "project", "region"}},
        {{"config", "set", "region", ""}, {}},
        {{"config", "l"}, {"list"}},
        {{"init", "-w"}, {"-with-token"}},
        {{"init", "-project", ""}, {"shop"}},
        // Options after the positional words, global ones among them.
        {{"vm", "get", "web-1", "-context", ""}, {"emulator"}},
        {{"vm", "list", "-json", "-project", ""}, {"shop"}},
        {{"vm", "-json", "st"}, {"start", "stop"}},
        {{"vm", "stop", "web-1", "-w"}, {"-wait"}},
        {{"search", "images", "-region", ""}, {}},
        {{"vm", "get", "web-1", ""}, {}},          // a command reads one ID
        {{"networks", "create", ""}, {}},         // a new name: nothing to offer
        {{"vms", ""}, {}},                        // an unknown group
        {{"vm", "get", "-project", "nowhere", ""}, {}},
    };
    for (const auto& c : cases) {
        RunResult result = shells.bash(c.typed);
        std::string shown;
        // The brackets make an empty last word visible in a failure: {"vm", "get", ""} is shown as
        // [vm][get][].
        for (const auto& word : c.typed) shown += "[" + word + "]";
        EXPECT_EQ(result.exitCode, 0) << shown << "\n" << describe(result);
        EXPECT_EQ(asSet(result.out), c.expected) << shown << "\n" << describe(result);
        EXPECT_EQ(result.err, "") << shown;
    }

    // A key from the environment serves without a configuration file.
    TempHome bare;
    // No config is ever written into this home, so the key, the address and the TLS setting have
    // to come from the three variables.
    Shells fromEnvironment(bare);
    fromEnvironment.setEnv("ZARNCTL_API_KEY", emulator.apiKey());
    fromEnvironment.setEnv("ZARNCTL_REMOTE_ADDR", emulator.address());
    fromEnvironment.setEnv("ZARNCTL_DISABLE_TLS", "true");
    RunResult projects = fromEnvironment.bash({"projects", "delete", ""});
    EXPECT_EQ(asSet(projects.out), std::set<std::string>{"shop"}) << describe(projects);

    RunResult keys = shells.bash({"ssh-keys", "delete", ""});
    EXPECT_EQ(asSet(keys.out), std::set<std::string>{sshKeyId}) << describe(keys);
    RunResult groups = shells.bash({""});
    auto offered = asSet(groups.out);
    // Looked up word by word, unlike the exact sets above, so a group that is not in this list
    // does not fail the test.
    for (const char* word : {"vm", "virtual-machines", "networks", "security-groups", "ssh-keys", "projects",
                             "disks", "config", "cfg", "init", "version", "completion", "dc", "data-centers"})
        EXPECT_TRUE(offered.count(word)) << word << "\n" << groups.out;
}

TEST_F(Completion, ZshAndFishOfferTheSameCandidates) {
    // Both shells are needed: with just one of them installed the whole test is skipped.
    if (!installed("zsh") || !installed("fish")) GTEST_SKIP() << "zsh or fish is not installed";
    RunResult zshWords = shells.zsh({"vm", "st"});
    EXPECT_EQ(asSet(zshWords.out), (std::set<std::string>{"start", "stop"})) << describe(zshWords);
    RunResult zshIds = shells.zsh({"vm", "delete", ""});
    EXPECT_EQ(asSet(zshIds.out), (std::set<std::string>{"web-1", "web-2"})) << describe(zshIds);

    RunResult fishWords = shells.fish("zarnctl vm st");
    // fish prints a description after a tab when a candidate has one. Whole lines are compared, so
    // a candidate with a description would not match.
    EXPECT_EQ(asSet(fishWords.out), (std::set<std::string>{"start", "stop"})) << describe(fishWords);
    RunResult fishIds = shells.fish("zarnctl networks delete ");
    EXPECT_EQ(asSet(fishIds.out), std::set<std::string>{"backend"}) << describe(fishIds);
    RunResult fishOptions = shells.fish("zarnctl vm create -netw");
    EXPECT_EQ(asSet(fishOptions.out), (std::set<std::string>{"-network", "-network-public-ip"}))
        << describe(fishOptions);
}

// The service down, a configuration that cannot be read, a service that never
// answers: no candidates, nothing on standard error, and the shell goes on.
TEST(CompletionFailures, NothingOfferedAndNothingPrinted) {
    TempHome home;
    Shells shells(home);

    // Nothing listens on the port any more.
    int port = 0;
    {
        // A real emulator is started just to get a usable context. The config written from it
        // keeps the address after stop(), so the next completion meets a refused connection.
        Emulator gone;
        ASSERT_TRUE(gone.started()) << gone.describeStart();
        TestContext context = gone.context();
        context.project = "shop";
        home.writeConfig(context);
        gone.stop();
    }
    RunResult refused = shells.bash({"vm", "get", ""});
    EXPECT_EQ(refused.exitCode, 0) << describe(refused);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "");

    // A listener that accepts and never answers: the budget ends the wait.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port is left at zero, which lets the system pick a free one; getsockname reads the
    // choice back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No accept is needed: the system completes connections from the backlog by itself, so the
    // client gets connected and then waits for an answer that does not come.
    ASSERT_EQ(::listen(listener, 8), 0);
    // Passed in as the size of the buffer and overwritten by getsockname with the size of the
    // address.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    TestContext silent;
    silent.remoteAddr = "127.0.0.1:" + std::to_string(port);
    silent.project = "shop";
    home.writeConfig(silent);
    // zarnctl is run directly, so the status and the time are its own and not those of bash. The
    // listener is closed only after the run, since closing it earlier would turn this into the
    // refused case above.
    RunResult hung = shells.shell(ZARNCTL_BIN, {"__complete", "vm", "get", ""}).timeout(10s).run();
    ::close(listener);
    // The 10 seconds are merely the outer limit. Not reaching them shows that the program gave up
    // waiting by itself.
    EXPECT_FALSE(hung.timedOut);
    EXPECT_EQ(hung.exitCode, 0) << describe(hung);
    EXPECT_EQ(hung.out, "");
    EXPECT_EQ(hung.err, "");

    // A configuration file that is not YAML: words still come, IDs do not.
    home.writeFile(".config/zarn/zarn.yml", "{{{ not: [yaml", 0600);
    RunResult broken = shells.bash({"vm", "g"});
    // Command words need nothing from the configuration, so they survive a broken one; the exact
    // text also shows that "get" is the single match for "g".
    EXPECT_EQ(broken.out, "get\n") << describe(broken);
    EXPECT_EQ(broken.err, "");
    RunResult noIds = shells.shell(ZARNCTL_BIN, {"__complete", "vm", "get", ""}).run();
    EXPECT_EQ(noIds.exitCode, 0);
    // Joined so that one comparison shows both streams to be empty.
    EXPECT_EQ(noIds.out + noIds.err, "");

    // A malformed variable of the environment does not reach the terminal.
    shells.setEnv("ZARNCTL_JSON", "maybe");
    RunResult badEnv = shells.shell(ZARNCTL_BIN, {"__complete", "ne"}).run();
    EXPECT_EQ(badEnv.exitCode, 0);
    EXPECT_EQ(badEnv.err, "");
}

TEST(CompletionScripts, PrintedForEachShellAndRefusedForOthers) {
    TempHome home;
    for (const char* shell : {"bash", "zsh", "fish"}) {
        RunResult result = home.zarnctl({"completion", shell}).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        // The script has to call back into the program through __complete, which is where the
        // candidates come from.
        EXPECT_NE(result.out.find("__complete"), std::string::npos) << shell;
        EXPECT_EQ(result.err, "");
        // The home is new and has no config written into it, so a file found here would have been
        // created by printing the script.
        EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
    }
    // Checked by the shells themselves where they are installed.
    const struct {
        const char* shell;
        // The options that make the shell parse a script without executing it.
        Words check;
    } syntax[] = {{"bash", {"-n"}}, {"zsh", {"-n"}}, {"fish", {"--no-execute"}}};
    for (const auto& s : syntax) {
        if (!installed(s.shell)) continue;
        std::string path = home.file(std::string("script.") + s.shell);
        home.writeFile(std::string("script.") + s.shell, home.zarnctl({"completion", s.shell}).run().out);
        // A copy, because the table is const; the path goes last, as in "bash -n PATH".
        Words args = s.check;
        args.push_back(path);
        RunResult checked = Command(located(s.shell), args).run();
        EXPECT_EQ(checked.exitCode, 0) << s.shell << "\n" << describe(checked);
        EXPECT_EQ(checked.err, "") << s.shell;
    }

    RunResult unknown = home.zarnctl({"completion", "tcsh"}).run();
    EXPECT_EQ(unknown.exitCode, 2) << describe(unknown);
    // Only the beginning is fixed, so more text may follow the first line. The check for an extra
    // argument below compares the whole stream instead.
    EXPECT_EQ(unknown.err.rfind("unknown shell \"tcsh\": must be bash, zsh or fish\n", 0), 0u) << unknown.err;
    EXPECT_EQ(unknown.out, "");
    RunResult missing = home.zarnctl({"completion"}).run();
    EXPECT_EQ(missing.exitCode, 2) << describe(missing);
    RunResult extra = home.zarnctl({"completion", "bash", "now"}).run();
    EXPECT_EQ(extra.exitCode, 2) << describe(extra);
    EXPECT_EQ(extra.err, "unexpected argument \"now\"\n");
    RunResult help = home.zarnctl({"completion", "-h"}).run();
    // Help that was asked for ends with status 0 and goes to standard output, unlike the usage
    // errors above with status 2.
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("zarnctl completion bash|zsh|fish"), std::string::npos);

    // Not among the groups of the global usage.
    RunResult usage = home.zarnctl({}).run();
    EXPECT_EQ(usage.err.find("completion"), std::string::npos);
}

}  // namespace
}  // namespace zarn::test

namespace zarn::test {
namespace {

// The option names a command's own usage lists (its "command options:" part).
std::set<std::string> listedOptions(const std::string& usage) {
    std::set<std::string> names;
    auto at = usage.find("command options:\n");
    // A usage without this section gives an empty set, the same as a section without options.
    if (at == std::string::npos) return names;
    // 17 is the length of "command options:\n", so reading starts at the first option. The section
    // ends at the first blank line, which keeps options listed after it out of the set.
    std::istringstream in(usage.substr(at + 17));
    for (std::string line; std::getline(in, line) && !line.empty();) {
        // Option lines have two spaces and a dash; description lines are indented further and are
        // passed over.
        if (line.rfind("  -", 0) != 0) continue;
        // Cuts the name out, dash included: in "  -id string" the blank after it is at 5, and 5 -
        // 2 gives the 3 characters of "-id". For an option without a value nothing is found, and
        // npos - 2 is still large enough to take the rest of the line.
        names.insert(line.substr(2, line.find_first_of(" \t", 2) - 2));
    }
    return names;
}

// What completion offers comes from the same commands the program runs: every
// command it offers exists, and offers exactly the options its usage lists.
TEST(CompletionIndex, OffersTheCommandsAndOptionsTheProgramHas) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TempHome home;
    home.writeConfig(emulator.context());
    // Asks the program directly, without a shell. The words are taken by value because __complete
    // is inserted in front of them.
    auto offered = [&](std::vector<std::string> typed) {
        typed.insert(typed.begin(), "__complete");
        return lines(home.zarnctl(typed).run().out);
    };
    int commands = 0, compared = 0;
    for (const auto& group : offered({""})) {
        // These words have no commands of a group under them: completion, for one, is followed by
        // the name of a shell.
        if (group == "help" || group == "init" || group == "version" || group == "completion") continue;
        for (const auto& command : offered({group, ""})) {
            // Other names of a group count as well: vm and virtual-machines are both offered, so
            // their commands are visited under each.
            ++commands;
            RunResult usage = home.zarnctl({group, command, "-h"}).run();
            // Joined because the usage may arrive on either stream.
            const std::string text = usage.out + usage.err;
            EXPECT_EQ(text.find("command not found"), std::string::npos) << group << " " << command;
            // Only a usage in command form lists the command's options.
            if (text.find("command options:\n") == std::string::npos) continue;
            EXPECT_EQ(usage.exitCode, 0) << group << " " << command << "\n" << describe(usage);
            std::set<std::string> fromCompletion;
            // A lone dash as the word under the cursor asks for the options that can stand there.
            for (const auto& option : offered({group, command, "-"})) fromCompletion.insert(option);
            EXPECT_EQ(fromCompletion, listedOptions(text)) << group << " " << command;
            ++compared;
        }
    }
    // Without these lower bounds the test would pass when completion offers nothing, since the
    // loops would then compare nothing.
    EXPECT_GT(commands, 60);
    EXPECT_GT(compared, 30);
}

}  // namespace
}  // namespace zarn::test
