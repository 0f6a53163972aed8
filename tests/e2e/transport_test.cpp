// The connection as this program makes it: IPv6 loopback, HTTP proxies from
// the environment (a real tinyproxy with a configuration of the test's own:
// tunnels with and without credentials, the no-proxy lists, proxies that
// refuse or are gone), interrupts while connecting and during the TLS
// handshake, and a connection that drops during -wait.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/emulator.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/tcp_relay.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;
using namespace std::chrono_literals;

const std::string kList = rpcName("ProjectService", "ListProjects");
// What the program prints for the answer of oneProject(); the two have to change together.
const std::string kOneProject = "projects:\n    - id: p-1\n";

v1::ListProjectsResponse oneProject() {
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    return page;
}

// tinyproxy on 127.0.0.1, in the foreground, with a configuration written
// here; optionally asking for a user and password.
class Tinyproxy {
public:
    // Leaves ready() false when tinyproxy is missing or does not come up, without failing the test
    // itself; REQUIRE_TINYPROXY turns the first into a skip and the second into a failure.
    explicit Tinyproxy(const TempHome& home, const std::string& user = "", const std::string& password = "") {
        if (!installed("tinyproxy")) return;
        // Between choosing a free port and tinyproxy binding it, another process can take it. Each
        // attempt picks a new port and rewrites the configuration; five attempts of at most 5
        // seconds bound the wait to about 25.
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = closedPort();
            std::string config = "Port " + std::to_string(port_) +
                                 "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n";
            if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
            home.writeFile("tinyproxy.conf", config);
            // With -d the proxy stays in the foreground, so this process is the proxy itself: its
            // log can be read here and the signal in the destructor reaches it.
            process_ = Command(located("tinyproxy"), {"-d", "-c", home.file("tinyproxy.conf")})
                           .timeout(5min)
                           .start();
            // Both streams are searched for the line that says the proxy is taking connections.
            ready_ = waitUntil([&] { return process_->errSoFar().find("Accepting connections") != std::string::npos ||
                                            process_->outSoFar().find("Accepting connections") != std::string::npos; },
                               5s);
        }
    }
    ~Tinyproxy() {
        // No process exists when tinyproxy is not installed.
        if (process_) process_->signal(SIGTERM);
    }
    bool ready() const { return ready_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return process_ ? process_->errSoFar() + process_->outSoFar() : ""; }

private:
    int port_ = 0;
    bool ready_ = false;
    std::unique_ptr<Process> process_;
};

// Two statements, and both can return from the function they stand in, so it belongs directly in a
// test body and not in a helper or behind an unbraced if. The caller writes the last semicolon.
#define REQUIRE_TINYPROXY(proxy)                                                              \
    if (!installed("tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup)"; \
    ASSERT_TRUE((proxy).ready()) << (proxy).log()

TestContext contextFor(const std::string& address, bool tls) {
    TestContext context;
    context.remoteAddr = address;
    // The configuration states the opposite of the parameter, hence the negation.
    context.disableTls = !tls;
    return context;
}

TEST(Transport, PlaintextAndTlsOverIPv6Loopback) {
    TempHome home;
    TestCa ca(home.file("ca"));
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plaintext");
        // A server given a certificate speaks TLS, one without speaks plaintext. The certificate
        // also names the address ::1, because that is what the program dials here and checks the
        // certificate against.
        std::unique_ptr<RecordingServer> server =
            tls ? std::make_unique<RecordingServer>(ca.issue("localhost", {"localhost"}, {"::1"}).pem)
                : std::make_unique<RecordingServer>();
        server->reply(kList, oneProject());
        // The relay is the IPv6 end: it listens on ::1 and passes the bytes on to the server's
        // port.
        TcpRelay relay("::1", server->port());
        ASSERT_TRUE(relay.listening());
        home.writeConfig(contextFor(relay.address(), tls));
        auto result = home.zarnctl({"projects", "list"}).env("SSL_CERT_FILE", ca.certPath()).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, kOneProject);
        // Shows that the call really came in over IPv6, and on a single connection.
        EXPECT_EQ(relay.accepted(), 1);
    }
}

TEST(Transport, CallsGoThroughTheProxyTheEnvironmentNames) {
    TempHome home;
    TestCa ca(home.file("ca"));
    Tinyproxy proxy(home);
    REQUIRE_TINYPROXY(proxy);
    struct Case {
        std::string name;
        std::map<std::string, std::string> environment;
        bool tls;
        bool throughProxy;
    };
    // A proxy address where nothing listens. A case that names it can succeed only if the program
    // leaves that setting alone.
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
    // The third case puts grpc_proxy ahead of https_proxy, and the fourth shows that HTTPS_PROXY
    // counts for a plaintext call too. In the last two the proxy is dead, so the call gets through
    // only because the no-proxy list names localhost.
    const Case cases[] = {
        {"https_proxy, TLS", {{"https_proxy", proxy.address()}}, true, true},
        {"http_proxy with a scheme, plaintext", {{"http_proxy", "http://" + proxy.address() + "/"}}, false, true},
        {"grpc_proxy before a dead https_proxy", {{"grpc_proxy", proxy.address()}, {"https_proxy", closed}}, true, true},
        {"upper case", {{"HTTPS_PROXY", proxy.address()}}, false, true},
        {"no_proxy names the host", {{"https_proxy", closed}, {"no_proxy", "example.com,localhost"}}, true, false},
        {"NO_GRPC_PROXY names the host", {{"grpc_proxy", closed}, {"NO_GRPC_PROXY", "localhost"}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the call count at one and gives the tunnel a port of
        // its own to look for in the log.
        std::unique_ptr<RecordingServer> server =
            c.tls ? std::make_unique<RecordingServer>(ca.issueLocalhost().pem) : std::make_unique<RecordingServer>();
        server->reply(kList, oneProject());
        std::string address = "localhost:" + std::to_string(server->port());
        home.writeConfig(contextFor(address, c.tls));
        auto command = home.zarnctl({"projects", "list"});
        command.env("SSL_CERT_FILE", ca.certPath());
        for (const auto& [name, value] : c.environment) command.env(name, value);
        // The proxy is shared by the cases; the length of its log so far marks where this case's
        // lines begin.
        std::string logBefore = proxy.log();
        auto result = command.run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, kOneProject);
        ASSERT_EQ(server->callCount(), 1u);
        std::string tunnel = "CONNECT localhost:" + std::to_string(server->port());
        bool tunnelled = proxy.log().substr(logBefore.size()).find(tunnel) != std::string::npos;
        // Checked both ways: a tunnel must appear when expected and must be absent when the call
        // should go directly.
        EXPECT_EQ(tunnelled, c.throughProxy) << proxy.log().substr(logBefore.size());
    }
}

TEST(Transport, ProxyCredentialsAreSentAndNeverPrinted) {
    TempHome home;
    Tinyproxy proxy(home, "ann", "pr0xy-pass");
    REQUIRE_TINYPROXY(proxy);
    RecordingServer server;
    server.reply(kList, oneProject());
    home.writeConfig(contextFor(server.address(), false));

    // The trace names the proxy by its address alone.
    auto result = home.zarnctl({"-verbose", "2", "-debug", "projects", "list"})
                      .env("https_proxy", "http://ann:pr0xy-pass@" + proxy.address())
                      .run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, kOneProject);
    // The text stops at " in " because the time that follows differs from run to run. A proxy
    // address with the user or password in front of it would not match.
    EXPECT_NE(result.err.find("zarnctl: connected to " + server.address() + " through proxy " + proxy.address() +
                              " in "),
              std::string::npos)
        << result.err;

    auto refused = home.zarnctl({"-verbose", "2", "projects", "list"})
                       .env("https_proxy", "http://ann:wr0ng-pass@" + proxy.address())
                       .run();
    EXPECT_EQ(refused.exitCode, 1) << describe(refused);
    // Cuts off the trace lines that verbosity 2 prints first, so that the message itself can be
    // compared to its last character.
    EXPECT_EQ(refused.err.substr(refused.err.find("could not")),
              "could not connect to " + server.address() + ": proxy " + proxy.address() +
                  " answered 401 Unauthorized\n");
}

TEST(Transport, ProxiesThatFailAreNamed) {
    TempHome home;
    Tinyproxy proxy(home);
    REQUIRE_TINYPROXY(proxy);
    std::string closedProxy = "127.0.0.1:" + std::to_string(closedPort());
    std::string closedServer = "127.0.0.1:" + std::to_string(closedPort());
    RecordingServer server;
    server.relaxed();
    struct Case {
        std::string name;
        std::string proxySetting;
        std::string address;
        std::string message;
    };
    // Two settings carry a user and password, and the messages expected for them hold neither. The
    // second case fails behind the proxy, so the message gives the proxy's own answer; the third
    // is refused for its scheme and names the variable it came from.
    const Case cases[] = {
        {"nothing listens at the proxy", "http://user:s3cret-word@" + closedProxy, server.address(),
         "could not connect to " + server.address() + ": proxy " + closedProxy + ": connection refused"},
        {"the proxy cannot reach the server", proxy.address(), closedServer,
         "could not connect to " + closedServer + ": proxy " + proxy.address() + " answered 500 Unable to connect"},
        {"not an http proxy", "socks5://user:s3cret-word@" + closedProxy, server.address(),
         "proxy setting https_proxy is not usable: scheme \"socks5\" is not supported (only http://)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.writeConfig(contextFor(c.address, false));
        auto result = home.zarnctl({"projects", "list"}).env("https_proxy", c.proxySetting).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // An exact comparison, so a password anywhere in the output would fail it.
        EXPECT_EQ(result.err, c.message + "\n");
    }
    EXPECT_EQ(server.callCount(), 0u);
}

// A port whose backlog is full: a further connect waits for an answer that
// never comes, as for a host that drops the first packet.
class FullBacklog {
public:
    // Binds to port 0 so that the kernel picks a free one, then reads the number back with
    // getsockname, which is why that call must follow bind.
    FullBacklog() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // On Linux a backlog of 0 still leaves room for one finished connection, which the filler
        // below takes.
        listen(listener_, 0);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        // Succeeds although nothing calls accept, since the kernel completes the handshake for the
        // queue. It must stay open to keep the queue full, so only the destructor closes it.
        connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~FullBacklog() {
        close(filler_);
        close(listener_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

TEST(Transport, AnInterruptEndsTheConnectAndTheHandshake) {
    FullBacklog unanswered;
    SilentPort silent;
    struct Case {
        std::string name;
        std::string address;
        bool tls;
    };
    // The first address never completes the TCP connection. The second does, and then leaves the
    // TLS handshake without an answer, so the two cases interrupt different waits.
    const Case cases[] = {
        {"while connecting", unanswered.address(), false},
        {"during the TLS handshake", silent.address(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        home.writeConfig(contextFor(c.address, c.tls));
        auto process = home.zarnctl({"-verbose", "2", "projects"}).start();
        std::string dialing = "dialing " + c.address + "\n";
        // The trace line is printed just before the dial, so it marks the moment from which an
        // interrupt can hit the connect.
        ASSERT_TRUE(waitUntil([&] { return process->errSoFar().ends_with(dialing); })) << process->errSoFar();
        std::this_thread::sleep_for(100ms);  // into the wait
        // Taken before the signal, so that the interrupt can be shown to add exactly one line.
        std::string before = process->errSoFar();
        process->signal(SIGINT);
        auto result = process->wait();
        // 128 plus 2, the number of SIGINT, as shells report a program ended by that signal.
        EXPECT_EQ(result.exitCode, 130) << describe(result);
        EXPECT_EQ(result.err, before + "context canceled\n");
    }
}

TEST(Transport, AnInterruptEndsATlsCallInFlight) {
    TempHome home;
    TestCa ca(home.file("ca"));
    RecordingServer server(ca.issueLocalhost().pem);
    // The reply is held until the call is cancelled, so the answer cannot arrive ahead of the
    // interrupt.
    server.script(kList, Reply{grpc::StatusCode::OK, "", oneProject().SerializeAsString(), kUntilCancelled});
    home.writeConfig(contextFor("localhost:" + std::to_string(server.port()), true));
    auto process = home.zarnctl({"projects", "list"}).env("SSL_CERT_FILE", ca.certPath()).start();
    // Waiting for the server to see the call makes sure the interrupt hits the call and not the
    // connect or the handshake.
    ASSERT_TRUE(server.waitForCalls(1));
    process->signal(SIGINT);
    auto result = process->wait();
    EXPECT_EQ(result.exitCode, 130) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "context canceled\n");
}

TEST(Transport, ASilentTlsServerEndsAfterTenSeconds) {
    SilentPort silent;
    TempHome home;
    home.writeConfig(contextFor(silent.address(), true));
    // The 30 seconds are the test's limit and must stay above the program's own 10, or the run
    // would be ended before the message appears.
    auto result = home.zarnctl({"projects"}).timeout(30s).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "could not connect to " + silent.address() + ": no answer within 10s\n");
}

// -wait against the emulator through a relay that the test cuts.
class WaitThroughRelay {
public:
    // The relay needs the emulator's address, so the emulator must be declared, and with that
    // constructed, before it. The delay of 1500ms keeps a new VM in "creating" long enough for a
    // test to cut the connection.
    WaitThroughRelay() : emulator({"--transition-delay", "1500ms"}), relay("127.0.0.1", portOf(emulator.address())) {
        // Leaves ready false, which the tests assert on before they do anything else.
        if (!emulator.started() || !relay.listening()) return;
        TestContext context = emulator.context();
        // The emulator's own settings with the address replaced, so that every call passes through
        // the relay and can be cut there.
        context.remoteAddr = relay.address();
        context.project = "shop";
        context.dataCenter = "us-east-1";
        context.billingAccount = "ba-demo";
        home.writeConfig(context);
        // The VM is created inside this project, so it has to exist first.
        ready = home.zarnctl({"projects", "create", "shop"}).run().exitCode == 0;
    }

    // Returns while the program is still waiting, so the caller can cut the relay in the meantime.
    std::unique_ptr<Process> createAndWait(const std::string& timeout) {
        return home
            .zarnctl({"vm", "create", "-machine-type", "std-a1", "-image", "linux-server-24", "-wait", "-timeout",
                      timeout, "-id", "web"})
            .start();
    }

    static int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

    Emulator emulator;
    TcpRelay relay;
    TempHome home;
    bool ready = false;
};

TEST(Transport, AConnectionDroppedDuringWaitIsDialledAgain) {
    WaitThroughRelay w;
    ASSERT_TRUE(w.ready) << w.emulator.describeStart();
    auto process = w.createAndWait("1m");
    // The VM must exist and the wait must have begun before the cut; an earlier one would hit the
    // create call instead.
    ASSERT_TRUE(waitUntil([&] { return process->errSoFar().find("vm web is creating") != std::string::npos; }))
        << process->errSoFar();
    // Read before the cut, since the program may dial again as soon as its connection drops.
    int before = w.relay.accepted();
    // The relay goes on listening, so the new connection finds it at the same address.
    w.relay.dropAll();
    auto result = process->wait();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_NE(result.err.find("vm web is running\n"), std::string::npos) << result.err;
    EXPECT_GT(w.relay.accepted(), before);  // a second connection carried the rest of the wait
}

TEST(Transport, AConnectionThatStaysDownIsTheCauseOfTheTimeout) {
    WaitThroughRelay w;
    ASSERT_TRUE(w.ready) << w.emulator.describeStart();
    // Twice the emulator's delay of 1500ms: with the connection up, the VM would be running in
    // time, so the timeout comes from the cut.
    auto process = w.createAndWait("3s");
    ASSERT_TRUE(waitUntil([&] { return process->errSoFar().find("vm web is creating") != std::string::npos; }))
        << process->errSoFar();
    // Listening stops first; the other way round, the program could connect again between the two
    // calls and finish its wait.
    w.relay.stopListening();
    w.relay.dropAll();
    auto result = process->wait();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.out, "");
    // The timeout message carries the last connection error, with the relay's address, as its
    // cause.
    EXPECT_TRUE(result.err.ends_with("timed out waiting for vm web to be running: could not connect to " +
                                     w.relay.address() + ": connection refused\n"))
        << result.err;
}

}  // namespace
}  // namespace zarn::test
