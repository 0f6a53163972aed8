// The built zarn-emulator as a process: what it prints on start, the key it
// generates, a clean stop on SIGINT and SIGTERM, the state file across a
// SIGKILL, TLS, faults from the environment, and refused options.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "org/zarn/compute/v1/auth.grpc.pb.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace cv1 = org::zarn::compute::v1;

// A started emulator with the address (and generated key) it printed.
struct Started {
    std::unique_ptr<Process> process;
    std::string address;
    std::string apiKey;  // only when the emulator generated it
};

Started startEmulator(Command command, bool expectKey) {
    Started s;
    s.process = command.start();
    bool ready = waitUntil([&] {
        std::string out = s.process->outSoFar();
        return out.find("address ") != std::string::npos && (!expectKey || out.find("\napi-key ") != std::string::npos);
    });
    std::string out = s.process->outSoFar();
    EXPECT_TRUE(ready) << "stdout: " << out << "\nstderr: " << s.process->errSoFar();
    std::smatch m;
    if (std::regex_search(out, m, std::regex("^address (\\S+)\n"))) s.address = m[1];
    if (std::regex_search(out, m, std::regex("\napi-key (\\S+)\n"))) s.apiKey = m[1];
    return s;
}

Command emulator(std::vector<std::string> args) {
    return Command(ZARN_EMULATOR_BIN, std::move(args)).timeout(std::chrono::seconds(30));
}

grpc::Status getProfile(const std::shared_ptr<grpc::Channel>& channel, const std::string& key, cv1::Profile* out) {
    auto stub = cv1::AuthService::NewStub(channel);
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + key);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return stub->Get(&context, {}, out);
}

std::shared_ptr<grpc::Channel> plaintext(const std::string& address) {
    return grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
}

TEST(EmulatorProcess, PrintsItsAddressAndAGeneratedKeyAndStopsCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        Started emu = startEmulator(emulator({"--log-calls"}), true);
        ASSERT_TRUE(std::regex_match(emu.address, std::regex("127\\.0\\.0\\.1:[1-9][0-9]*"))) << emu.address;
        ASSERT_FALSE(emu.apiKey.empty());
        cv1::Profile profile;
        grpc::Status status = getProfile(plaintext(emu.address), emu.apiKey, &profile);
        ASSERT_TRUE(status.ok()) << status.error_message();
        EXPECT_EQ(profile.email_address(), "demo@zarn.example");
        EXPECT_EQ(getProfile(plaintext(emu.address), "zk_not_a_key", &profile).error_code(),
                  grpc::StatusCode::UNAUTHENTICATED);

        emu.process->signal(sig);
        RunResult result = emu.process->wait();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_NE(result.err.find(sig == SIGTERM ? "stopped on SIGTERM" : "stopped on SIGINT"), std::string::npos);
        EXPECT_NE(result.err.find("AuthService/Get 0"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("AuthService/Get 16"), std::string::npos) << result.err;
        // The key is shown once, on standard output, and never logged.
        EXPECT_EQ(result.err.find(emu.apiKey), std::string::npos);
        EXPECT_EQ(result.err.find("zk_not_a_key"), std::string::npos);
    }
}

TEST(EmulatorProcess, AKilledEmulatorKeepsWhatItAnswered) {
    TempHome dir;
    const std::string state = dir.file("state.bin");
    const std::string key = "zk_process_test";
    auto command = emulator({"--state", state}).env("ZARN_EMULATOR_API_KEY", key);
    {
        Started emu = startEmulator(command, false);
        EXPECT_TRUE(emu.apiKey.empty());  // a given key is not printed
        auto stub = cv1::ProjectService::NewStub(plaintext(emu.address));
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + key);
        cv1::CreateProjectRequest request;
        request.mutable_project()->set_id("survivor");
        request.mutable_project()->set_billing_account_id("ba-demo");
        cv1::Project created;
        grpc::Status status = stub->CreateProject(&context, request, &created);
        ASSERT_TRUE(status.ok()) << status.error_message();
        emu.process->signal(SIGKILL);
        EXPECT_EQ(emu.process->wait().termSignal, SIGKILL);
    }
    Started again = startEmulator(command, false);
    auto stub = cv1::ProjectService::NewStub(plaintext(again.address));
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + key);
    cv1::ListProjectsResponse list;
    grpc::Status status = stub->ListProjects(&context, {}, &list);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(list.projects_size(), 1);
    EXPECT_EQ(list.projects(0).id(), "survivor");
    EXPECT_EQ(dir.fileMode("state.bin"), mode_t(0600));
    EXPECT_EQ(dir.readFile("state.bin")->find(key), std::string::npos);
}

TEST(EmulatorProcess, ServesTlsWithTheGivenCertificate) {
    TempHome dir;
    TestCa ca(dir.path());
    ServerCertificate cert = ca.issueLocalhost();
    Started emu = startEmulator(
        emulator({"--listen", "localhost:0", "--tls-cert", cert.certPath, "--tls-key", cert.keyPath, "--api-key", "k"}),
        false);
    ASSERT_EQ(emu.address.rfind("localhost:", 0), 0u) << emu.address;
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = ca.certPem();
    cv1::Profile profile;
    grpc::Status status = getProfile(grpc::CreateChannel(emu.address, grpc::SslCredentials(ssl)), "k", &profile);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_FALSE(getProfile(plaintext(emu.address), "k", &profile).ok());
}

TEST(EmulatorProcess, FaultsComeFromTheEnvironmentToo) {
    Started emu = startEmulator(emulator({"--api-key", "k", "--fault", "AuthService/Get=PERMISSION_DENIED"})
                                    .env("ZARN_EMULATOR_FAULTS", "ListRegions=NOT_FOUND;CreateVM=@1s"),
                                false);
    auto regions = cv1::RegionService::NewStub(plaintext(emu.address));
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer k");
    cv1::ListRegionsResponse list;
    grpc::Status status = regions->ListRegions(&context, {}, &list);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(status.error_message(), "injected fault");
    cv1::Profile profile;
    EXPECT_EQ(getProfile(plaintext(emu.address), "k", &profile).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

TEST(EmulatorProcess, RefusesBadOptionsAndBrokenState) {
    TempHome dir;
    dir.writeFile("broken.bin", "\xff\xff\xff not a state");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--seed", "many"}, 2, "invalid --seed \"many\""},
        {{"--tls-cert", "cert.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--fault", "ListVMs=SOMETIMES"}, 2, "invalid fault \"ListVMs=SOMETIMES\""},
        {{"--transition-delay", "soon"}, 2, "invalid duration \"soon\""},
        {{"--state", dir.file("broken.bin")}, 1, "is not a valid state"},
        {{"--listen", "nonsense"}, 1, "listen address must be host:port"},
    };
    for (const auto& c : cases) {
        RunResult result = emulator(c.args).run();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
        EXPECT_EQ(result.out, "");
    }
    // The broken file is left as it was.
    EXPECT_EQ(dir.readFile("broken.bin"), "\xff\xff\xff not a state");
}

}  // namespace
}  // namespace zarn::test
