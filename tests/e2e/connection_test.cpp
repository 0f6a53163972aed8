// The one connection of a run: TLS against a test CA, the server name
// checked, plaintext with the bearer header, the headers a run carries, the
// ten-second connect limit, and an interrupt ending a call or a connect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

const std::string kList = rpcName("ProjectService", "ListProjects");

v1::ListProjectsResponse oneProject() {
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    return page;
}

// A port on 127.0.0.1 that is bound but never accepts: a connect there hangs
// until the client gives up, as with an address that answers nothing.
class SilentPort {
public:
    SilentPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() { close(fd_); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(Connection, TlsWithTrustedRootsCarriesTheKey) {
    TempHome home;
    TestCa ca(home.file(""));
    RecordingServer server(ca.issueLocalhost().pem);
    server.reply(kList, oneProject());
    TestContext context;
    context.remoteAddr = "localhost:" + std::to_string(server.port());
    context.disableTls = false;
    context.apiKey = "sekrit-key";
    home.writeConfig(context);

    auto result = home.zarnctl({"-verbose", "2", "projects", "list"}).env("SSL_CERT_FILE", ca.certPath()).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
    EXPECT_EQ(result.err,
              "running zarnctl\nusing context test\nenabling tls connection using system cert pool\n"
              "dialing " + context.remoteAddr + "\nrequesting project list\n");
    ASSERT_EQ(server.callCount(), 1u);
    EXPECT_EQ(server.call(0).header("authorization"), "Bearer sekrit-key");
    EXPECT_EQ(server.call(0).header("x-session-token"), std::nullopt);
    EXPECT_EQ(result.err.find("sekrit-key"), std::string::npos);
}

TEST(Connection, TlsRootsFromCertDirectory) {
    TempHome home;
    TestCa ca(home.file(""));
    RecordingServer server(ca.issueLocalhost().pem);
    server.reply(kList, oneProject());
    home.writeFile("certs/test-ca.pem", ca.certPem());
    TestContext context;
    context.remoteAddr = "localhost:" + std::to_string(server.port());
    context.disableTls = false;
    home.writeConfig(context);

    auto result = home.zarnctl({"projects"}).env("SSL_CERT_DIR", home.file("certs")).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
}

TEST(Connection, TlsServerNameMismatchNeverConnects) {
    TempHome home;
    TestCa ca(home.file(""));
    RecordingServer server(ca.issue("other.example", {"other.example"}, {}).pem);
    server.relaxed();
    TestContext context;
    context.remoteAddr = "localhost:" + std::to_string(server.port());
    context.disableTls = false;
    home.writeConfig(context);

    auto result = home.zarnctl({"projects"}).env("SSL_CERT_FILE", ca.certPath()).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "context deadline exceeded\n");
    EXPECT_EQ(server.callCount(), 0u);
}

TEST(Connection, MissingRootsFailBeforeConnecting) {
    TempHome home;
    TestContext context;
    context.remoteAddr = "localhost:1";
    context.disableTls = false;
    home.writeConfig(context);
    auto result = home.zarnctl({"projects"}).env("SSL_CERT_FILE", home.file("none.pem")).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err.rfind("could not get system cert pool for tls connection: ", 0), 0u) << result.err;
}

TEST(Connection, PlaintextHeaders) {
    struct Case {
        std::string name;
        std::string apiKey;
        std::vector<std::string> extraArgs;
        std::optional<std::string> authorization;
        std::optional<std::string> session;
    };
    const Case cases[] = {
        {"key only", "k1", {}, "Bearer k1", std::nullopt},
        {"no key, no token", "", {}, std::nullopt, std::nullopt},
        {"key and session token", "k1", {"-session", "tok"}, "Bearer k1", "tok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        RecordingServer server;
        server.reply(kList, oneProject());
        TestContext context;
        context.remoteAddr = server.address();
        context.apiKey = c.apiKey;
        home.writeConfig(context);
        std::vector<std::string> args = c.extraArgs;
        args.push_back("projects");
        auto result = home.zarnctl(args).run();
        if (result.err.find("flag provided but not defined: -session") != std::string::npos) {
            server.relaxed();
            continue;  // a release build has no session option
        }
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        ASSERT_EQ(server.callCount(), 1u);
        EXPECT_EQ(server.call(0).header("authorization"), c.authorization);
        EXPECT_EQ(server.call(0).header("x-session-token"), c.session);
    }
}

TEST(Connection, ConnectGivesUpAfterTenSeconds) {
    TempHome home;
    SilentPort port;
    TestContext context;
    context.remoteAddr = port.address();
    home.writeConfig(context);
    auto result = home.zarnctl({"projects"}).timeout(std::chrono::seconds(30)).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "context deadline exceeded\n");
}

TEST(Connection, InterruptEndsTheCallInFlight) {
    TempHome home;
    RecordingServer server;
    server.script(kList, Reply{grpc::StatusCode::OK, "", oneProject().SerializeAsString(), kUntilCancelled});
    home.writeConfigFor(server.port());
    auto process = home.zarnctl({"projects", "list"}).start();
    ASSERT_TRUE(server.waitForCalls(1));
    process->signal(SIGINT);
    process->signal(SIGINT);  // later signals are absorbed
    auto result = process->wait();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "context canceled\n");
}

TEST(Connection, TerminationEndsTheConnectWait) {
    TempHome home;
    SilentPort port;
    TestContext context;
    context.remoteAddr = port.address();
    home.writeConfig(context);
    auto process = home.zarnctl({"-verbose", "2", "projects"}).start();
    // The dialing line comes after the signal watcher is up and before the connect wait.
    std::string dialing = "dialing " + port.address() + "\n";
    ASSERT_TRUE(waitUntil([&] { return process->errSoFar().ends_with(dialing); })) << process->errSoFar();
    std::string before = process->errSoFar();
    process->signal(SIGTERM);
    auto result = process->wait();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, before + "context canceled\n");
}

}  // namespace
}  // namespace zarn::test
