// The emulator as any gRPC server: a client that knows none of its protos
// (tests/tools/grpc_probe.cpp, speaking only gRPC's reflection and health
// protocols) lists its services, describes a method from the descriptors the
// server sends, and finds it SERVING; those answers carry request IDs too.
#include <gtest/gtest.h>

#include <regex>

#include "support/emulator.h"
#include "support/process.h"

namespace zarn::test {
namespace {

RunResult probe(const Emulator& emulator, std::vector<std::string> words) {
    words.insert(words.begin(), emulator.address());
    return Command(ZARN_GRPC_PROBE_BIN, words).run();
}

TEST(GenericClients, ReflectionListsEveryServiceAndDescribesAMethod) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    RunResult listed = probe(emulator, {"list"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    std::vector<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {
        "grpc.health.v1.Health",
        "grpc.reflection.v1alpha.ServerReflection",
        "org.zarn.compute.v1.ApiKeyService",
        "org.zarn.compute.v1.AuthService",
        "org.zarn.compute.v1.BillingAccountService",
        "org.zarn.compute.v1.DataCenterService",
        "org.zarn.compute.v1.NetworkService",
        "org.zarn.compute.v1.ObjectStorageService",
        "org.zarn.compute.v1.ProjectService",
        "org.zarn.compute.v1.RegionService",
        "org.zarn.compute.v1.SshKeyService",
        "org.zarn.compute.v1.VMService",
    };
    EXPECT_EQ(names, expected);

    RunResult described = probe(emulator, {"describe", "org.zarn.compute.v1.VMService.GetVM"});
    ASSERT_EQ(described.exitCode, 0) << describe(described);
    EXPECT_EQ(described.out.rfind("rpc GetVM(org.zarn.compute.v1.GetVMRequest) returns "
                                  "(org.zarn.compute.v1.GetVMResponse)\nmessage GetVMRequest {\n",
                                  0),
              0u)
        << described.out;
    EXPECT_NE(described.out.find("string project_id = 1;"), std::string::npos) << described.out;
    // The answer's message comes from another file (the VM), sent beside it.
    EXPECT_NE(described.out.find("message GetVMResponse {\n  .org.zarn.compute.v1.VM VM = 1;"), std::string::npos)
        << described.out;

    RunResult unknown = probe(emulator, {"describe", "org.zarn.compute.v1.NoService.GetVM"});
    EXPECT_EQ(unknown.exitCode, 1) << describe(unknown);
}

TEST(GenericClients, TheHealthServiceAnswersServingWithARequestId) {
    Emulator emulator({"--log-calls"});
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    RunResult health = probe(emulator, {"health"});
    ASSERT_EQ(health.exitCode, 0) << describe(health);
    EXPECT_EQ(health.out, "SERVING\n");
    // Logged as every call, with the ID of its answer.
    const std::regex line(R"(zarn-emulator: \S+Z Health/Check 0 \d+ms [0-9a-f-]{36}\n)");
    EXPECT_TRUE(waitUntil([&] { return std::regex_search(emulator.loggedSoFar(), line); }))
        << emulator.loggedSoFar();
}

}  // namespace
}  // namespace zarn::test
