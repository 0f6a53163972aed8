// Completion as a shell runs it: the script of `zarnctl completion SHELL`
// loaded into real bash, zsh and fish (bash's completion function called with
// the words typed so far, an interactive zsh with its completion system on a
// pseudo-terminal, fish's own `complete -C`), against the emulator for live
// values.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;

// Put first on the PATH of the shells, so that the plain word zarnctl in a completion script finds
// the binary under test.
std::string programDir() { return std::filesystem::path(ZARNCTL_BIN).parent_path().string(); }

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none.
// Blank lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The words of `__complete`'s lines, without the help after a tab.
std::vector<std::string> wordsOf(const std::string& text) {
    auto out = lines(text);
    // "start\tstart a virtual machine by ID" becomes "start"; without a tab, find returns npos and
    // the whole line stays.
    for (auto& line : out) line = line.substr(0, line.find('\t'));
    return out;
}

using Words = std::vector<std::string>;

// The script loaded into a shell; the words after "zarnctl" as typed, the last
// one being the word under the cursor (empty after a space).
class Shells {
public:
    // Only a reference is kept, so the home must outlive this object.
    explicit Shells(const TempHome& home) : home_(home) {}

    Command shell(const std::string& program, std::vector<std::string> args) const {
        // An absolute path such as a full path to the binary is used as it is; a bare name is
        // looked up with located().
        Command command(program.starts_with("/") ? program : located(program), std::move(args));
        command.home(home_.path()).env("PATH", programDir() + ":/usr/bin:/bin");
        for (const auto& [name, value] : env_) command.env(name, value);
        return command;
    }

    // COMPREPLY of _zarnctl in bash, after `complete -p` showed it registered.
    RunResult bash(const Words& typed) const {
        // Status 3 means the script did not load, 4 that it registered nothing for zarnctl. The
        // last "bash" becomes $0, so the typed words start at $1: for vm, get and an empty word,
        // COMP_WORDS is (zarnctl vm get "") and COMP_CWORD is 3, the index of the empty word. The
        // count check matters because printf would print a blank line for an empty COMPREPLY.
        Words args = {"--norc", "--noprofile", "-c",
                      "cd \"$HOME\" && source <(zarnctl completion bash) || exit 3\n"
                      "complete -p zarnctl >/dev/null || exit 4\n"
                      "COMP_WORDS=(zarnctl \"$@\"); COMP_CWORD=$#\n"
                      "_zarnctl\n"
                      "(( ${#COMPREPLY[@]} == 0 )) || printf '%s\\n' \"${COMPREPLY[@]}\"",
                      "bash"};
        args.insert(args.end(), typed.begin(), typed.end());
        return shell("bash", args).run();
    }

    // fish's own completion of the command line.
    RunResult fish(const std::string& line) const {
        // The line is placed between single quotes, so it must not contain one itself. A space at
        // its end matters: it makes fish complete a new, empty word.
        return shell("fish", {"--no-config", "-c",
                              "cd $HOME; zarnctl completion fish | source; or exit 3\ncomplete -C'" + line + "'"})
            .run();
    }

    // Applies to the shells and programs started afterwards through this object.
    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }

private:
    const TempHome& home_;
    std::map<std::string, std::string> env_;
};

// Comparing sets ignores order and repeats, but a stray blank line would still show up as an empty
// entry.
std::set<std::string> asSet(const std::string& out) {
    auto all = lines(out);
    return {all.begin(), all.end()};
}

// The emulator with a project, two machines, a network, a security group, a
// disk and an SSH key, and a home whose context points at it.
class Completion : public ::testing::Test {
protected:
    // The order matters: the context is written before the first zarnctl call that relies on it,
    // web-1 exists before its image is saved, and the key pair is made before its public half is
    // registered. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(emulator.started()) << emulator.describeStart();
        TestContext context = emulator.context();
        context.project = "shop";
        context.dataCenter = "us-east-1";
        context.billingAccount = "ba-demo";
        home.writeConfig(context);
        ok({"projects", "create", "shop"});
        for (const char* id : {"web-1", "web-2"})
            ok({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id", id});
        ok({"networks", "create", "-prefix", "10.50.0.0/24", "backend"});
        ok({"security-groups", "create", "fw"});
        ok({"disks", "create-storage", "-size-gib", "10", "data-1"});
        // The empty -N passphrase keeps ssh-keygen from prompting. The files key and key.pub that
        // it writes also serve the file name cases.
        ASSERT_EQ(Command(located("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "t", "-f", home.file("key")})
                      .run()
                      .exitCode,
                  0);
        ok({"vm", "save-image", "-vm", "web-1", "golden"});
        home.writeFile("startup.sh", "#!/bin/sh\n");
        std::string key = ok({"-json", "ssh-keys", "add", "-file", home.file("key.pub")});
        auto at = key.find("\"id\":\"");
        ASSERT_NE(at, std::string::npos) << key;
        // The pattern is 6 characters long. Found at 10, the ID starts at 16; with the closing
        // quote at 24 its length is 24 - 10 - 6 = 8.
        sshKeyId = key.substr(at + 6, key.find('"', at + 6) - at - 6);
    }

    // A failing command is recorded without stopping the caller, which still gets the output.
    std::string ok(const Words& args) {
        RunResult result = home.zarnctl(args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        return result.out;
    }

    Emulator emulator;
    TempHome home;
    // Declared after home, because members are built in order and this one refers to it.
    Shells shells{home};
    std::string sshKeyId;
};

TEST_F(Completion, BashOffersWordsOptionsAndLiveIds) {
    // The last typed word is the one being completed; when it is empty, everything that fits the
    // position is expected. The sets are exact, so a candidate too many fails as well as a missing
    // one. The live values come from what SetUp created and from the emulator's own data.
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
        {{"search", "images", "-region", ""}, {"us-east", "eu-central", "ap-southeast"}},
        // File names after each option that takes a file.
        {{"vm", "create", "-start-script-file", "sta"}, {"startup.sh"}},
        {{"vm", "create", "-authorized-ssh-keys", "key"}, {"key", "key.pub"}},
        {{"ssh-keys", "add", "-file", "key."}, {"key.pub"}},
        {{"vm", "ssh", "web-1", "-identity", "ke"}, {"key", "key.pub"}},
        {{"-config", "sta"}, {"startup.sh"}},
        {{"vm", "list", "-debug-file", "sta"}, {"startup.sh"}},
        // Live values: public images and the project's own, the market's
        // machine types and data centers, regions, billing accounts.
        {{"vm", "create", "-image", ""},
         {"linux-server-24", "linux-server-22", "linux-minimal-24", "linux-gpu-24", "golden"}},
        {{"vm", "delete-image", ""}, {"golden"}},
        {{"vm", "create", "-machine-type", "std-"}, {"std-a1", "std-a2", "std-m2"}},
        {{"vm", "create", "-data-center", "eu-"}, {"eu-central-1", "eu-central-2"}},
        {{"search", "-region", "e"}, {"eu-central"}},
        {{"projects", "create", "more", "-billing-account", ""}, {"ba-demo"}},
        {{"vm", "get", "web-1", ""}, {}},          // a command reads one ID
        {{"networks", "create", ""}, {}},         // a new name: nothing to offer
        {{"vms", ""}, {}},                        // an unknown group
        {{"vm", "get", "-project", "nowhere", ""}, {}},
    };
    for (const auto& c : cases) {
        RunResult result = shells.bash(c.typed);
        std::string shown;
        // Brackets make an empty word visible in a failure: vm, get and an empty word show as
        // [vm][get][].
        for (const auto& word : c.typed) shown += "[" + word + "]";
        EXPECT_EQ(result.exitCode, 0) << shown << "\n" << describe(result);
        EXPECT_EQ(asSet(result.out), c.expected) << shown << "\n" << describe(result);
        // Anything on standard error would land in the middle of the line a person is typing.
        EXPECT_EQ(result.err, "") << shown;
    }

    // A key from the environment serves without a configuration file.
    TempHome bare;
    // No configuration is ever written into this home, so the key, the address and the TLS setting
    // can reach the program only through these variables.
    Shells fromEnvironment(bare);
    fromEnvironment.setEnv("ZARNCTL_API_KEY", emulator.apiKey());
    fromEnvironment.setEnv("ZARNCTL_REMOTE_ADDR", emulator.address());
    fromEnvironment.setEnv("ZARNCTL_DISABLE_TLS", "true");
    RunResult projects = fromEnvironment.bash({"projects", "delete", ""});
    EXPECT_EQ(asSet(projects.out), std::set<std::string>{"shop"}) << describe(projects);

    // The key's ID is read from the answer in SetUp, so the expected set is built from that value.
    RunResult keys = shells.bash({"ssh-keys", "delete", ""});
    EXPECT_EQ(asSet(keys.out), std::set<std::string>{sshKeyId}) << describe(keys);
    RunResult groups = shells.bash({""});
    auto offered = asSet(groups.out);
    // Only the presence of these words is checked; other offers are allowed. Long and short names
    // of a group, such as virtual-machines and vm, must both be there.
    for (const char* word : {"vm", "virtual-machines", "networks", "security-groups", "ssh-keys", "projects",
                             "disks", "config", "cfg", "init", "version", "completion", "dc", "data-centers"})
        EXPECT_TRUE(offered.count(word)) << word << "\n" << groups.out;
}

// An interactive zsh on a pseudo-terminal with its completion system
// (compinit) and the script loaded, as a person's .zshrc would; the test
// types keys and reads the screen.
class ZshTerminal {
public:
    explicit ZshTerminal(const TempHome& home) {
        // ZDOTDIR below makes zsh read this file. For compinit, -u uses all found completion files
        // without asking about their ownership, a question that would block the terminal, and -D
        // writes no dump file.
        home.writeFile(".zshrc",
                       "autoload -Uz compinit && compinit -u -D\n"
                       "source <(zarnctl completion zsh)\n"
                       "cd $HOME\nPS1='ready> '\n");
        // zsh lays out its lists for the terminal's size; the lines the tests look for, a word
        // with its help, have to fit on one row.
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 200;
        // On failure pid_ and both descriptors keep their value of -1, so the destructor has
        // nothing to end or close.
        if (::openpty(&controller_, &terminal_, nullptr, nullptr, &size) != 0) return;
        std::vector<std::string> argStore{located("zsh"), "-d", "-i"};
        std::vector<std::string> envStore{"HOME=" + home.path(), "ZDOTDIR=" + home.path(),
                                          "PATH=" + programDir() + ":/usr/bin:/bin", "TERM=xterm"};
        // The environment given to execve replaces the inherited one completely, so these options
        // have to be passed on explicitly.
        for (const auto& [name, value] : sanitizerOptions()) envStore.push_back(name + "=" + value);
        // These arrays hold pointers into argStore and envStore, which must not change from here
        // on. Both end with a null pointer, as execve requires. Building them before the fork
        // leaves the child little to do before it becomes zsh.
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(controller_);
            // login_tty starts a new session, makes the terminal its controlling one and puts it
            // on the three standard streams, which an interactive shell needs. It closes the
            // descriptor it is given, hence the duplicate.
            if (::login_tty(::dup(terminal_)) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~ZshTerminal() {
        // SIGKILL cannot be ignored, so the wait ends, and it leaves no zombie process behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (controller_ >= 0) ::close(controller_);
        if (terminal_ >= 0) ::close(terminal_);
    }

    // The ASSERT leaves only this function: a short write fails the test, but the caller goes on.
    void type(const std::string& keys) { ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads until the screen text after what was consumed holds `text`.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        // The limit covers the whole wait, not each read, and the steady clock is unaffected by
        // changes of the system time.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string visible = screen();
            // The search starts after the last match, so the same text is never matched twice.
            // "ready> " found at 120 moves consumed_ to 127.
            if (auto at = visible.find(text, consumed_); at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Only the time still left is given to the read. Text that a read brings in is
            // searched before the deadline is looked at again.
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
        }
    }

    // A line typed, a tab, and what the screen shows of it; the line is then cleared.
    std::string completing(const std::string& line) {
        type(line + "\t");
        // The marker's echo comes after whatever the tab drew.
        type("#end");
        waitFor("#end");
        // The result runs from the echo of the typed line through the marker. If the marker never
        // appeared, consumed_ still equals mark_, the result is empty and the caller's search in
        // it fails.
        const std::string shown = screen().substr(mark_, consumed_ - mark_);
        type("\x15");  // Ctrl-U: an empty line for the next one
        // What zsh redraws after Ctrl-U falls into the next result, which is why callers search
        // the text and do not compare it whole.
        mark_ = consumed_;
        return shown;
    }

    // Call this once before completing(); otherwise the startup output and the first prompt would
    // be part of the first result.
    void ready() {
        waitFor("ready> ");
        mark_ = consumed_;
    }

    // The whole of raw_ is filtered each time, because an escape sequence may be split between two
    // reads and would be missed in separate pieces. Cursor movements are dropped, not carried out,
    // so this is the text in the order written, not a picture of the screen: "\x1b[1mstart\x1b[0m"
    // gives "start".
    std::string screen() const {
        static const std::regex kEscapes("\x1b\\[[0-9;?]*[A-Za-z]|\x1b[=>]|\x1b\\][^\x07]*\x07");
        std::string text = std::regex_replace(raw_, kEscapes, "");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

private:
    // A timeout, an error and the end of the output all give false, and waitFor then gives up.
    bool readSome(int timeoutMs) {
        pollfd fd{controller_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(controller_, buffer, sizeof buffer);
        if (n <= 0) return false;
        raw_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int controller_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    std::string raw_;
    // Both positions count in the filtered text of screen(), not in raw_, and mark_ is never
    // beyond consumed_.
    std::size_t consumed_ = 0;
    std::size_t mark_ = 0;
};

TEST_F(Completion, ZshShowsHelpLinesAndCompletesFilesWithItsCompletionSystem) {
    ZshTerminal zsh(home);
    zsh.ready();
    const std::string commands = zsh.completing("zarnctl vm st");
    EXPECT_NE(commands.find("start  -- start a virtual machine by ID"), std::string::npos) << commands;
    // The words are padded to the longest one, so stop has three spaces before the dashes where
    // start has two.
    EXPECT_NE(commands.find("stop   -- stop a virtual machine by ID"), std::string::npos) << commands;
    const std::string options = zsh.completing("zarnctl vm create -network");
    EXPECT_NE(options.find("-network-public-ip  -- assign public IP if using a network"), std::string::npos)
        << options;
    // The typed prefix fits both server images, so zsh has a choice to list, with each image's
    // title as the help.
    const std::string images = zsh.completing("zarnctl vm create -image linux-server-2");
    EXPECT_NE(images.find("linux-server-22  -- Linux Server 22.04 LTS"), std::string::npos) << images;
    EXPECT_NE(images.find("linux-server-24  -- Linux Server 24.04 LTS"), std::string::npos) << images;
    const std::string ids = zsh.completing("zarnctl vm delete web-");
    EXPECT_NE(ids.find("web-1"), std::string::npos) << ids;
    EXPECT_NE(ids.find("web-2"), std::string::npos) << ids;
    // One file matches: the word is completed on the line.
    const std::string file = zsh.completing("zarnctl vm create -start-script-file sta");
    EXPECT_NE(file.find("-start-script-file startup.sh"), std::string::npos) << file;
}

TEST_F(Completion, FishShowsHelpLinesAndCompletesFiles) {
    RunResult words = shells.fish("zarnctl vm st");
    // fish prints each candidate as the word, a tab and its help, so the help texts are part of
    // the exact comparison.
    EXPECT_EQ(asSet(words.out), (std::set<std::string>{"start\tstart a virtual machine by ID",
                                                       "stop\tstop a virtual machine by ID"}))
        << describe(words);
    // Without the space at the end, fish would complete the word delete itself instead of offering
    // networks.
    RunResult ids = shells.fish("zarnctl networks delete ");
    EXPECT_EQ(asSet(ids.out), std::set<std::string>{"backend"}) << describe(ids);
    RunResult options = shells.fish("zarnctl vm create -netw");
    EXPECT_EQ(asSet(options.out), (std::set<std::string>{"-network\tnetwork to attach to",
                                                         "-network-public-ip\tassign public IP if using a network"}))
        << describe(options);
    RunResult centers = shells.fish("zarnctl vm create -data-center us-");
    EXPECT_EQ(asSet(centers.out), (std::set<std::string>{"us-east-1\tus-east, Northwind Compute",
                                                         "us-east-2\tus-east, Harborline Data"}))
        << describe(centers);
    RunResult files = shells.fish("zarnctl ssh-keys add -file key");
    EXPECT_EQ(asSet(files.out), (std::set<std::string>{"key", "key.pub"})) << describe(files);
}

// The service down, a configuration that cannot be read, a service that never
// answers: no candidates, nothing on standard error, and the shell goes on.
TEST(CompletionFailures, NothingOfferedAndNothingPrinted) {
    TempHome home;
    Shells shells(home);

    // Nothing listens on the port any more.
    int port = 0;
    {
        // The emulator runs only long enough to supply an address; once it is stopped, the
        // configuration points at a port that refuses connections.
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
    // The port stays zero, so bind picks a free one, and getsockname reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections for a listening socket even though accept is never called,
    // so the client connects and then waits for an answer.
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    TestContext silent;
    silent.remoteAddr = "127.0.0.1:" + std::to_string(port);
    silent.project = "shop";
    home.writeConfig(silent);
    // Each of these needs a different live value: machine IDs, images, machine types and regions.
    for (const Words& typed : {Words{"vm", "get", ""}, Words{"vm", "create", "-image", ""},
                               Words{"vm", "create", "-machine-type", ""}, Words{"search", "-region", ""}}) {
        Words args = {"__complete"};
        args.insert(args.end(), typed.begin(), typed.end());
        // The program is run directly, without a shell around it. The 10 seconds are only the
        // test's own limit: timedOut must be false, so the program has to end the wait itself and
        // still exit with 0.
        RunResult hung = shells.shell(ZARNCTL_BIN, args).timeout(10s).run();
        EXPECT_FALSE(hung.timedOut);
        EXPECT_EQ(hung.exitCode, 0) << describe(hung);
        EXPECT_EQ(hung.out, "");
        EXPECT_EQ(hung.err, "");
    }
    ::close(listener);

    // A configuration file that is not YAML: words still come, IDs do not.
    home.writeFile(".config/zarn/zarn.yml", "{{{ not: [yaml", 0600);
    // Command names need no configuration, so get is still offered and the broken file causes no
    // message.
    RunResult broken = shells.bash({"vm", "g"});
    EXPECT_EQ(broken.out, "get\n") << describe(broken);
    EXPECT_EQ(broken.err, "");
    RunResult noIds = shells.shell(ZARNCTL_BIN, {"__complete", "vm", "get", ""}).run();
    EXPECT_EQ(noIds.exitCode, 0);
    // Joining the two streams checks with one comparison that both are empty.
    EXPECT_EQ(noIds.out + noIds.err, "");

    // A malformed variable of the environment does not reach the terminal.
    shells.setEnv("ZARNCTL_JSON", "maybe");
    // Only the exit status and standard error are checked here, not which words are offered.
    RunResult badEnv = shells.shell(ZARNCTL_BIN, {"__complete", "ne"}).run();
    EXPECT_EQ(badEnv.exitCode, 0);
    EXPECT_EQ(badEnv.err, "");
}

TEST(CompletionScripts, PrintedForEachShellAndRefusedForOthers) {
    TempHome home;
    for (const char* shell : {"bash", "zsh", "fish"}) {
        RunResult result = home.zarnctl({"completion", shell}).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_NE(result.out.find("__complete"), std::string::npos) << shell;
        EXPECT_EQ(result.err, "");
        // Printing a script must work in a home without a configuration and must not create one.
        EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
    }
    // Checked by the shells themselves where they are installed.
    const struct {
        const char* shell;
        // With these flags each shell parses the script without running it.
        Words check;
    } syntax[] = {{"bash", {"-n"}}, {"zsh", {"-n"}}, {"fish", {"--no-execute"}}};
    for (const auto& s : syntax) {
        if (!installed(s.shell)) continue;
        std::string path = home.file(std::string("script.") + s.shell);
        // writeFile takes the name relative to the home, while the shell below gets the full path
        // from home.file.
        home.writeFile(std::string("script.") + s.shell, home.zarnctl({"completion", s.shell}).run().out);
        Words args = s.check;
        args.push_back(path);
        RunResult checked = Command(located(s.shell), args).run();
        EXPECT_EQ(checked.exitCode, 0) << s.shell << "\n" << describe(checked);
        EXPECT_EQ(checked.err, "") << s.shell;
    }

    RunResult unknown = home.zarnctl({"completion", "tcsh"}).run();
    EXPECT_EQ(unknown.exitCode, 2) << describe(unknown);
    // Only the start is compared, so more text may follow this line; the extra argument below must
    // produce exactly its one line.
    EXPECT_EQ(unknown.err.rfind("unknown shell \"tcsh\": must be bash, zsh or fish\n", 0), 0u) << unknown.err;
    EXPECT_EQ(unknown.out, "");
    RunResult missing = home.zarnctl({"completion"}).run();
    EXPECT_EQ(missing.exitCode, 2) << describe(missing);
    RunResult extra = home.zarnctl({"completion", "bash", "now"}).run();
    EXPECT_EQ(extra.exitCode, 2) << describe(extra);
    EXPECT_EQ(extra.err, "unexpected argument \"now\"\n");
    RunResult help = home.zarnctl({"completion", "-h"}).run();
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("zarnctl completion bash|zsh|fish"), std::string::npos);
    EXPECT_NE(help.out.find("autoload -Uz compinit && compinit"), std::string::npos) << help.out;

    // Not among the groups of the global usage.
    RunResult usage = home.zarnctl({}).run();
    // Run without arguments, the program writes its usage to standard error, so that is the stream
    // to search.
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
    if (at == std::string::npos) return names;
    // The heading with its newline is 17 characters long, so reading starts at the first option
    // line. The loop below ends at the first blank line, which keeps later sections out.
    std::istringstream in(usage.substr(at + 17));
    for (std::string line; std::getline(in, line) && !line.empty();) {
        // Option lines are indented by two spaces and start with a dash; the deeper indented help
        // lines are skipped.
        if (line.rfind("  -", 0) != 0) continue;
        // In "  -o string" the name starts at 2 and the next space is at 4, so 2 characters are
        // taken: "-o". An option without a value has no such space; the count is then huge and
        // substr stops at the end of the line.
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
    // Asks the program itself through __complete, with no shell in between; as in a shell, the
    // last word is the one being completed.
    auto offered = [&](std::vector<std::string> typed) {
        typed.insert(typed.begin(), "__complete");
        return wordsOf(home.zarnctl(typed).run().out);
    };
    int commands = 0, compared = 0;
    for (const auto& group : offered({""})) {
        // These words are left out of the walk and add to neither count.
        if (group == "help" || group == "init" || group == "version" || group == "completion") continue;
        for (const auto& command : offered({group, ""})) {
            ++commands;
            RunResult usage = home.zarnctl({group, command, "-h"}).run();
            // The usage may come on either stream, so both are searched together.
            const std::string text = usage.out + usage.err;
            EXPECT_EQ(text.find("command not found"), std::string::npos) << group << " " << command;
            // Only a usage in command form lists the command's options.
            if (text.find("command options:\n") == std::string::npos) continue;
            EXPECT_EQ(usage.exitCode, 0) << group << " " << command << "\n" << describe(usage);
            std::set<std::string> fromCompletion;
            // A lone dash asks for every option of the command, which must equal the list in its
            // usage in both directions.
            for (const auto& option : offered({group, command, "-"})) fromCompletion.insert(option);
            EXPECT_EQ(fromCompletion, listedOptions(text)) << group << " " << command;
            ++compared;
        }
    }
    // Without these lower bounds the test would pass if completion offered nothing, since the
    // loops would then compare nothing. Commands of a group offered under two names are counted
    // under each.
    EXPECT_GT(commands, 60);
    EXPECT_GT(compared, 30);
}

}  // namespace
}  // namespace zarn::test
