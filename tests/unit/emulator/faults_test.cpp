/*
 * Checks the parsing of fault specs and how a plan hands the parsed faults out to calls.
 * parseFault turns one spec into a fault or an error, while FaultPlan::add takes a list of specs
 * and take returns the first one matching a service and method. Counted faults are used up by
 * take, and a plan shares those counts with its copies, which the threaded test relies on.
 */
#include <gtest/gtest.h>

#include "faults.h"

#include <atomic>
#include <thread>
#include <vector>

namespace zarn::emu {
namespace {

TEST(Faults, ParsesMethodCountCodeDelayAndPushback) {
    // A spec reads as an optional service, a method, "=", then an optional count with x, a code by
    // name or number, a delay after @ and a pushback after ~. A package before the service is
    // dropped, and * leaves both names empty. A number without a unit means milliseconds, so @40
    // gives 40 and @2s gives 2000.
    struct Case {
        const char* text;
        const char* service;
        const char* method;
        std::optional<grpc::StatusCode> code;
        int delayMs;
        std::optional<int> times = std::nullopt;
        std::optional<int> pushbackMs = std::nullopt;
    } cases[] = {
        {"ListVMs=UNAVAILABLE", "", "ListVMs", grpc::StatusCode::UNAVAILABLE, 0},
        {"VMService/CreateVM=not_found", "VMService", "CreateVM", grpc::StatusCode::NOT_FOUND, 0},
        {"org.zarn.compute.v1.VMService/GetVM=PermissionDenied", "VMService", "GetVM",
         grpc::StatusCode::PERMISSION_DENIED, 0},
        {"*=14@250ms", "", "", grpc::StatusCode::UNAVAILABLE, 250},
        {"ListProjects=@2s", "", "ListProjects", std::nullopt, 2000},
        {"Get=INTERNAL@40", "", "Get", grpc::StatusCode::INTERNAL, 40},
        {"GetVM=2xUNAVAILABLE", "", "GetVM", grpc::StatusCode::UNAVAILABLE, 0, 2},
        {"ListVMs=1xRESOURCE_EXHAUSTED~300ms", "", "ListVMs", grpc::StatusCode::RESOURCE_EXHAUSTED, 0, 1, 300},
        {"*=3x14@20ms~2s", "", "", grpc::StatusCode::UNAVAILABLE, 20, 3, 2000},
        {"ListVMs=UNAVAILABLE~-1", "", "ListVMs", grpc::StatusCode::UNAVAILABLE, 0, std::nullopt, -1},
        {"ListVMs=UNAVAILABLE~0", "", "ListVMs", grpc::StatusCode::UNAVAILABLE, 0, std::nullopt, 0},
        {"CreateVM=5x@1s", "", "CreateVM", std::nullopt, 1000, 5},
    };
    for (const auto& c : cases) {
        auto fault = parseFault(c.text);
        ASSERT_TRUE(fault) << c.text << ": " << fault.error().text();
        EXPECT_EQ(fault->service, c.service) << c.text;
        EXPECT_EQ(fault->method, c.method) << c.text;
        EXPECT_EQ(fault->code, c.code) << c.text;
        EXPECT_EQ(fault->delay.count(), c.delayMs) << c.text;
        EXPECT_EQ(fault->times, c.times) << c.text;
        // An absent pushback must stay distinct from ~0 and ~-1, which are both valid values, so
        // it is compared as an optional.
        EXPECT_EQ(fault->pushback ? std::optional<int>(fault->pushback->count()) : std::nullopt, c.pushbackMs)
            << c.text;
    }
}

TEST(Faults, RefusesMalformedSpecsWithTheSpecInTheMessage) {
    // A count needs a code or a delay after it, so 2x fails where 5x@1s parses. A pushback needs
    // an error code, which rules out OK~300ms and @1s~300ms. 17 lies just past gRPC's last status
    // code, 16.
    for (const char* bad : {"ListVMs", "=UNAVAILABLE", "ListVMs=", "ListVMs=NOPE", "ListVMs=@soon", "ListVMs=@-1",
                            "/ListVMs=INTERNAL", "ListVMs=17", "ListVMs=@2h", "ListVMs=0xUNAVAILABLE",
                            "ListVMs=2x", "ListVMs=99999999999xUNAVAILABLE", "ListVMs=@1s~300ms",
                            "ListVMs=OK~300ms", "ListVMs=UNAVAILABLE~soon", "ListVMs=UNAVAILABLE~2h",
                            "ListVMs=UNAVAILABLE~-2h", "ListVMs=~300"}) {
        auto fault = parseFault(bad);
        ASSERT_FALSE(fault) << bad;
        EXPECT_NE(fault.error().text().find(bad), std::string::npos) << fault.error().text();
    }
}

TEST(Faults, ThePlanTakesSeveralSpecsAndTheFirstMatchWins) {
    FaultPlan plan;
    // add returns an error when it fails and nothing when it succeeds, hence ASSERT_FALSE.
    ASSERT_FALSE(plan.add("VMService/ListVMs=NOT_FOUND; ListVMs=INTERNAL,*=@5ms"));
    EXPECT_EQ(plan.take("VMService", "ListVMs")->code, grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(plan.take("OtherService", "ListVMs")->code, grpc::StatusCode::INTERNAL);
    EXPECT_EQ(plan.take("ProjectService", "ListProjects")->delay.count(), 5);
    FaultPlan empty;
    EXPECT_EQ(empty.take("VMService", "ListVMs"), std::nullopt);
    EXPECT_TRUE(plan.add("ListVMs=BOGUS"));
}

TEST(Faults, ACountedFaultIsUsedUpAcrossThreadsAndCopiesThenTheNextMatches) {
    FaultPlan plan;
    ASSERT_FALSE(plan.add("GetVM=200xUNAVAILABLE *=INTERNAL"));
    // If the copy had its own count, the two plans would give out 400 faults between them instead
    // of 200.
    FaultPlan copy = plan;  // the runtime keeps a copy of the options' plan
    std::atomic<int> unavailable{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Eight threads taking 50 each make 400 calls, half on each plan. The catch-all
            // answers the calls after the first 200, so take finds a match every time and can be
            // dereferenced.
            for (int i = 0; i < 50; ++i)
                if ((t % 2 ? plan : copy).take("VMService", "GetVM")->code == grpc::StatusCode::UNAVAILABLE)
                    ++unavailable;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unavailable.load(), 200);
    EXPECT_EQ(plan.take("VMService", "GetVM")->code, grpc::StatusCode::INTERNAL);
}

}  // namespace
}  // namespace zarn::emu
