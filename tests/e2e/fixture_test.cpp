// The end-to-end fixture itself, checked without the zarnctl binary: a real
// client against the recording server, and the process runner on /bin/sh.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <filesystem>
#include <future>

#include "config/config.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Drives the recording server through a real stub and the process runner through shell one-liners,
// then compares what came back with what was sent. Replies are queued by full method name before
// the call that uses them. The server's destructor turns an unused reply into a test failure, so a
// test that leaves one either calls relaxed() or destroys the server inside
// EXPECT_NONFATAL_FAILURE. The last test joins both halves: it runs zarnctl in a temporary home
// and relies on run() to scan its output for registered secrets.
const std::string kListProjects = rpcName("ProjectService", "ListProjects");
const std::string kCreateProject = rpcName("ProjectService", "CreateProject");

// The stub shares ownership of its channel, so a temporary channel is enough. It speaks no TLS and
// needs a server built without an identity.
std::unique_ptr<v1::ProjectService::Stub> plaintextClient(const RecordingServer& server) {
    return v1::ProjectService::NewStub(
        grpc::CreateChannel(server.address(), grpc::InsecureChannelCredentials()));
}

v1::ListProjectsRequest pageRequest(const std::string& token) {
    v1::ListProjectsRequest request;
    request.set_page_token(token);
    request.set_page_size(50);
    return request;
}

TEST(RecordingServerTest, AnswersInScriptOrderAndRecordsRequestAndMetadata) {
    RecordingServer server;
    v1::ListProjectsResponse first, second;
    first.add_projects()->set_id("alpha");
    first.set_page_token("next");
    second.add_projects()->set_id("beta");
    server.reply(kListProjects, first);
    server.reply(kListProjects, second);

    auto client = plaintextClient(server);
    // The tokens are written out, not taken from the answers: the first pass sends an empty token
    // and gets alpha, the second sends "next" and gets beta. Swapped replies would fail on the id.
    for (const auto& [token, wanted] : {std::pair{"", "alpha"}, std::pair{"next", "beta"}}) {
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer secret");
        v1::ListProjectsResponse response;
        grpc::Status status = client->ListProjects(&context, pageRequest(token), &response);
        ASSERT_TRUE(status.ok()) << status.error_message();
        ASSERT_EQ(response.projects_size(), 1);
        EXPECT_EQ(response.projects(0).id(), wanted);
    }

    EXPECT_EQ(server.methods(), (std::vector<std::string>{kListProjects, kListProjects}));
    EXPECT_EQ(server.request<v1::ListProjectsRequest>(1).page_token(), "next");
    EXPECT_EQ(server.request<v1::ListProjectsRequest>(1).page_size(), 50);
    EXPECT_EQ(server.call(0).header("authorization"), "Bearer secret");
    EXPECT_EQ(server.call(0).header("x-session-token"), std::nullopt);
    EXPECT_TRUE(server.unusedReplies().empty());
}

TEST(RecordingServerTest, ScriptedErrorAndUnscriptedCall) {
    RecordingServer server;
    server.fail(kCreateProject, grpc::StatusCode::ALREADY_EXISTS, "project exists");
    auto client = plaintextClient(server);

    grpc::ClientContext createContext;
    v1::Project created;
    grpc::Status failed = client->CreateProject(&createContext, v1::CreateProjectRequest(), &created);
    EXPECT_EQ(failed.error_code(), grpc::StatusCode::ALREADY_EXISTS);
    EXPECT_EQ(failed.error_message(), "project exists");

    grpc::ClientContext listContext;
    v1::ListProjectsResponse listed;
    // No ListProjects reply was queued: the server answers UNIMPLEMENTED and still records the
    // call, marked as not scripted.
    grpc::Status surprise = client->ListProjects(&listContext, pageRequest(""), &listed);
    EXPECT_EQ(surprise.error_code(), grpc::StatusCode::UNIMPLEMENTED);

    std::vector<RecordedCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].scripted);
    EXPECT_FALSE(calls[1].scripted);
    EXPECT_EQ(calls[1].method, kListProjects);
    server.relaxed();  // the surprise was the point of this test
}

// EXPECT_NONFATAL_FAILURE passes when its block raises exactly one non-fatal failure, on this
// thread, that contains the given text. The server lives inside the block so that its destructor
// has reported before the block ends.
TEST(RecordingServerTest, FailsTheTestOnLeftoversAndSurprises) {
    EXPECT_NONFATAL_FAILURE(
        {
            RecordingServer server;
            server.reply(kCreateProject, v1::Project());
        },
        "scripted reply for /org.zarn.compute.v1.ProjectService/CreateProject was never used");
    EXPECT_NONFATAL_FAILURE(
        {
            RecordingServer server;
            grpc::ClientContext context;
            v1::ListProjectsResponse response;
            plaintextClient(server)->ListProjects(&context, pageRequest(""), &response);
        },
        "unscripted call /org.zarn.compute.v1.ProjectService/ListProjects");
}

TEST(RecordingServerTest, DelayEndsWhenTheClientCancels) {
    RecordingServer server;
    server.reply(kListProjects, v1::ListProjectsResponse(), kUntilCancelled);
    auto client = plaintextClient(server);

    grpc::ClientContext context;
    // The stub call blocks until it is answered or cancelled, so it runs on its own thread while
    // this one waits and cancels.
    auto pending = std::async(std::launch::async, [&] {
        v1::ListProjectsResponse response;
        return client->ListProjects(&context, pageRequest(""), &response);
    });
    // A cancel sent before the server has seen the call could end it on the client alone, leaving
    // no call 0 to inspect below.
    ASSERT_TRUE(server.waitForCalls(1));
    context.TryCancel();

    EXPECT_EQ(pending.get().error_code(), grpc::StatusCode::CANCELLED);
    // The client can have its status before the server notices the cancel, so the flag is polled,
    // not read once.
    EXPECT_TRUE(waitUntil([&] { return server.call(0).cancelled; }));
}

TEST(RecordingServerTest, TlsWithTheTestCa) {
    TempHome home;
    TestCa ca(home.file("tls"));
    ServerCertificate localhost = ca.issueLocalhost();
    ServerCertificate elsewhere = ca.issue("elsewhere.example", {"elsewhere.example"}, {});

    grpc::SslCredentialsOptions trustTestCa;
    trustTestCa.pem_root_certs = ca.certPem();
    auto callOver = [&](const TlsIdentity& identity) {
        RecordingServer server(identity);
        // When the client refuses the certificate, the queued reply stays unused; without
        // relaxed() the server's destructor would report that as a failure.
        server.relaxed();
        server.reply(kListProjects, v1::ListProjectsResponse());
        // The client checks the certificate against the host part of this target, so the target
        // must carry the name localhost.
        auto channel = grpc::CreateChannel("localhost:" + std::to_string(server.port()),
                                           grpc::SslCredentials(trustTestCa));
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        v1::ListProjectsResponse response;
        return v1::ProjectService::NewStub(channel)->ListProjects(&context, pageRequest(""),
                                                                   &response);
    };

    EXPECT_TRUE(callOver(localhost.pem).ok());
    EXPECT_FALSE(callOver(elsewhere.pem).ok()) << "a certificate for another host is refused";
}

TEST(TempHomeTest, FilesModesConfigAndRemoval) {
    std::string path;
    {
        TempHome home;
        path = home.path();
        home.writeFile("a/b/secret", "text", 0600);
        EXPECT_EQ(home.readFile("a/b/secret"), "text");
        EXPECT_EQ(home.fileMode("a/b/secret"), 0600u);
        EXPECT_EQ(home.readFile("missing"), std::nullopt);
        home.writeFile("locked/file", "x", 0000);
        // Has to follow the write, since an ordinary user cannot create files in a directory
        // without permissions. Removing the home then means giving the directory its permissions
        // back before its content can be deleted.
        std::filesystem::permissions(home.file("locked"), std::filesystem::perms::none);

        home.writeConfigFor(4242);
        EXPECT_EQ(home.fileMode(".config/zarn/zarn.yml"), 0600u);
        Result<Config> loaded = loadConfig(home.configPath());
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        Config::Found found = loaded->findByName("");
        ASSERT_FALSE(found.error) << found.error->text();
        EXPECT_EQ(found.key.remoteAddr, "127.0.0.1:4242");
        EXPECT_TRUE(found.key.disableTls);
        EXPECT_EQ(found.key.apiKey, "test-api-key");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProcessTest, StreamsStatusAndMinimalEnvironment) {
    // cat ends once standard input is closed, so reaching the exit shows that the runner closes it
    // after the text. ${USER-unset} prints "unset" when USER is absent, but not when it is empty,
    // so the parent's value is not passed on.
    RunResult result = Command("/bin/sh", {"-c", "cat; echo \"$HOME|$EXTRA|${USER-unset}\"; "
                                                 "echo oops >&2; exit 3"})
                           .home("/nowhere")
                           .env("EXTRA", "x")
                           .stdinText("typed\n")
                           .run();
    EXPECT_EQ(result.exitCode, 3) << describe(result);
    EXPECT_EQ(result.out, "typed\n/nowhere|x|unset\n");
    EXPECT_EQ(result.err, "oops\n");
}

TEST(ProcessTest, TimeOutKillsTheChild) {
    // exec puts sleep in the shell's place, so the kill hits the sleeping process itself. As a
    // child of the shell it could outlive the kill and keep the output pipes open.
    RunResult result =
        Command("/bin/sh", {"-c", "exec sleep 30"}).timeout(std::chrono::milliseconds(200)).run();
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.termSignal, SIGKILL);
}

TEST(ProcessTest, SignalAfterACondition) {
    // The trap is set before "ready" is printed, so a SIGINT sent after that word cannot meet the
    // default action. The shell runs a trap once the current command has ended, so sleeps of 0.05
    // seconds keep the reaction short.
    auto process = Command("/bin/sh", {"-c", "trap 'echo interrupted; exit 7' INT; echo ready; "
                                             "while :; do sleep 0.05; done"})
                       .start();
    ASSERT_TRUE(waitUntil([&] { return process->outSoFar() == "ready\n"; }));
    process->signal(SIGINT);
    RunResult result = process->wait();
    EXPECT_EQ(result.exitCode, 7) << describe(result);
    EXPECT_EQ(result.out, "ready\ninterrupted\n");
}

}  // namespace
// The scan of every zarnctl run: a secret of the test on either stream fails
// the test, unless the command is declared to print it once on standard output.
TEST(ProcessTest, SecretsInTheOutputFailTheTest) {
    TempHome home;
    const std::string secret = "zk_scan_0123456789";
    TestContext context;
    context.contextName = secret;  // `config current` prints it, `config use` echoes it
    context.remoteAddr = "127.0.0.1:1";
    home.writeConfig(context);
    registerSecret(secret);

    EXPECT_NONFATAL_FAILURE(home.zarnctl({"config", "current"}).run(), "1 time(s) on standard output");
    // Stands outside the failure macro, so a scan failure in this run would fail the test.
    home.zarnctl({"config", "current"}).allowSecretOnStdout(secret).run();  // declared: once is fine
    // The command refuses this name and echoes it in the error. The secret is then part of a
    // longer word, and the scan still has to find it.
    EXPECT_NONFATAL_FAILURE(home.zarnctl({"config", "use", "no-" + secret}).run(), "on standard error of");
    // A session token given as an option is a secret of the test too.
    EXPECT_NONFATAL_FAILURE(home.zarnctl({"-session", "tok-0123456789", "config", "use", "tok-0123456789"}).run(),
                            "secret \"tok-0123456789\" on standard error");
}

}  // namespace zarn::test
