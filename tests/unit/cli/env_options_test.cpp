/*
 * Checks how options that the command line left unset are filled from environment variables.
 * fillUsingPrefix parses the words first and returns at once if that fails; otherwise it goes
 * through the options in name order, derives a variable name from the prefix and the option's
 * name, and applies a non-empty value. Results land in the variables registered with the FlagSet,
 * so the tests compare those as well as the returned error. The process environment is shared
 * state, which is why the tests change it through ScopedEnvironment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "cli/flags.h"
#include "support/scoped_environment.h"

namespace zarn {
namespace {

using Words = std::vector<std::string>;

TEST(EnvVarName, FromPrefixAndOptionName) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"ZARNCTL", "config", "ZARNCTL_CONFIG"},
        {"zarnctl", "remote-addr", "ZARNCTL_REMOTE_ADDR"},
        {"App", "a.b/c-d", "APP_A_B_C_D"},
        {"my-app", "x", "MY-APP_X"},  // only the option's name is transformed
        {"", "disable-tls", "DISABLE_TLS"},
    };
    // The prefix is put in upper case and joined with an underscore. In the option's name dashes,
    // dots and slashes also become underscores, so App with a.b/c-d gives APP_A_B_C_D. An empty
    // prefix adds no leading underscore.
    for (auto [prefix, option, want] : cases) {
        EXPECT_EQ(envVarName(prefix, option), want) << prefix << " " << option;
    }
}

// The global options with their environment fall-backs; every variable the
// tests touch is cleared before and restored after.
class FillFromEnv : public ::testing::Test {
protected:
    void SetUp() override {
        set.setUsage([](std::ostream& os) { os << "USAGE\n"; });
        set.stringVar(session, "session", "", "temporary authentication session token (env: ZARNCTL_SESSION)");
        // A non-empty default lets a test tell an untouched option from one overwritten with an
        // empty variable.
        set.stringVar(config, "config", "/home/ann/.config/zarn/zarn.yml", "the path to a config file to use");
        set.stringVar(context, "context", "", "the name of a config context to use");
        set.intVar(verbose, "verbose", 0, "output verbosity 0-2");
        set.boolVar(json, "json", false, "json output");
        set.boolVar(version, "version", false, "show the version of zarnctl");
    }

    void env(const std::string& name, const std::string& value) { environment.set(name, value); }

    ScopedEnvironment environment{"ZARNCTL_CONFIG", "ZARNCTL_CONTEXT", "ZARNCTL_JSON",
                                  "ZARNCTL_SESSION", "ZARNCTL_VERBOSE", "ZARNCTL_VERSION"};
    FlagSet set{"zarnctl"};
    std::string session, config, context;
    std::int64_t verbose = 0;
    bool json = false, version = false;
};

TEST_F(FillFromEnv, CommandLineWinsOverTheEnvironment) {
    env("ZARNCTL_CONTEXT", "b");
    env("ZARNCTL_VERBOSE", "2");
    // context is given in both places and keeps a; verbose is given only in the environment and
    // takes 2. The words from vm on remain positional.
    ASSERT_FALSE(fillUsingPrefix(set, {"-context", "a", "vm", "list"}, "ZARNCTL"));
    EXPECT_EQ(context, "a");
    EXPECT_EQ(verbose, 2);
    EXPECT_TRUE(set.isSet("verbose"));  // an option set from the environment counts as set
    EXPECT_FALSE(set.isSet("json"));
    EXPECT_EQ(set.args(), (Words{"vm", "list"}));
}

TEST_F(FillFromEnv, EmptyVariablesAreSkipped) {
    env("ZARNCTL_CONFIG", "");
    // An empty text is no valid integer, so this call would fail if the empty variable were
    // applied instead of skipped.
    env("ZARNCTL_VERBOSE", "");
    ASSERT_FALSE(fillUsingPrefix(set, {}, "ZARNCTL"));
    EXPECT_EQ(config, "/home/ann/.config/zarn/zarn.yml");
    EXPECT_EQ(verbose, 0);
    EXPECT_FALSE(set.isSet("config"));
}

TEST_F(FillFromEnv, BooleanTextsAsOnTheCommandLine) {
    for (const char* text : {"1", "t", "TRUE"}) {
        SCOPED_TRACE(text);
        // A new set and new targets for each text, so a true left by one pass cannot satisfy the
        // next.
        FlagSet fresh("zarnctl");
        bool on = false, version = false;
        fresh.boolVar(on, "json", false, "");
        fresh.boolVar(version, "version", false, "");
        env("ZARNCTL_JSON", text);
        env("ZARNCTL_VERSION", "true");
        ASSERT_FALSE(fillUsingPrefix(fresh, {"projects"}, "ZARNCTL"));
        EXPECT_TRUE(on);
        EXPECT_TRUE(version);
    }
}

TEST_F(FillFromEnv, FirstFailureInNameOrderIsReported) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string error;
    };
    // The names sort as config, context, json, verbose, version. In the last case json and verbose
    // are both bad, and json is reported because it comes first.
    const Case cases[] = {
        {{{"ZARNCTL_VERBOSE", "loud"}},
         "error parsing env vars: error setting flag \"verbose\" from env var \"ZARNCTL_VERBOSE\": parse error"},
        {{{"ZARNCTL_VERBOSE", "9223372036854775808"}},
         "error parsing env vars: error setting flag \"verbose\" from env var \"ZARNCTL_VERBOSE\": value out of range"},
        {{{"ZARNCTL_JSON", "yes"}, {"ZARNCTL_VERBOSE", "loud"}},
         "error parsing env vars: error setting flag \"json\" from env var \"ZARNCTL_JSON\": parse error"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so a bad ZARNCTL_JSON or ZARNCTL_VERBOSE from one case does
        // not reach the next.
        ScopedEnvironment clean{"ZARNCTL_CONFIG", "ZARNCTL_CONTEXT", "ZARNCTL_JSON", "ZARNCTL_VERBOSE", "ZARNCTL_VERSION"};
        for (const auto& [name, value] : c.vars) clean.set(name, value);
        FlagSet fresh("zarnctl");
        std::string cfg, ctx;
        std::int64_t level = 0;
        bool on = false, ver = false;
        fresh.stringVar(cfg, "config", "default.yml", "");
        fresh.stringVar(ctx, "context", "", "");
        // The default 1 differs from the initial 0, so the later check for 1 shows both that
        // registration wrote the default and that the refused text did not replace it.
        fresh.intVar(level, "verbose", 1, "");
        fresh.boolVar(on, "json", false, "");
        fresh.boolVar(ver, "version", false, "");
        clean.set("ZARNCTL_CONFIG", "/tmp/z.yml");  // before the failure: applied
        clean.set("ZARNCTL_VERSION", "true");       // after it: never read

        auto e = fillUsingPrefix(fresh, {}, "ZARNCTL");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(), c.error);
        ASSERT_NE(e->cause(), nullptr);  // the reason stays reachable as the cause's cause
        ASSERT_NE(e->cause()->cause(), nullptr);
        // The text after the last colon is the innermost reason: for the second case that is
        // "value out of range". It sits two causes below the returned error, under the wrapper
        // that names the option and its variable.
        EXPECT_EQ(e->cause()->cause()->text(), c.error.substr(c.error.rfind(": ") + 2));
        EXPECT_EQ(cfg, "/tmp/z.yml");
        EXPECT_EQ(level, 1);
        EXPECT_FALSE(ver);
        EXPECT_TRUE(e->shown().empty());  // the environment's errors are the line alone
    }
}

TEST_F(FillFromEnv, CommandLineErrorIsReturnedUnchangedWithoutReadingTheEnvironment) {
    env("ZARNCTL_CONFIG", "/tmp/z.yml");
    // This text would be refused as a boolean, so reading the environment would give a different
    // error from the one expected below.
    env("ZARNCTL_JSON", "yes");
    auto e = fillUsingPrefix(set, {"-verbose", "x"}, "ZARNCTL");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "invalid value \"x\" for flag -verbose: parse error");
    EXPECT_EQ(e->kind(), ErrorKind::Usage);
    EXPECT_EQ(config, "/home/ann/.config/zarn/zarn.yml");

    FlagSet help("zarnctl");
    std::string cfg;
    help.stringVar(cfg, "config", "", "");
    // A help request ends the call in the same way: ZARNCTL_CONFIG still holds /tmp/z.yml here,
    // yet cfg stays empty.
    e = fillUsingPrefix(help, {"-h"}, "ZARNCTL");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "flag: help requested");
    EXPECT_TRUE(help.helpRequested());
    EXPECT_EQ(cfg, "");
}

TEST_F(FillFromEnv, EmptyPrefixUsesTheBareName) {
    FlagSet fresh("t");
    std::string value;
    // The dot becomes an underscore, so without a prefix this name gives ZARNCTL_CONTEXT, one of
    // the variables the fixture clears and restores.
    fresh.stringVar(value, "zarnctl.context", "", "");
    env("ZARNCTL_CONTEXT", "from-env");
    ASSERT_FALSE(fillUsingPrefix(fresh, {}, ""));
    EXPECT_EQ(value, "from-env");
}

}  // namespace
}  // namespace zarn
