// init on a real terminal: zarnctl runs on a pseudo-terminal made by the test,
// which types keys on the controlling side and reads the screen.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

#include "config/config.h"
#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/auth.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Forks the program onto one side of a pseudo-terminal, types on the other side and collects what
// is drawn there. Tests alternate waitFor and type, so keys go out once the prompt that reads them
// is on screen. Output piles up in raw_, and waitFor moves a position forward through its visible
// form, so texts must be awaited in the order they appear. exitStatus gathers the remaining
// output, which a later waitFor can still search. The tests finish by comparing the terminal
// settings and the configuration file with what they expect.
constexpr const char* kDown = "\x1b[B";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kEnter = "\r";
constexpr const char* kCtrlC = "\x03";

// What a person sees of the output: escape sequences and carriage returns removed.
std::string visibleText(const std::string& raw) {
    // Matches sequences such as "\x1b[2K" or "\x1b[?25l". Text that the program later draws over
    // stays in the result, which is a log of what was drawn, not the final screen.
    static const std::regex kEscapes("\x1b\\[[0-9;?]*[A-Za-z]");
    std::string text = std::regex_replace(raw, kEscapes, "");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// zarnctl init on a new pseudo-terminal; the test keeps the terminal side open
// too, to read its settings after the program has gone.
class TerminalRun {
public:
    TerminalRun(const TempHome& home, std::vector<std::string> args) {
        winsize size{};
        size.ws_row = 40;
        // A wide window leaves long prompts on one line; text wrapped to the width could escape
        // the search in waitFor.
        size.ws_col = 200;
        if (::openpty(&controller_, &terminal_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        ::tcgetattr(terminal_, &before_);

        // Everything the child needs is made before fork: only async-signal-safe calls after it.
        std::vector<std::string> argStore{ZARNCTL_BIN};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore{"HOME=" + home.path(), "PATH=/usr/bin:/bin", "TERM=xterm"};
        for (const auto& [name, value] : sanitizerOptions()) envStore.push_back(name + "=" + value);
        // These vectors point into the strings of the two stores, so the stores must be complete
        // first: growing one later could move its strings and leave dangling pointers.
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(controller_);
            // login_tty starts a new session with this terminal as its controlling one and puts it
            // on the three standard streams. The codes 126 and 127 tell a failed terminal setup
            // from a failed exec, and _exit keeps the child from running the test program's exit
            // handlers.
            if (::login_tty(::dup(terminal_)) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~TerminalRun() {
        // A failed ASSERT can leave the program running, so it is killed and reaped here. After
        // exitStatus has reaped it, the pid may belong to another process and must not be
        // signalled.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (controller_ >= 0) ::close(controller_);
        if (terminal_ >= 0) ::close(terminal_);
    }

    void signal(int number) {
        if (pid_ > 0 && !exited_) ::kill(pid_, number);
    }

    void type(const std::string& keys) { ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads until the visible screen text holds `text` after what was already
    // consumed; the reading position then moves past it.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The whole of raw_ is filtered again after each read, because an escape sequence cut
            // between two reads can be recognised only once its end has arrived.
            std::string visible = visibleText(raw_);
            auto at = visible.find(text, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
        }
    }

    // Waits for the program to end and collects the rest of its output.
    int exitStatus() {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Reading goes on during the wait, since a program that fills the terminal's buffer would
        // block on its next write and never exit.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            readSome(50);
        }
        exited_ = true;
        // Output written just before the exit may still be buffered. The test holds the terminal
        // side open, so no end of file comes, and 50 ms of silence ends the loop instead.
        while (readSome(50)) {
        }
        // Death by a signal gives -1, as a timeout does, so a positive code means that the program
        // itself exited.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& raw() const { return raw_; }
    std::string screen() const { return visibleText(raw_); }
    const termios& settingsBefore() const { return before_; }
    termios settingsNow() const {
        termios now{};
        ::tcgetattr(terminal_, &now);
        return now;
    }

private:
    // Makes at most one read. False stands for a timeout, an error or a closed terminal alike, and
    // callers stop reading on it.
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
    bool exited_ = false;
    termios before_{};
    std::string raw_;
    // An offset into the visible text, not into raw_.
    std::size_t consumed_ = 0;
};

// Compares the input, output and local flags and the control characters; control flags and line
// speeds are left out.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void writeStoredKeys(const TempHome& home, const RecordingServer& server) {
    home.writeFile(".config/zarn/zarn.yml",
                   "keys:\n"
                   "    - key: key-one\n"
                   "      disable-tls: true\n"
                   "      name: first\n"
                   "      remote-addr: " + server.address() + "\n"
                   "    - key: key-two\n"
                   "      name: second\n"
                   "configVersion: v0\n"
                   "contexts: []\n",
                   0600);
}

// Queues one answer for each request that follows the choice of a key; one left unused would fail
// the test. The data center and billing lists are empty, and the tests meet no list to choose from
// between the project and the context name.
void scriptAfterKey(RecordingServer& server, const std::vector<std::string>& projects) {
    v1::Profile profile;
    profile.set_email_address("ann@example.test");
    server.reply(rpcName("AuthService", "Get"), profile);
    v1::ListProjectsResponse listed;
    for (const auto& id : projects) listed.add_projects()->set_id(id);
    server.reply(rpcName("ProjectService", "ListProjects"), listed);
    server.reply(rpcName("VMService", "ListVMDataCenters"), v1::ListVMDataCentersResponse());
    server.reply(rpcName("BillingAccountService", "ListBillingAccounts"), v1::ListBillingAccountsResponse());
}

TEST(InitTerminalTest, ArrowKeysMoveTheListsAndTheKeyPromptEchoesNoKeyText) {
    RecordingServer server;
    TempHome home;
    writeStoredKeys(home, server);
    v1::ApiKey verified;
    verified.set_id("ak-9");
    server.reply(rpcName("ApiKeyService", "VerifyApiKey"), verified);
    scriptAfterKey(server, {"alpha", "beta", "gamma"});

    TerminalRun run(home, {"init", "-remote-addr", server.address(), "-disable-tls"});
    ASSERT_TRUE(run.waitFor("add a new API key")) << run.screen();
    // Down past the end stays on the last item; up and down again land there too.
    run.type(std::string(kDown) + kDown + kDown + kUp + kDown + kEnter);
    ASSERT_TRUE(run.waitFor("v api key: add a new API key")) << run.screen();

    ASSERT_TRUE(run.waitFor("enter your API key:")) << run.screen();
    run.type("topsecret");
    // Nine asterisks, one for each letter of "topsecret", so the whole key has been read before
    // Enter is sent.
    ASSERT_TRUE(run.waitFor("*********")) << run.screen();
    run.type(kEnter);

    ASSERT_TRUE(run.waitFor("skip this step")) << run.screen();
    // The list holds alpha, beta, gamma and then the skip entry, whose appearance above shows that
    // it is fully drawn. From alpha, two steps down reach gamma and one up returns to beta.
    run.type(std::string(kDown) + kDown + kUp + kEnter);
    ASSERT_TRUE(run.waitFor("v project: beta")) << run.screen();

    ASSERT_TRUE(run.waitFor("name the config context:")) << run.screen();
    run.type(kEnter);  // the default, the key's id
    ASSERT_TRUE(run.waitFor("v context: ak-9")) << run.screen();
    EXPECT_EQ(run.exitStatus(), 0) << run.screen();

    EXPECT_EQ(run.raw().find("topsecret"), std::string::npos) << run.screen();
    // The scripted key carries no creation time, so the zero timestamp is printed as the start of
    // 1970.
    EXPECT_NE(run.screen().find("API key \"ak-9\", created at 1970-01-01 00:00:00 +0000 UTC"), std::string::npos);
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settingsNow()));

    auto config = loadConfig(home.configPath());
    ASSERT_TRUE(config.ok()) << config.error().text();
    // The two stored keys stay in front and the new one is appended at index 2.
    ASSERT_EQ(config->keys.size(), 3u);
    EXPECT_EQ(config->keys[2].name, "ak-9");
    EXPECT_EQ(config->keys[2].apiKey, "topsecret");
    ASSERT_EQ(config->contexts.size(), 1u);
    EXPECT_EQ(config->contexts[0].projectId, "beta");
    EXPECT_EQ(config->currentContext, "ak-9");
}

TEST(InitTerminalTest, CtrlCRestoresTheTerminalAndLeavesTheFile) {
    RecordingServer server;
    TempHome home;
    writeStoredKeys(home, server);
    const auto before = home.readFile(".config/zarn/zarn.yml");
    // No VerifyApiKey answer is queued, because this run picks a stored key and enters none.
    scriptAfterKey(server, {});

    TerminalRun run(home, {"init"});
    ASSERT_TRUE(run.waitFor("add a new API key")) << run.screen();
    run.type(kEnter);
    ASSERT_TRUE(run.waitFor("v api key: first")) << run.screen();
    ASSERT_TRUE(run.waitFor("name the config context:")) << run.screen();
    run.type("half-typed");
    // Seeing the echo proves that the prompt has read the text, so Ctrl-C arrives in the middle of
    // an edit.
    ASSERT_TRUE(run.waitFor("half-typed")) << run.screen();
    run.type(kCtrlC);

    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_EQ(run.exitStatus(), 130) << run.screen();
    EXPECT_TRUE(run.waitFor("^C")) << run.screen();
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settingsNow()));
    // The cursor, hidden while a list is drawn, is shown again.
    EXPECT_GT(run.raw().rfind("\x1b[?25h"), run.raw().rfind("\x1b[?25l"));
    EXPECT_EQ(home.readFile(".config/zarn/zarn.yml"), before);
}

TEST(InitTerminalTest, TerminationEndsTheScreenAsCtrlCDoes) {
    RecordingServer server;
    TempHome home;
    // This home has no configuration and so no stored keys to list: the key prompt is the first
    // screen.
    TerminalRun run(home, {"init", "-remote-addr", server.address(), "-disable-tls"});
    ASSERT_TRUE(run.waitFor("enter your API key:")) << run.screen();
    run.signal(SIGTERM);
    // 143 is 128 plus 15, the number of SIGTERM. An uncaught signal would give -1 here, so the
    // program must have handled it and exited by itself.
    EXPECT_EQ(run.exitStatus(), 143) << run.screen();
    EXPECT_TRUE(run.waitFor("error prompting for api key: ^C")) << run.screen();
    EXPECT_TRUE(sameSettings(run.settingsBefore(), run.settingsNow()));
    EXPECT_FALSE(home.exists(".config/zarn/zarn.yml"));
}

}  // namespace
}  // namespace zarn::test
