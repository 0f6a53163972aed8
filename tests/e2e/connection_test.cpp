// The one connection of a run: TLS against a test CA with the chain checked
// here (unknown authority, host name, validity dates), roots from a bundle
// file or a hashed directory, plaintext with the bearer header, the headers a
// run carries, connection failures reported with their cause, the ten-second
// connect limit, and an interrupt ending a call or a connect.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <functional>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Replies for the project list are scripted under this name, the only RPC these tests expect to
// succeed.
const std::string kList = rpcName("ProjectService", "ListProjects");

// Its single id is what the expected output "- id: p-1" is made from.
v1::ListProjectsResponse oneProject() {
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    return page;
}

// For tests where only the address and the certificate matter; the key and context name keep the
// defaults of TestContext.
TestContext tlsContext(const std::string& remoteAddr) {
    TestContext context;
    context.remoteAddr = remoteAddr;
    context.disableTls = false;
    return context;
}

TEST(Connection, TlsWithTrustedRootsCarriesTheKey) {
    TempHome home;
    TestCa ca(home.file(""));
    // Passing a certificate makes the server speak TLS; tests that construct it without one get
    // plaintext.
    RecordingServer server(ca.issueLocalhost().pem);
    server.reply(kList, oneProject());
    TestContext context;
    // The host is spelled as a name because the client checks the certificate against the host it
    // dialed.
    context.remoteAddr = "localhost:" + std::to_string(server.port());
    context.disableTls = false;
    context.apiKey = "sekrit-key";
    home.writeConfig(context);

    auto result = home.zarnctl({"-verbose", "2", "projects", "list"}).env("SSL_CERT_FILE", ca.certPath()).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
    // The whole text is compared, so the order is fixed as well: the request line comes before the
    // connection is set up, and the roots are chosen before dialing. A further verbose line
    // anywhere would fail here.
    EXPECT_EQ(result.err,
              "running zarnctl\nusing context test\nrequesting project list\n"
              "enabling tls connection using system cert pool\ndialing " + context.remoteAddr + "\n");
    ASSERT_EQ(server.callCount(), 1u);
    EXPECT_EQ(server.call(0).header("authorization"), "Bearer sekrit-key");
    // Without a session token the header must be absent, not sent empty.
    EXPECT_EQ(server.call(0).header("x-session-token"), std::nullopt);
    EXPECT_EQ(result.err.find("sekrit-key"), std::string::npos);
}

TEST(Connection, TlsRootsFromCertDirectory) {
    TempHome home;
    TestCa ca(home.file(""));
    RecordingServer server(ca.issueLocalhost().pem);
    server.reply(kList, oneProject());
    // The file has an ordinary name. OpenSSL's own directory lookup goes by subject hash names, so
    // this passes only if certificates are found under other names too; the hash link case has its
    // own test below.
    home.writeFile("certs/test-ca.pem", ca.certPem());
    TestContext context;
    context.remoteAddr = "localhost:" + std::to_string(server.port());
    context.disableTls = false;
    home.writeConfig(context);

    auto result = home.zarnctl({"projects"}).env("SSL_CERT_DIR", home.file("certs")).run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
}

// With both variables set both sources count: the server's CA may be in
// either one, the other holding an unrelated CA (of another name: a root of
// the same name in the file hides the directory's).
TEST(Connection, TlsRootsFromBothTheFileAndTheDirectory) {
    // Each source in turn holds the CA that matters, so a program that let one variable replace
    // the other would fail one of the two rounds.
    for (const bool inDirectory : {true, false}) {
        SCOPED_TRACE(inDirectory ? "the CA in SSL_CERT_DIR" : "the CA in SSL_CERT_FILE");
        TempHome home;
        TestCa ca(home.file("ca"));
        TestCa other(home.file("other"), {"elsewhere"});
        RecordingServer server(ca.issueLocalhost().pem);
        server.reply(kList, oneProject());
        // With inDirectory true, root.pem holds the server's CA and bundle.pem the unrelated one;
        // with false they swap.
        home.writeFile("certs/root.pem", (inDirectory ? ca : other).certPem());
        home.writeFile("bundle.pem", (inDirectory ? other : ca).certPem());
        TestContext context;
        context.remoteAddr = "localhost:" + std::to_string(server.port());
        context.disableTls = false;
        home.writeConfig(context);

        auto result = home.zarnctl({"projects"})
                          .env("SSL_CERT_FILE", home.file("bundle.pem"))
                          .env("SSL_CERT_DIR", home.file("certs"))
                          .run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
    }
}

TEST(Connection, RefusedCertificatesNeverCarryACall) {
    struct Case {
        std::string name;
        // A function, because the two CAs exist only once the loop has made a home for the case.
        std::function<ServerCertificate(const TestCa& trusted, const TestCa& unknown)> certificate;
        std::string host;  // the host dialed
        // Only the presence of a value is tested below; the path passed to the program is always
        // that of the trusted CA.
        std::optional<std::string> rootsFile;  // SSL_CERT_FILE: the trusted CA unless nullopt
        std::string cause;
    };
    constexpr long kHour = 60 * 60;
    const Case cases[] = {
        {"signed by an unknown CA", [](const TestCa&, const TestCa& unknown) { return unknown.issueLocalhost(); },
         "localhost", "", "certificate signed by unknown authority"},
        {"the test CA is not among the system's roots",
         [](const TestCa& trusted, const TestCa&) { return trusted.issueLocalhost(); }, "localhost", std::nullopt,
         "certificate signed by unknown authority"},
        {"for another host name",
         [](const TestCa& trusted, const TestCa&) { return trusted.issue("other.example", {"other.example"}, {}); },
         "localhost", "", "certificate is not valid for localhost"},
        {"for a name, dialed by IP address",
         [](const TestCa& trusted, const TestCa&) { return trusted.issue("localhost", {"localhost"}, {}); },
         "127.0.0.1", "", "certificate is not valid for 127.0.0.1"},
        {"expired",
         [](const TestCa& trusted, const TestCa&) {
             // Offsets in seconds: from -7200 to -3600, a period that ended an hour ago. The wide
             // margin keeps small clock differences from changing the outcome.
             return trusted.issue("localhost", {"localhost"}, {}, Validity{-2 * kHour, -kHour});
         },
         "localhost", "", "certificate has expired"},
        {"not yet valid",
         [](const TestCa& trusted, const TestCa&) {
             // The mirror image, from 3600 to 7200: the period starts an hour from now.
             return trusted.issue("localhost", {"localhost"}, {}, Validity{kHour, 2 * kHour});
         },
         "localhost", "", "certificate is not yet valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        TestCa trusted(home.file("trusted"));
        TestCa unknown(home.file("unknown"));
        RecordingServer server(c.certificate(trusted, unknown).pem);
        server.relaxed();
        std::string address = c.host + ":" + std::to_string(server.port());
        home.writeConfig(tlsContext(address));

        auto command = home.zarnctl({"projects"});
        // With nullopt the variable stays unset and the run falls back to the system's roots,
        // which do not include the test CA.
        if (c.rootsFile) command.env("SSL_CERT_FILE", trusted.certPath());
        auto result = command.run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "could not connect to " + address + ": " + c.cause + "\n");
        // The key travels as a call header, so no call recorded means that it was not delivered to
        // a server whose certificate was refused.
        EXPECT_EQ(server.callCount(), 0u);
    }
}

TEST(Connection, TlsRootsFromAHashedDirectoryAndByIpAddress) {
    // The variable decides which source of roots is used: the link directory for SSL_CERT_DIR, the
    // CA file otherwise.
    struct Case {
        std::string name;
        std::string host;
        std::string variable;
    };
    const Case cases[] = {
        {"a directory holding only the hash link", "localhost", "SSL_CERT_DIR"},
        {"an IP address named in the certificate", "127.0.0.1", "SSL_CERT_FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        TestCa ca(home.file("ca"));
        // Kept apart from the CA's own directory, so that the hash link is the only entry through
        // which the root can be found.
        ca.writeHashLink(home.file("hashed"));
        RecordingServer server(ca.issueLocalhost().pem);
        server.reply(kList, oneProject());
        home.writeConfig(tlsContext(c.host + ":" + std::to_string(server.port())));
        auto result = home.zarnctl({"projects"})
                          .env(c.variable, c.variable == "SSL_CERT_DIR" ? home.file("hashed") : ca.certPath())
                          .run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
    }
}

TEST(Connection, FailuresAreReportedWithTheirCause) {
    struct Case {
        std::string name;
        // Called inside the loop, so the closed port is picked just before it is dialed, leaving
        // other processes little time to take it.
        std::function<std::string()> address;
        bool tls;
        std::string cause;
    };
    // Both servers are shared by all cases, which lets the counts after the loop cover the whole
    // table.
    RecordingServer plaintext;
    plaintext.relaxed();
    // The CA needs a home that outlives the loop, since each case creates and drops its own.
    TempHome caHome;
    TestCa ca(caHome.file(""));
    RecordingServer tls(ca.issueLocalhost().pem);
    tls.relaxed();
    const Case cases[] = {
        {"a closed port", [] { return "127.0.0.1:" + std::to_string(closedPort()); }, false, "connection refused"},
        {"a name that does not resolve", [] { return std::string("nowhere.invalid:443"); }, false, "host not found"},
        {"TLS against a plaintext server", [&] { return plaintext.address(); }, true, "server does not speak TLS"},
        {"plaintext against a TLS server", [&] { return "localhost:" + std::to_string(tls.port()); }, false,
         "server expects TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::string address = c.address();
        TestContext context;
        context.remoteAddr = address;
        // The tls field says what the client speaks, not the server; the last two cases set the
        // two against each other.
        context.disableTls = !c.tls;
        home.writeConfig(context);
        // The roots are supplied in every case so that the TLS one gets as far as the handshake
        // and does not fail earlier on loading them.
        auto result = home.zarnctl({"projects", "list"}).env("SSL_CERT_FILE", ca.certPath()).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "could not connect to " + address + ": " + c.cause + "\n");
    }
    EXPECT_EQ(plaintext.callCount(), 0u);
    EXPECT_EQ(tls.callCount(), 0u);
}

TEST(Connection, MissingRootsFailBeforeConnecting) {
    TempHome home;
    TestContext context;
    // No server is needed: the error must be about the roots, and a run that dialed first would
    // report a connection failure instead.
    context.remoteAddr = "localhost:1";
    context.disableTls = false;
    home.writeConfig(context);
    auto result = home.zarnctl({"projects"}).env("SSL_CERT_FILE", home.file("none.pem")).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    // rfind with position 0 is a prefix test. The rest of the message, the cause, is left open.
    EXPECT_EQ(result.err.rfind("could not get system cert pool for tls connection: ", 0), 0u) << result.err;
}

TEST(Connection, PlaintextHeaders) {
    // In the expected values nullopt means that the header must be missing, so a run with an empty
    // key may not send a bare "Bearer".
    struct Case {
        std::string name;
        std::string apiKey;
        std::vector<std::string> extraArgs;
        std::optional<std::string> authorization;
        std::optional<std::string> session;
    };
    const Case cases[] = {
        {"key only", "k1", {}, "Bearer k1", std::nullopt},
        {"session token only", "", {"-session", "tok"}, std::nullopt, "tok"},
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
        // Only the cases passing -session can end here, so "key only" is checked in either kind of
        // build. The scripted reply goes unused on this path, hence the relaxed() call before
        // moving on.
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
    // The limit of 30 seconds lies well above the program's own 10, so a run that ends by itself
    // is told apart from one that hangs.
    auto result = home.zarnctl({"projects"}).timeout(std::chrono::seconds(30)).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "could not connect to " + port.address() + ": no answer within 10s\n");
}

TEST(Connection, InterruptEndsTheCallInFlight) {
    TempHome home;
    RecordingServer server;
    // The reply carries a complete project page, so the empty output checked below shows that an
    // interrupted run prints none of it.
    server.script(kList, Reply{grpc::StatusCode::OK, "", oneProject().SerializeAsString(), kUntilCancelled});
    home.writeConfigFor(server.port());
    auto process = home.zarnctl({"projects", "list"}).start();
    // The signal has to wait until the server holds the call; sent sooner, it would interrupt the
    // start or the connect instead.
    ASSERT_TRUE(server.waitForCalls(1));
    process->signal(SIGINT);
    process->signal(SIGINT);  // later signals are absorbed
    auto result = process->wait();
    // 130 is 128 + 2, the shell's convention for SIGINT, here returned as an ordinary exit code.
    EXPECT_EQ(result.exitCode, 130) << describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "context canceled\n");
}

TEST(Connection, TerminationEndsTheConnectWait) {
    TempHome home;
    SilentPort port;
    TestContext context;
    context.remoteAddr = port.address();
    home.writeConfig(context);
    // The verbose lines are the only sign from outside of how far the run has come, and the wait
    // below depends on them.
    auto process = home.zarnctl({"-verbose", "2", "projects"}).start();
    // The connection is made at once (the port's backlog takes it); the wait
    // is for the server's first answer, after the request line.
    std::string requesting = "requesting project list\ntls disabled\ndialing " + port.address() + "\n";
    // Once the dialing line is out, the run has passed its setup and the signal lands in the wait
    // for the server. Other lines may precede these three, so only the end is matched.
    ASSERT_TRUE(waitUntil([&] { return process->errSoFar().ends_with(requesting); })) << process->errSoFar();
    // Taken before the signal, so that the last check allows exactly one further line.
    std::string before = process->errSoFar();
    process->signal(SIGTERM);
    auto result = process->wait();
    // 128 + 15 for SIGTERM, so callers can tell the two signals apart although the message is the
    // same.
    EXPECT_EQ(result.exitCode, 143) << describe(result);
    EXPECT_EQ(result.err, before + "context canceled\n");
}

}  // namespace
}  // namespace zarn::test
