// Everything that needs no answer from the service is checked before the
// connection: with a service that refuses or one that never answers, each
// usage error prints its own message and status at once, and no connection is
// opened. What the run stands on (the file, the context, the key) is checked
// after the command line and before the command's own checks.
#include <gtest/gtest.h>

#include "support/ports.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // the first line on standard error
    int exitCode;
};

const Case kCases[] = {
    // Group and command words.
    {{"vms", "list"}, "unknown group \"vms\"; did you mean \"vm\"?", 2},
    {{"vm", "strat"}, "command not found: strat", 2},
    {{"networks", "lst"}, "command not found: lst", 2},
    // Options and their values.
    {{"networks", "list", "-page-size", "x"}, "invalid value \"x\" for flag -page-size: parse error", 2},
    {{"search", "-vcpus", "x"}, "invalid value \"x\" for flag -vcpus: parse error", 2},
    {{"disks", "list", "-nope"}, "flag provided but not defined: -nope", 2},
    // Leftover words.
    {{"vm", "get", "a", "b"}, "unexpected argument \"b\"", 2},
    {{"dc", "get", "a", "b"}, "unexpected argument \"b\"", 2},
    // Required options and IDs, formats, enumeration words, ranges.
    {{"vm", "create"}, "id is a required argument", 1},
    {{"vm", "create", "-id", "web-1"}, "data-center is a required argument", 1},
    {{"search", "-vcpus", "2"}, "mem is a required argument", 1},
    {{"api-keys", "create"}, "a NAME argument is required for the create command", 1},
    {{"disks", "attach", "-vm", "v"}, "a disk ID argument is required", 1},
    {{"networks", "create", "Bad!"},
     "NAME argument must be in resource id format: ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$", 1},
    {{"networks", "create", "-instance-size", "huge", "n1"},
     "invalid instance size \"huge\": must be small, medium or large", 1},
    {{"auth", "add", "-role", "boss", "project", "a@example.com"}, "invalid role", 1},
    {{"networks", "list", "-page-size", "9999999999"}, "page-size is out of range: 9999999999", 1},
    // The files a command reads.
    {{"ssh-keys", "add", "-file", "/nonexistent/key.pub"}, "open /nonexistent/key.pub: no such file or directory", 1},
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A context with a project, on the given address, with or without a key.
void writeContext(TempHome& home, const std::string& address, bool withKey) {
    TestContext context;
    context.remoteAddr = address;
    context.project = "p1";
    if (!withKey) context.apiKey.clear();
    home.writeConfig(context);
}

TEST(ChecksFirst, UsageErrorsNeverWaitForTheService) {
    SilentPort silent;
    const std::string refusing = "127.0.0.1:" + std::to_string(closedPort());
    struct Place {
        std::string name;
        std::string address;
        bool withKey;
    };
    const Place places[] = {
        {"a port that refuses", refusing, true},
        {"a port that never answers", silent.address(), true},
        {"no key at hand", silent.address(), false},
    };
    for (const Place& place : places) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(place.name + ": " + c.args[0] + " " + c.args[1]);
            TempHome home;
            writeContext(home, place.address, place.withKey);
            RunResult result = home.zarnctl(c.args).run();
            // Without a key only the command line comes before the key check.
            const bool ownCheck = c.exitCode == 1;
            const std::string noKey =
                "no API key configured: run \"zarnctl init\" (configuration file: " + home.configPath() + ")";
            EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
            EXPECT_EQ(firstLine(result.err), place.withKey || !ownCheck ? c.firstLine : noKey) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_EQ(silent.connectionsTaken(), 0);
}

// A context typo, a missing file, an undecodable one or a key that a header
// cannot carry is named before a missing required option or ID (exit 1), and
// after a mistake in the command line (exit 2); nothing connects.
TEST(ChecksFirst, WhatTheRunStandsOnComesBeforeTheCommandsOwnChecks) {
    SilentPort silent;
    struct Place {
        std::string name;
        std::vector<std::string> options;  // before the command's words
        std::string file;                  // replaces the file's key entry text; "-": no file; "!": undecodable
        std::string environmentKey;        // ZARNCTL_API_KEY when not empty
        std::string message;               // %s: the configuration file's path
    };
    const Place places[] = {
        {"a context typo", {"-context", "nope"}, "", "",
         "could not resolve current context from config: context \"nope\" not found"},
        {"a missing file", {}, "-", "", "no API key configured: run \"zarnctl init\" (configuration file: %s)"},
        {"a file that cannot be decoded", {}, "!", "", "could not load configuration: "},
        {"a control byte in the file's key", {}, "sek\\x01rit", "",
         "the API key of key entry \"test-key\" holds a character that is not allowed"},
        {"a control byte in the environment's key", {}, "", "sek\x01rit",
         "the API key of ZARNCTL_API_KEY holds a character that is not allowed"},
    };
    struct Words {
        std::vector<std::string> args;
        std::string syntaxError;  // empty: the place's message comes first
    };
    const Words words[] = {
        {{"vm", "create"}, ""},
        {{"vm", "get"}, ""},
        {{"disks", "list"}, ""},
        {{"auth", "list"}, ""},
        {{"networks", "create", "Bad!"}, ""},
        {{"vm", "get", "a", "b"}, "unexpected argument \"b\""},
        {{"vm", "strat"}, "command not found: strat"},
        {{"vm", "create", "-nope"}, "flag provided but not defined: -nope"},
    };
    for (const Place& place : places) {
        for (const Words& w : words) {
            std::vector<std::string> args = place.options;
            args.insert(args.end(), w.args.begin(), w.args.end());
            SCOPED_TRACE(place.name + ": " + ::testing::PrintToString(args));
            TempHome home;
            TestContext context;
            context.remoteAddr = silent.address();  // no project: vm and disks lack it
            if (place.file != "-") home.writeConfig(context);
            if (place.file == "!") home.writeFile(".config/zarn/zarn.yml", "keys: [\n");
            if (place.file.size() > 1) {
                std::string file = home.readFile(".config/zarn/zarn.yml").value_or("");
                const std::string entry = "key: \"" + context.apiKey + "\"";
                file.replace(file.find(entry), entry.size(), "key: \"" + place.file + "\"");
                home.writeFile(".config/zarn/zarn.yml", file);
            }
            Command command = home.zarnctl(args);
            if (!place.environmentKey.empty()) command.env("ZARNCTL_API_KEY", place.environmentKey);
            RunResult result = command.run();
            std::string message = place.message;
            if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, home.configPath());
            if (w.syntaxError.empty()) {
                EXPECT_EQ(result.exitCode, 1) << describe(result);
                EXPECT_TRUE(result.err.starts_with(message + (message.ends_with(": ") ? "" : "\n"))) << result.err;
            } else {
                EXPECT_EQ(result.exitCode, 2) << describe(result);
                EXPECT_EQ(firstLine(result.err), w.syntaxError) << result.err;
            }
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_EQ(silent.connectionsTaken(), 0);
}

TEST(ChecksFirst, TheKeyCheckComesAfterTheCommandLineAndBeforeTheDial) {
    SilentPort silent;
    TempHome home;
    writeContext(home, silent.address(), false);
    RunResult result = home.zarnctl({"vm", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "no API key configured: run \"zarnctl init\" (configuration file: " + home.configPath() + ")\n");
    EXPECT_EQ(silent.connectionsTaken(), 0);
}

TEST(ChecksFirst, HelpIsNotStoppedByAFileThatCannotBeRead) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml", "keys: [\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"vm", "list", "-h"},
                                                 std::vector<std::string>{"projects", "-help"}}) {
        RunResult result = home.zarnctl(args).run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_NE(result.out.find(" usage: "), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // Anything else still stops at the file.
    RunResult list = home.zarnctl({"vm", "list"}).run();
    EXPECT_EQ(list.exitCode, 1) << describe(list);
    EXPECT_TRUE(list.err.starts_with("could not load configuration")) << list.err;
}

}  // namespace
}  // namespace zarn::test
