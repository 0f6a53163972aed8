// The pieces of a read tried again: the waits between attempts, and what the
// service's answer may say about them (its pushback and its request ID).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "service/rpc.h"

namespace zarn {
namespace {

using std::chrono::milliseconds;

TEST(Retry, WaitsDoubleFromAFifthOfASecondUpToFiveSecondsWithAFifthOfJitter) {
    const struct {
        int next;
        double jitter;
        long long ms;
    } cases[] = {
        {2, 0, 200},    {3, 0, 400},     {4, 0, 800},     {5, 0, 1600},  {6, 0, 3200},
        {7, 0, 5000},   {1000, 0, 5000}, {2, 0.2, 240},   {2, -0.2, 160}, {4, 0.1, 880},
        {7, 0.2, 6000},  // the jitter moves the capped wait too
        {2, 5.0, 240},   // a jitter beyond a fifth counts as a fifth
        {INT_MAX, -1.0, 4000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retryBackoff(c.next, c.jitter), milliseconds(c.ms)) << c.next << " " << c.jitter;
}

TEST(Retry, APushbackIsAWholeNumberOfMillisecondsAndAnythingElseAsksForNoRetry) {
    const struct {
        std::string text;
        long long ms;
    } cases[] = {
        {"300", 300},   {"0", 0},     {"-5", -5},  {"3600000", 3600000},
        {"", -1},       {"abc", -1},  {"1.5", -1}, {"300ms", -1},
        {" 300", -1},   {"+300", -1}, {"99999999999999999999", -1},
        {std::string("30\0", 3), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePushback(c.text), milliseconds(c.ms)) << c.text;
}

TEST(Retry, ARequestIdIsQuotedOnlyWhenShortAndPrintable) {
    const struct {
        std::string sent;
        std::string quoted;
    } cases[] = {
        {"9b5ce1af-11d2-487b-aac4-e4e111857108", "9b5ce1af-11d2-487b-aac4-e4e111857108"},
        {"req_42", "req_42"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), ""},
        {"", ""},
        {"two words", ""},
        {"line\nbreak", ""},
        {"\x1b[31mred", ""},
        {"caf\xc3\xa9", ""},
        {std::string("nul\0id", 6), ""},
        {"\"quoted\"", "\"quoted\""},  // printable: JSON and the trace escape it
    };
    for (const auto& c : cases) EXPECT_EQ(quotableRequestId(c.sent), c.quoted) << c.sent;
}

}  // namespace
}  // namespace zarn
