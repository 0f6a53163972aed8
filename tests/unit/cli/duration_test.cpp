/*
 * Checks durations in both directions, text to nanoseconds and back to one canonical spelling, and
 * then as the value of a command-line option. The option test registers DurationValue objects with
 * a FlagSet, lists them, parses words and reads the results back from those same objects.
 */
#include "cli/flags_duration.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(Duration, ParsesUnitsFractionsSignsAndSums) {
    // Signs, fractions and several units can be combined: 2h45m30.5s is the sum of 2h, 45min and
    // 30500ms.
    const struct {
        const char* text;
        std::chrono::nanoseconds value;
    } cases[] = {
        {"0", 0ns},          {"5m", 5min},         {"300ms", 300ms},     {"1.5s", 1500ms},
        {"1h30m", 90min},    {"2h45m30.5s", 2h + 45min + 30500ms},  {"10us", 10us},
        {"10\xC2\xB5s", 10us}, {"7ns", 7ns},        {"-1s", -1s},         {"+2s", 2s},
        {".5s", 500ms},      {"1.s", 1s},          {"0s", 0ns},
    };
    for (const auto& c : cases) {
        auto parsed = parseDuration(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.value) << c.text;
    }
}

TEST(Duration, RefusesTextWithoutUnitsOrNumbers) {
    // A bare 0 needs no unit, but 5 does. 99999999999h is about 3.6e23 ns, more than 64 bits can
    // count.
    for (const char* text : {"", "5", "s", "5 s", "5x", "1.2.3s", "-", ".s", "5mm", "1e3s", "99999999999h"})
        EXPECT_FALSE(parseDuration(text)) << text;
}

TEST(Duration, FormatsCanonically) {
    // From a minute up the smaller units are written even when zero, so 5min gives 5m0s.
    const struct {
        std::chrono::nanoseconds value;
        const char* text;
    } cases[] = {
        {0ns, "0s"},      {5min, "5m0s"},         {1h, "1h0m0s"},  {1500ms, "1.5s"},
        {250ms, "250ms"}, {90min + 1s, "1h30m1s"}, {-2s, "-2s"}, {1500ns, "1.5\xC2\xB5s"}, {12ns, "12ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.value), c.text);
}

TEST(Duration, ListedAsDurationWithItsDefault) {
    std::ostringstream err;
    FlagSet set("t");
    DurationValue timeout(5min), zero;
    set.var(timeout, "timeout", "how long to wait");
    // Zero is listed without a default, and pause comes before timeout although registered later.
    set.var(zero, "pause", "a pause");
    set.printDefaults(err);
    EXPECT_EQ(err.str(),
              "  -pause duration\n    \ta pause\n"
              "  -timeout duration\n    \thow long to wait (default 5m0s)\n");

    EXPECT_FALSE(set.parse({"-timeout", "90s"}));
    EXPECT_EQ(timeout.get(), 90s);
    FlagSet bad("t");
    DurationValue value;
    bad.var(value, "timeout", "t");
    auto failed = bad.parse({"-timeout=soon"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), "invalid value \"soon\" for flag -timeout: parse error");
}

}  // namespace
}  // namespace zarn
