// The reads and the changes: every method of the .proto files is on exactly
// one list, so that a new method cannot be tried again (or left out of a dry
// run) by default, and every listed name is a method that exists.
#include "service/call_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace zarn {
namespace {

const std::set<std::string> kProtoMethods = {
#include "proto_methods.inc"
};

TEST(CallKinds, EveryMethodOfTheProtosIsAReadOrAChangeAndNeverBoth) {
    ASSERT_GT(kProtoMethods.size(), 50u);
    const auto reads = readMethods();
    const auto changes = changeMethods();
    for (const std::string& method : kProtoMethods) {
        const bool read = std::ranges::find(reads, method) != reads.end();
        const bool change = std::ranges::find(changes, method) != changes.end();
        EXPECT_TRUE(read != change) << method << (read ? " is on both lists" : " is on neither list");
    }
    for (const auto& list : {reads, changes})
        for (std::string_view method : list)
            EXPECT_TRUE(kProtoMethods.contains(std::string(method))) << method << " is no method of the protos";
}

TEST(CallKinds, GetsListsAndVerifyAreReadsExceptTheSessionKeyWhichIsMadeForTheAsking) {
    const struct {
        const char* method;
        bool read;
    } cases[] = {
        {"VMService/GetVM", true},
        {"VMService/ListVMs", true},
        {"ApiKeyService/VerifyApiKey", true},
        {"AuthService/Get", true},
        {"ObjectStorageService/GetObjectStorageSessionKey", false},
        {"ObjectStorageService/GenerateObjectStorageKey", false},
        {"VMService/CreateVM", false},
        {"NetworkService/UpdateSecurityGroup", false},
        {"NoService/NoMethod", false},  // unknown: taken for a change
        {"GetVM", false},               // the service's name is part of it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isRead(c.method), c.read) << c.method;
        EXPECT_EQ(changesSomething(c.method), !c.read) << c.method;
    }
}

}  // namespace
}  // namespace zarn
