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

TEST(Retry, ThePushbackWinsOverTheBackoffAndNoWaitEndsPastTheDeadline) {
    using std::nullopt;
    const struct {
        std::optional<milliseconds> pushback;
        int next;
        std::optional<milliseconds> timeLeft;
        std::optional<milliseconds> wait;
        const char* whyNot;
    } cases[] = {
        {nullopt, 2, nullopt, milliseconds(200), ""},
        {nullopt, 4, milliseconds(801), milliseconds(800), ""},
        {nullopt, 4, milliseconds(800), nullopt, "a wait of 800ms ends after the deadline"},
        {milliseconds(300), 2, nullopt, milliseconds(300), ""},  // no jitter on the service's word
        {milliseconds(300), 2, milliseconds(299), nullopt, "the service's pushback of 300ms ends after the deadline"},
        {milliseconds(9000), 3, nullopt, milliseconds(9000), ""},  // not capped at the backoff's 5 s
        {milliseconds(0), 2, nullopt, nullopt, "the service asked for none (pushback 0ms)"},
        {milliseconds(-1), 2, milliseconds(5000), nullopt, "the service asked for none (pushback -1ms)"},
        {milliseconds(3600000), 2, nullopt, milliseconds(3600000), ""},
        {milliseconds(3600001), 2, nullopt, nullopt, "the service's pushback of 3600001ms is longer than an hour"},
        {milliseconds(LLONG_MAX), 2, milliseconds(1000), nullopt,
         "the service's pushback of 9223372036854775807ms is longer than an hour"},
        {nullopt, 2, milliseconds(0), nullopt, "a wait of 200ms ends after the deadline"},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        EXPECT_EQ(retryWait(c.pushback, c.next, 0, c.timeLeft, &whyNot), c.wait)
            << (c.pushback ? c.pushback->count() : -99) << " " << c.next;
        EXPECT_EQ(whyNot, c.whyNot);
    }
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
