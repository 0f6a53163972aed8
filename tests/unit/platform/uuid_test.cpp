/*
 * Checks a text-to-UUID parser together with its formatter. One test parses many spellings of the
 * same value and formats each back to one canonical string, so it covers both directions at once.
 * The other feeds near misses to the parser alone and expects an empty result. The tests share no
 * state and may run in any order.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

constexpr const char* kCanonical = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(Uuid, EveryAcceptedFormGivesTheCanonicalLowerCaseForm) {
    const char* forms[] = {
        "0f8fad5b-d9cb-469f-a165-70867728950e",
        "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "0f8FAD5b-D9cb-469f-A165-70867728950e",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
        "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
        "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E",
        "Urn:Uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
        "0f8fad5bd9cb469fa16570867728950e",
        "0F8FAD5BD9CB469FA16570867728950E",
    };
    for (const char* form : forms) {
        // Upper and lower case, braces, the URN prefix and plain digits must all be lost in
        // parsing, since the output is compared with one constant.
        auto uuid = parseUuid(form);
        // Stops the test before the next line would dereference an empty optional.
        ASSERT_TRUE(uuid.has_value()) << form;
        EXPECT_EQ(formatUuid(*uuid), kCanonical) << form;
    }
    // The lowest and highest values are ordinary results, so all zeros must not be taken for a
    // failed parse.
    EXPECT_EQ(formatUuid(*parseUuid("00000000-0000-0000-0000-000000000000")),
              "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(formatUuid(*parseUuid("ffffffffffffffffffffffffffffffff")),
              "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Uuid, OtherTextIsRefused) {
    const char* refused[] = {
        "",
        "my-key",
        "0f8fad5b-d9cb-469f-a165-70867728950",     // a digit short
        "0f8fad5b-d9cb-469f-a165-70867728950e0",   // a digit over
        "0f8fad5bd-9cb-469f-a165-70867728950e",    // hyphen moved
        "0f8fad5b-d9cb-469f-a165_70867728950e",    // not a hyphen
        "0f8fad5b-d9cb-469f-a165-70867728950g",    // not a hex digit
        "0f8fad5bd9cb469fa16570867728950",         // 31 digits
        "0f8fad5b-d9cb469fa16570867728950e",       // hyphens in part
        "{0f8fad5b-d9cb-469f-a165-70867728950e",   // unclosed brace
        "(0f8fad5b-d9cb-469f-a165-70867728950e)",  // other brackets
        "{0f8fad5bd9cb469fa16570867728950e}",      // braces around the plain digits
        "urn:uuid:0f8fad5bd9cb469fa16570867728950e",
        "uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
        "urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}",
        " 0f8fad5b-d9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950e ",
        "+f8fad5b-d9cb-469f-a165-70867728950e",
    };
    // A non-fatal check, so one wrongly accepted text does not hide the others.
    for (const char* text : refused) {
        EXPECT_FALSE(parseUuid(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace zarn
