// `vm ssh` against a real sshd: started here on a loopback address of its own
// as an unprivileged user, with a throw-away host key and an authorized key,
// behind a machine of the emulator whose external addresses come from a range
// that holds that one address. And the command line it hands ssh, recorded by
// a stand-in named with ZARNCTL_SSH.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/emulator.h"
#include "support/process.h"
#include "support/temp_directory.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// A loopback address no other test process takes, and a port on it.
std::string ownLoopbackAddress() {
    const auto pid = static_cast<unsigned>(::getpid());
    return "127.77." + std::to_string((pid >> 8) & 255) + "." + std::to_string((pid & 255) % 254 + 1);
}

// A port that was free on the address a moment ago.
int freePortOn(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    int port = 0;
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
        port = ntohs(at.sin_port);
    ::close(fd);
    return port;
}


// Who sshd runs as: this user, or, for root, the account scripts/setup makes.
struct SshUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<SshUser> sshUser() {
    const passwd* entry = ::geteuid() == 0 ? ::getpwnam("zarn-ssh") : ::getpwuid(::geteuid());
    if (!entry) return std::nullopt;
    return SshUser{entry->pw_name, entry->pw_uid, entry->pw_gid};
}

void makeKey(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
    RunResult made = Command(located("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", path}).run();
    ASSERT_EQ(made.exitCode, 0) << describe(made);
}

// sshd on the address and port, as the user, with a host key made for each
// start (a new key is a new machine, or the same machine changed).
class SshServer {
public:
    SshServer(SshUser user, std::string address, int port, std::string clientPublicKey)
        : user_(std::move(user)), address_(std::move(address)), port_(port) {
        std::ofstream(dir_.file("authorized_keys")) << clientPublicKey;
        std::ofstream(dir_.file("sshd_config"))
            << "ListenAddress " << address_ << ":" << port_ << "\n"
            << "HostKey " << dir_.file("host_key") << "\n"
            << "AuthorizedKeysFile " << dir_.file("authorized_keys") << "\n"
            << "PidFile none\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n";
    }

    // Starts sshd with a fresh host key, and waits until it listens.
    ::testing::AssertionResult start() {
        stop();
        makeKey(dir_.file("host_key"));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (::chown(entry.path().c_str(), user_.uid, user_.gid) != 0)
                return ::testing::AssertionFailure() << "chown " << entry.path();
        if (::chown(dir_.path().c_str(), user_.uid, user_.gid) != 0)
            return ::testing::AssertionFailure() << "chown " << dir_.path();
        Words sshd = {"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")};
        if (::geteuid() == 0) {
            Words drop = {"--reuid=" + std::to_string(user_.uid), "--regid=" + std::to_string(user_.gid),
                          "--clear-groups"};
            sshd.insert(sshd.begin(), drop.begin(), drop.end());
            process_ = Command(located("setpriv"), sshd).timeout(120s).start();
        } else {
            process_ = Command(sshd.front(), Words(sshd.begin() + 1, sshd.end())).timeout(120s).start();
        }
        if (!waitUntil([&] { return process_->errSoFar().find("Server listening") != std::string::npos; }))
            return ::testing::AssertionFailure() << "sshd did not start:\n" << process_->errSoFar();
        return ::testing::AssertionSuccess();
    }

    void stop() {
        if (!process_) return;
        process_->signal(SIGTERM);
        process_->wait();
        process_.reset();
    }

    ~SshServer() { stop(); }

    std::string log() const { return process_ ? process_->errSoFar() : ""; }

private:
    SshUser user_;
    std::string address_;
    int port_;
    TempDirectory dir_{"zarn-sshd"};
    std::unique_ptr<Process> process_;
};

// The emulator handing out the one loopback address, a project in a home
// whose context points at it, a client key and an ssh configuration that
// keeps the known hosts in the home.
class VmSsh : public ::testing::Test {
protected:
    explicit VmSsh(Words emulatorOptions = {})
        : emulator_(withAddresses(std::move(emulatorOptions))) {}

    static Words withAddresses(Words options) {
        options.insert(options.end(), {"--external-addresses", ownLoopbackAddress() + "/32"});
        return options;
    }

    void SetUp() override {
        ASSERT_TRUE(emulator_.started()) << emulator_.describeStart();
        auto user = sshUser();
        ASSERT_TRUE(user) << "no account to run sshd as: run scripts/setup";
        user_ = *user;
        TestContext context = emulator_.context();
        context.project = "shop";
        context.dataCenter = "us-east-1";
        home_.writeConfig(context);
        std::string account = ok({"-json", "billing-accounts", "list"});
        auto at = account.find("\"id\":\"");
        ASSERT_NE(at, std::string::npos) << account;
        ok({"projects", "create", "shop", "-billing-account",
            account.substr(at + 6, account.find('"', at + 6) - at - 6)});
        makeKey(home_.file("id"));
        home_.writeFile("ssh_config", "UserKnownHostsFile " + home_.file("known_hosts") +
                                          "\nGlobalKnownHostsFile /dev/null\nStrictHostKeyChecking accept-new\n"
                                          "IdentitiesOnly yes\nBatchMode yes\nConnectTimeout 10\n");
        port_ = freePortOn(ownLoopbackAddress());
        ASSERT_GT(port_, 0);
        server_ = std::make_unique<SshServer>(user_, ownLoopbackAddress(), port_, *home_.readFile("id.pub"));
    }

    std::string ok(const Words& args) {
        RunResult result = home_.zarnctl(args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        return result.out;
    }

    void createVm(const std::string& id) {
        ok({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id", id});
    }

    // `vm ssh ID` as the sshd user, with the home's ssh configuration, and the command.
    Command ssh(const std::string& id, const Words& options, const std::string& remote) const {
        Words args = {"vm", "ssh", id, "-user", user_.name, "-identity", home_.file("id"), "-port",
                      std::to_string(port_)};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--", "-F", home_.file("ssh_config"), remote});
        return home_.zarnctl(args).timeout(60s);
    }

    Emulator emulator_;
    TempHome home_;
    SshUser user_;
    int port_ = 0;
    std::unique_ptr<SshServer> server_;
};

TEST_F(VmSsh, RunsTheCommandAndTheHostKeyBelongsToTheMachine) {
    createVm("web-1");
    ASSERT_TRUE(server_->start());
    RunResult ran = ssh("web-1", {}, "echo out; echo err >&2; exit 7").run();
    EXPECT_EQ(ran.exitCode, 7) << describe(ran) << server_->log();
    EXPECT_EQ(ran.out, "out\n");
    EXPECT_NE(ran.err.find("err\n"), std::string::npos) << ran.err;
    // Remembered under the machine's name, not under its address.
    const std::string known = home_.readFile("known_hosts").value_or("");
    EXPECT_EQ(known.rfind("zarn-shop-web-1 ssh-ed25519 ", 0), 0u) << known;
    EXPECT_EQ(known.find(ownLoopbackAddress()), std::string::npos) << known;

    // A new machine gets the old one's address, with a host key of its own.
    ok({"vm", "delete", "web-1"});
    createVm("web-2");
    ASSERT_NE(ok({"-json", "vm", "get", "web-2"}).find(ownLoopbackAddress()), std::string::npos);
    ASSERT_TRUE(server_->start());
    RunResult second = ssh("web-2", {}, "echo second").run();
    EXPECT_EQ(second.exitCode, 0) << describe(second) << server_->log();
    EXPECT_EQ(second.out, "second\n");

    // The same machine with another key is refused by ssh.
    ASSERT_TRUE(server_->start());
    RunResult changed = ssh("web-2", {}, "echo never").run();
    EXPECT_EQ(changed.exitCode, 255) << describe(changed);
    EXPECT_EQ(changed.out, "");
    EXPECT_NE(changed.err.find("Host key verification failed"), std::string::npos) << changed.err;
}

class VmSshSlowMachines : public VmSsh {
protected:
    VmSshSlowMachines() : VmSsh({"--transition-delay", "1s"}) {}
};

// The machine is still being made and sshd comes up only once the wait says
// that the port is closed: the lines of both stages, in order, then ssh runs.
TEST_F(VmSshSlowMachines, WaitsForTheMachineAndThenForItsPort) {
    createVm("web-1");
    auto waiting = ssh("web-1", {"-wait", "-timeout", "50s"}, "echo up").start();
    const std::string closed = "port " + std::to_string(port_) + " of vm web-1 is closed\n";
    ASSERT_TRUE(waitUntil([&] { return waiting->errSoFar().find(closed) != std::string::npos; }, 30s))
        << waiting->errSoFar();
    ASSERT_TRUE(server_->start());
    RunResult result = waiting->wait();
    EXPECT_EQ(result.exitCode, 0) << describe(result) << server_->log();
    EXPECT_EQ(result.out, "up\n");
    const std::string lines[] = {"vm web-1 is creating\n", "vm web-1 is running\n", closed,
                                 "port " + std::to_string(port_) + " of vm web-1 is open\n"};
    std::size_t at = 0;
    for (const auto& line : lines) {
        auto found = result.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "in\n" << result.err;
        at = found + line.size();
    }
}

// A stand-in for ssh that records the words it was given, one per line, and
// ends with the status in the file "status" beside it (0 without one).
struct RecordingSsh {
    explicit RecordingSsh(const TempHome& home) : home(home) {
        home.writeFile("bin/fake-ssh",
                       "#!/bin/sh\n"
                       "for word in \"$0\" \"$@\"; do printf '%s\\n' \"$word\"; done > " + home.file("argv") + "\n"
                       "exit $(cat " + home.file("status") + " 2>/dev/null || echo 0)\n",
                       0755);
    }
    std::string path() const { return home.file("bin/fake-ssh"); }
    std::optional<std::string> recorded() const { return home.readFile("argv"); }
    const TempHome& home;
};

std::string asLines(const Words& words) {
    std::string out;
    for (const auto& word : words) out += word + "\n";
    return out;
}

std::string commandJson(const Words& words) {
    std::string out = "{\"command\":[";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ",\"" : "\"") + words[i] + "\"";
    return out + "]}\n";
}

TEST_F(VmSsh, HandsSshTheMachineAndTheWordsAsDecided) {
    createVm("web-1");
    RecordingSsh fake(home_);
    const std::string at = "root@" + ownLoopbackAddress();
    const std::string alias = "HostKeyAlias=zarn-shop-web-1";
    const std::string key = home_.file("id");
    const struct {
        Words args;
        Words expected;  // after the program's own name
    } cases[] = {
        {{}, {"-o", alias, at}},
        {{"-user", "deploy"}, {"-o", alias, "deploy@" + ownLoopbackAddress()}},
        {{"-identity", key}, {"-o", alias, "-i", key, at}},
        {{"-port", "2222"}, {"-o", alias, "-p", "2222", at}},
        {{"-port", "22"}, {"-o", alias, at}},
        {{"-port", "2222", "-identity", key, "-user", "u"},
         {"-o", alias, "-i", key, "-p", "2222", "u@" + ownLoopbackAddress()}},
        {{"--", "-v", "ls -l", "--", "-x"}, {"-o", alias, at, "-v", "ls -l", "--", "-x"}},
        {{"-project", "shop", "--", "uptime"}, {"-o", alias, at, "uptime"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(home_.file("argv"));
        Words args = {"vm", "ssh", "web-1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult result = home_.zarnctl(args).env("ZARNCTL_SSH", fake.path()).run();
        Words expected = {fake.path()};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(fake.recorded().value_or("(not run)"), asLines(expected)) << describe(result);
        EXPECT_EQ(result.out + result.err, "");

        // The dry run prints the same line and runs nothing.
        std::filesystem::remove(home_.file("argv"));
        args.insert(args.begin() + 3, "-dry-run");
        RunResult dry = home_.zarnctl(args).env("ZARNCTL_SSH", fake.path()).run();
        EXPECT_EQ(dry.exitCode, 0) << describe(dry);
        EXPECT_EQ(dry.out, commandJson(expected));
        EXPECT_EQ(dry.err, "");
        EXPECT_FALSE(fake.recorded()) << "the dry run ran ssh";
    }

    // ssh's exit status is the run's, and it has the streams.
    home_.writeFile("status", "42\n");
    RunResult failed = home_.zarnctl({"vm", "ssh", "web-1"}).env("ZARNCTL_SSH", fake.path()).run();
    EXPECT_EQ(failed.exitCode, 42) << describe(failed);
}

TEST_F(VmSsh, RefusesWhatItCannotReach) {
    createVm("web-1");
    RecordingSsh fake(home_);
    ok({"vm", "stop", "web-1", "-wait"});
    // A machine on a network without a public address.
    ok({"networks", "create", "-prefix", "10.50.0.0/24", "backend"});
    ok({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-id", "inside", "-network",
        "backend", "-wait"});
    std::string noSsh = home_.file("empty-bin");
    std::filesystem::create_directories(noSsh);

    const struct {
        Words args;
        std::map<std::string, std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {{"web-1"}, {{"ZARNCTL_SSH", fake.path()}}, 1, "vm web-1 is stopped, not running\n"},
        {{"web-1", "-dry-run"}, {{"ZARNCTL_SSH", fake.path()}}, 1, "vm web-1 is stopped, not running\n"},
        {{"inside"}, {{"ZARNCTL_SSH", fake.path()}}, 1, "vm inside has no external address\n"},
        {{"nowhere"}, {{"ZARNCTL_SSH", fake.path()}}, 1, "vm nowhere not found\n"},
        {{"web-1"}, {{"PATH", noSsh}}, 1, "could not run ssh: ssh: not found on the PATH\n"},
        {{"web-1"}, {{"ZARNCTL_SSH", home_.file("missing")}}, 1,
         "could not run ssh: " + home_.file("missing") + ": no such file or directory\n"},
        {{"web-1", "extra"}, {{"ZARNCTL_SSH", fake.path()}}, 2, "unexpected argument \"extra\"\n"},
        {{}, {{"ZARNCTL_SSH", fake.path()}}, 1, "a VM ID argument is required\n"},
        {{"web-1", "-user", "-oProxyCommand=touch x"}, {{"ZARNCTL_SSH", fake.path()}}, 1,
         "invalid user \"-oProxyCommand=touch x\": a user name has no leading dash, blank or @\n"},
        {{"web-1", "-port", "70000"}, {{"ZARNCTL_SSH", fake.path()}}, 1, "port is out of range: 70000\n"},
        {{"web 1"}, {{"ZARNCTL_SSH", fake.path()}}, 1,
         "invalid vm ID \"web 1\" for vm ssh: use letters, digits, \".\", \"_\" and \"-\"\n"},
        {{"web-1", "-identity", home_.file("no-key")}, {{"ZARNCTL_SSH", fake.path()}}, 1,
         "identity file \"" + home_.file("no-key") + "\" does not exist\n"},
    };
    for (const auto& c : cases) {
        Words args = {"vm", "ssh"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Command command = home_.zarnctl(args);
        for (const auto& [name, value] : c.env) command.env(name, value);
        RunResult result = command.run();
        EXPECT_EQ(result.exitCode, c.status) << describe(result);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(fake.recorded()) << describe(result);
    }

    // A dry run needs no ssh at all.
    ok({"vm", "start", "web-1", "-wait"});
    RunResult dry = home_.zarnctl({"vm", "ssh", "web-1", "-dry-run"}).env("PATH", noSsh).run();
    EXPECT_EQ(dry.exitCode, 0) << describe(dry);
    EXPECT_EQ(dry.out, commandJson({"ssh", "-o", "HostKeyAlias=zarn-shop-web-1", "root@" + ownLoopbackAddress()}));
}

}  // namespace
}  // namespace zarn::test

