/*
 * Checks how fault specs are read and how a plan of them picks the fault for a call. parseFault
 * turns one spec, "[service/]method=code@delay", into its parts or an error that quotes it.
 * FaultPlan::add splits a text into several specs, and find returns the first that fits, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include "faults.h"

namespace zarn::emu {
namespace {

TEST(Faults, ParsesMethodCodeAndDelay) {
    struct Case {
        const char* text;
        const char* service;
        const char* method;
        // Empty when the spec only delays the call, as in "ListProjects=@2s".
        std::optional<grpc::StatusCode> code;
        int delayMs;
    } cases[] = {
        {"ListVMs=UNAVAILABLE", "", "ListVMs", grpc::StatusCode::UNAVAILABLE, 0},
        {"VMService/CreateVM=not_found", "VMService", "CreateVM", grpc::StatusCode::NOT_FOUND, 0},
        {"org.zarn.compute.v1.VMService/GetVM=PermissionDenied", "VMService", "GetVM",
         grpc::StatusCode::PERMISSION_DENIED, 0},
        {"*=14@250ms", "", "", grpc::StatusCode::UNAVAILABLE, 250},
        {"ListProjects=@2s", "", "ListProjects", std::nullopt, 2000},
        {"Get=INTERNAL@40", "", "Get", grpc::StatusCode::INTERNAL, 40},
    };
    // A code may be a name in different spellings or its number, a package before the service is
    // dropped, and "*" becomes an empty method. A delay without a unit counts milliseconds.
    for (const auto& c : cases) {
        auto fault = parseFault(c.text);
        ASSERT_TRUE(fault) << c.text << ": " << fault.error().text();
        EXPECT_EQ(fault->service, c.service) << c.text;
        EXPECT_EQ(fault->method, c.method) << c.text;
        EXPECT_EQ(fault->code, c.code) << c.text;
        EXPECT_EQ(fault->delay.count(), c.delayMs) << c.text;
    }
}

TEST(Faults, RefusesMalformedSpecsWithTheSpecInTheMessage) {
    // The gRPC codes end at 16, so 17 is refused.
    for (const char* bad : {"ListVMs", "=UNAVAILABLE", "ListVMs=", "ListVMs=NOPE", "ListVMs=@soon", "ListVMs=@-1",
                            "/ListVMs=INTERNAL", "ListVMs=17", "ListVMs=@2h"}) {
        auto fault = parseFault(bad);
        ASSERT_FALSE(fault) << bad;
        EXPECT_NE(fault.error().text().find(bad), std::string::npos) << fault.error().text();
    }
}

TEST(Faults, ThePlanTakesSeveralSpecsAndTheFirstMatchWins) {
    FaultPlan plan;
    // An Err is true when something failed, so ASSERT_FALSE means the specs were accepted.
    ASSERT_FALSE(plan.add("VMService/ListVMs=NOT_FOUND; ListVMs=INTERNAL,*=@5ms"));
    EXPECT_EQ(plan.find("VMService", "ListVMs")->code, grpc::StatusCode::NOT_FOUND);
    // The first spec names another service, so the second, which names none, applies.
    EXPECT_EQ(plan.find("OtherService", "ListVMs")->code, grpc::StatusCode::INTERNAL);
    EXPECT_EQ(plan.find("ProjectService", "ListProjects")->delay.count(), 5);
    FaultPlan empty;
    EXPECT_EQ(empty.find("VMService", "ListVMs"), nullptr);
    EXPECT_TRUE(plan.add("ListVMs=BOGUS"));
}

}  // namespace
}  // namespace zarn::emu
