// Key entries whose key a program prints: the program runs at the first call
// that needs the key and not for commands that need none, its key reaches the
// service and appears nowhere else, and every way it can fail stops the run
// before a connection with the entry's name and the cause. init -key-command
// checks the key it prints and keeps the command, never the key.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "support/emulator.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

// A configuration whose one key entry, "cmd", has a key-command.
std::string commandConfig(const std::string& address, const std::vector<std::string>& words) {
    std::string yaml = "keys:\n    - key-command:\n";
    for (const auto& word : words) yaml += "        - '" + word + "'\n";
    yaml += "      disable-tls: true\n      name: cmd\n      remote-addr: " + address +
            "\nconfigVersion: v0\ncontexts:\n    - name: work\n      key: cmd\ncurrent-context: work\n";
    return yaml;
}

// A script in the home directory that counts its runs in a file beside it
// and then does what `body` says.
std::string writeScript(TempHome& home, const std::string& name, const std::string& body) {
    home.writeFile(name, "#!/bin/sh\necho run >> '" + home.file(name + ".runs") + "'\n" + body + "\n", 0700);
    return home.file(name);
}

std::size_t runsOf(TempHome& home, const std::string& name) {
    auto text = home.readFile(name + ".runs");
    return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0;
}

TEST(KeyCommand, TheKeyReachesTheServiceFromOneRunAndNeverShows) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    registerSecret(emulator.apiKey());
    TempHome home;
    // The key's line ends in CRLF, and a passphrase question goes to standard error.
    std::string script = writeScript(home, "key", "echo 'passphrase?' >&2\nprintf '%s\\r\\nsecond line\\n' '" +
                                                      emulator.apiKey() + "'");
    home.writeFile(".config/zarn/zarn.yml", commandConfig(emulator.address(), {script}), 0600);

    RunResult listed = home.zarnctl({"-debug", "projects", "list"}).run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_NE(listed.err.find("API key of key entry \"cmd\" from its key-command\npassphrase?\n"), std::string::npos)
        << listed.err;
    EXPECT_EQ(runsOf(home, "key"), 1u);

    // Commands that need no key never run it.
    RunResult shown = home.zarnctl({"config", "list"}).run();
    EXPECT_EQ(shown.exitCode, 0) << describe(shown);
    EXPECT_EQ(shown.out, "- name: work\n  key: cmd\n  key-store: command\n  current: true\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "show"},
                                                 std::vector<std::string>{"projects", "list", "-h"},
                                                 std::vector<std::string>{"vm", "get"}}) {
        SCOPED_TRACE(args[1]);
        (void)home.zarnctl(args).run();
    }
    // Nor does a tab, even with a session token that lets completion ask the service.
    (void)home.zarnctl({"__complete", "projects", "delete", ""}).env("ZARNCTL_SESSION", "session-token").run();
    (void)home.zarnctl({"__complete", "vm", "get", "-project", "p", ""}).run();
    EXPECT_EQ(runsOf(home, "key"), 1u);

    // The environment's key wins over the entry, as over a key in the file.
    RunResult fromEnvironment = home.zarnctl({"projects", "list"}).env("ZARNCTL_API_KEY", emulator.apiKey()).run();
    EXPECT_EQ(fromEnvironment.exitCode, 0) << describe(fromEnvironment);
    EXPECT_EQ(runsOf(home, "key"), 1u);
}

TEST(KeyCommand, AFailingCommandStopsTheRunBeforeAnyConnection) {
    struct Case {
        std::string name;
        std::string body;   // the script's body; empty: a program that does not exist
        std::string cause;  // after `could not get the API key of key entry "cmd": `
    };
    const Case cases[] = {
        {"fails", "echo 'no such entry' >&2\nexit 3", "\"SCRIPT\" exited with status 3"},
        {"prints nothing", "true", "\"SCRIPT\" printed no key"},
        {"prints an empty first line", "printf '\\nkey-after-a-blank-line\\n'", "\"SCRIPT\" printed no key"},
        {"is killed", "kill -9 $$", "\"SCRIPT\" was ended by signal 9"},
        {"does not exist", "", "could not run \"SCRIPT\": No such file or directory"},
    };
    SilentPort silent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::string script = c.body.empty() ? home.file("missing") : writeScript(home, "key", c.body);
        home.writeFile(".config/zarn/zarn.yml", commandConfig(silent.address(), {script}), 0600);
        RunResult result = home.zarnctl({"projects", "list"}).run();
        std::string cause = c.cause;
        replaceAll(cause, "SCRIPT", script);
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.ends_with("could not get the API key of key entry \"cmd\": " + cause + "\n")) << result.err;
        RunResult json = home.zarnctl({"projects", "list", "-json"}).run();
        EXPECT_NE(json.err.find("\"kind\":\"config\""), std::string::npos) << json.err;
    }
    // A key a request header cannot carry is refused as one in the file is, and not shown.
    TempHome home;
    registerSecret("key-with-an-escape");
    std::string script = writeScript(home, "key", "printf 'key-with-an-escape\\033[2J\\n'");
    home.writeFile(".config/zarn/zarn.yml", commandConfig(silent.address(), {script}), 0600);
    RunResult control = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(control.exitCode, 1) << describe(control);
    EXPECT_EQ(control.err, "the API key of key entry \"cmd\" holds a character that is not allowed\n");
    EXPECT_EQ(silent.connectionsTaken(), 0);
}

TEST(KeyCommand, ACommandThatTakesTooLongIsEndedAfterTenSeconds) {
    SilentPort silent;
    TempHome home;
    std::string script = writeScript(home, "key", "echo $$ > '" + home.file("pid") + "'\nexec sleep 60");
    home.writeFile(".config/zarn/zarn.yml", commandConfig(silent.address(), {script}), 0600);
    auto started = std::chrono::steady_clock::now();
    RunResult result = home.zarnctl({"vm", "list", "-project", "p"}).timeout(std::chrono::seconds(30)).run();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err, "could not get the API key of key entry \"cmd\": \"" + script +
                              "\" did not finish within 10s\n");
    EXPECT_GE(took, std::chrono::seconds(10));
    // The program was ended, not left behind.
    auto pid = home.readFile("pid");
    ASSERT_TRUE(pid);
    EXPECT_NE(::kill(std::stoi(*pid), 0), 0);
    EXPECT_EQ(silent.connectionsTaken(), 0);
}

TEST(KeyCommand, AnEntryWithTwoSourcesIsRefusedOnLoad) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml",
                   "keys:\n    - key: abcdefgh\n      key-store: keyring\n      name: both\nconfigVersion: v0\n"
                   "contexts:\n    - name: work\n      key: both\ncurrent-context: work\n",
                   0600);
    RunResult result = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(result.err,
              "could not load configuration: key entry \"both\" has more than one of key, key-command and key-store\n");
    RunResult help = home.zarnctl({"projects", "list", "-h"}).run();
    EXPECT_EQ(help.exitCode, 0) << describe(help);
}

TEST(KeyCommand, InitKeepsTheCommandAndChecksItsKey) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    registerSecret(emulator.apiKey());
    TempHome home;
    std::string script = writeScript(home, "my key", "printf '%s\\n' '" + emulator.apiKey() + "'");
    // The words as a shell splits them: the quoted path with its blank is one word.
    std::string words = "'" + script + "' --entry \"zarn api\"";
    RunResult init = home.zarnctl({"init", "-key-command", words, "-remote-addr", emulator.address(), "-disable-tls"})
                         .stdinText("3\n1\n\n")
                         .run();
    EXPECT_EQ(init.exitCode, 0) << describe(init);
    auto file = home.readFile(".config/zarn/zarn.yml");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("key-command:\n        - " + script + "\n        - --entry\n        - zarn api\n"),
              std::string::npos)
        << *file;
    EXPECT_EQ(file->find("    - key:"), std::string::npos) << *file;
    EXPECT_EQ(runsOf(home, "my key"), 1u);
    RunResult listed = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_EQ(runsOf(home, "my key"), 2u);

    struct Refusal {
        std::vector<std::string> args;
        std::string line;
    };
    const Refusal refusals[] = {
        {{"init", "-key-command", "x", "-with-token"}, "-key-command and -with-token cannot be used together"},
        {{"init", "-key-command", "x", "-store", "keyring"}, "-key-command and -store keyring cannot be used together"},
        {{"init", "-key-command", "pass 'zarn"}, "invalid -key-command: an unterminated single quote"},
        {{"init", "-key-command", "  "}, "invalid -key-command: no program named"},
        {{"init", "-store", "vault"}, "invalid -store \"vault\": must be file or keyring"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.line);
        TempHome fresh;
        RunResult result = fresh.zarnctl(refusal.args).stdinText("key\n").run();
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.err, refusal.line + "\n");
        EXPECT_FALSE(fresh.exists(".config/zarn/zarn.yml"));
    }
    // A command that prints no key saves nothing.
    TempHome fresh;
    RunResult empty = fresh.zarnctl({"init", "-key-command", "true", "-remote-addr", emulator.address()}).run();
    EXPECT_EQ(empty.exitCode, 1) << describe(empty);
    EXPECT_TRUE(empty.err.ends_with("could not get the API key from -key-command: \"true\" printed no key\n"))
        << empty.err;
    EXPECT_FALSE(fresh.exists(".config/zarn/zarn.yml"));
}

}  // namespace
}  // namespace zarn::test
