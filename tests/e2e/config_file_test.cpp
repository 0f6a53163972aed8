// The configuration file and the other files the program reads, through the
// built program: what a save keeps and what a load refuses, a file that is
// not a regular file, a read that waits for a writer and ends on an
// interrupt, and runs without a usable home directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "org/zarn/compute/v1/project.pb.h"
#include "support/process.h"
#include "support/recording_server.h"
#include "support/temp_home.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;
namespace fs = std::filesystem;

const std::string kList = rpcName("ProjectService", "ListProjects");

v1::ListProjectsResponse oneProject() {
    v1::ListProjectsResponse page;
    page.add_projects()->set_id("p-1");
    return page;
}

// The whole key entry from the environment: no file needed.
Command withEnvironmentKey(Command command, const RecordingServer& server) {
    return command.env("ZARNCTL_API_KEY", "env-secret")
        .env("ZARNCTL_REMOTE_ADDR", server.address())
        .env("ZARNCTL_DISABLE_TLS", "true");
}

// A file written by a newer version, or edited by hand, keeps what this
// version does not know through `config use`.
TEST(ConfigFile, UseKeepsTheKeysItDoesNotKnow) {
    TempHome home;
    home.writeFile(".config/zarn/zarn.yml",
                   "keys:\n"
                   "  - key: k\n"
                   "    name: main\n"
                   "    comment: laptop key\n"
                   "configVersion: v0\n"
                   "contexts:\n"
                   "  - {name: a, key: main, colour: blue}\n"
                   "  - {name: b, key: main}\n"
                   "current-context: a\n"
                   "output: {format: yaml, width: 80}\n"
                   "tool-settings:\n"
                   "  retries: 3\n"
                   "  hosts: [x, y]\n",
                   0600);
    auto use = home.zarnctl({"config", "use", "b"}).run();
    ASSERT_EQ(use.exitCode, 0) << describe(use);
    EXPECT_EQ(*home.readFile(".config/zarn/zarn.yml"),
              "keys:\n"
              "    - key: k\n"
              "      name: main\n"
              "      comment: laptop key\n"
              "configVersion: v0\n"
              "contexts:\n"
              "    - name: a\n"
              "      key: main\n"
              "      colour: blue\n"
              "    - name: b\n"
              "      key: main\n"
              "current-context: b\n"
              "output:\n"
              "    format: yaml\n"
              "    width: 80\n"
              "tool-settings:\n"
              "    retries: 3\n"
              "    hosts:\n"
              "        - x\n"
              "        - y\n");
}

// What a save could not keep is refused with its line, and the file is left as it is.
TEST(ConfigFile, MergeKeysAndRepeatedKeysAreRefusedAndEmptyCollectionsLoad) {
    RecordingServer server;
    server.reply(kList, oneProject());
    TempHome home;
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> refused = {
        {"configVersion: v0\nbase: &b {key: k}\nkeys:\n  - <<: *b\n    name: n\n",
         "could not load configuration: yaml: line 4, column 5: merge keys (<<) are not supported\n"},
        {"configVersion: v0\ncontexts: []\nconfigVersion: v0\n",
         "could not load configuration: yaml: line 3, column 1: mapping key already defined at line 1\n"},
    };
    for (const auto& c : refused) {
        home.writeFile(".config/zarn/zarn.yml", c.text, 0600);
        auto result = home.zarnctl({"config", "use", "n"}).run();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(*home.readFile(".config/zarn/zarn.yml"), c.text);
    }

    // [] or {} where the other belongs is empty, not an error: the file loads.
    home.writeFile(".config/zarn/zarn.yml", "configVersion: v0\nkeys: {}\ncontexts: {}\n", 0600);
    auto use = home.zarnctl({"config", "use", "a"}).run();
    EXPECT_EQ(use.exitCode, 1) << describe(use);
    EXPECT_EQ(use.err, "could not use context from config: context \"a\" not found\n");
    home.writeConfigFor(server.port());
    std::string text = *home.readFile(".config/zarn/zarn.yml") + "output: []\n";
    home.writeFile(".config/zarn/zarn.yml", text, 0600);
    auto listed = home.zarnctl({"projects", "list"}).run();
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    EXPECT_EQ(listed.out, "projects:\n    - id: p-1\n");
}

// A FIFO, a directory or a device as the configuration file is refused at
// once; nothing waits for a writer.
TEST(ConfigFile, NotARegularFileIsRefusedAtOnce) {
    TempHome home;
    fs::create_directories(home.file(".config/zarn"));
    ASSERT_EQ(::mkfifo(home.file("fifo.yml").c_str(), 0600), 0);
    fs::create_directory(home.file("dir.yml"));
    for (std::string path : {home.file("fifo.yml"), home.file("dir.yml"), std::string("/dev/zero")}) {
        auto result = home.zarnctl({"-config", path, "config", "show"}).timeout(std::chrono::seconds(10)).run();
        EXPECT_FALSE(result.timedOut) << path;
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.err, "could not load configuration: " + path + " is not a regular file\n");
    }
}

// Whether the process has the file open (it is then reading or about to).
bool holdsOpen(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec) == path) return true;
    }
    return false;
}

// A FIFO whose writer never comes, named where a command reads a file: an
// interrupt or a termination request ends the read at once, as usual.
TEST(FileReads, AnInterruptEndsAReadThatWaits) {
    RecordingServer server;
    TempHome home;
    home.writeConfigFor(server.port());
    const std::string fifo = home.file("never-written");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> vmCreate = {"vm", "create", "-project", "p", "-id", "web-1", "-data-center", "dc",
                                               "-machine-type", "m", "-image", "i"};
    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    std::vector<Case> cases = {
        {{"ssh-keys", "add", "-file", fifo}, SIGINT},
        {vmCreate, SIGTERM},
        {vmCreate, SIGINT},
    };
    cases[1].args.insert(cases[1].args.end(), {"-start-script-file", fifo});
    cases[2].args.insert(cases[2].args.end(), {"-authorized-ssh-keys", fifo});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        auto process = home.zarnctl(c.args).timeout(std::chrono::seconds(20)).start();
        ASSERT_TRUE(waitUntil([&] { return holdsOpen(process->pid(), fifo); })) << process->errSoFar();
        process->signal(c.signal);
        auto result = process->wait();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 128 + c.signal) << describe(result);
        EXPECT_NE(result.err.find("context canceled"), std::string::npos) << result.err;
    }
    server.expectNoCalls();
}

// A home directory that does not exist or cannot be written: what needs no
// file runs, and nothing is made (not the home itself, even for root).
TEST(HomeDirectory, CommandsThatNeedNoFileRunWithoutIt) {
    RecordingServer server;
    TempHome home;
    fs::create_directory(home.file("read-only"));
    ::chmod(home.file("read-only").c_str(), 0555);
    home.writeConfigFor(server.port());
    const std::string elsewhere = home.file(".config/zarn/zarn.yml");
    for (std::string where : {home.file("missing"), home.file("read-only")}) {
        SCOPED_TRACE(where);
        const std::vector<std::vector<std::string>> commands = {
            {"version"}, {"-version"}, {"help"}, {"help", "vm"}, {"vm", "-h"}, {"completion", "bash"},
            {"-config", elsewhere, "projects", "list"},
        };
        for (const auto& args : commands) {
            if (args.back() == "list") server.reply(kList, oneProject());
            auto result = home.zarnctl(args).home(where).run();
            EXPECT_EQ(result.exitCode, 0) << args.back() << ": " << describe(result);
        }
        auto fromEnvironment = withEnvironmentKey(home.zarnctl({"projects", "list"}).home(where), server);
        server.reply(kList, oneProject());
        auto result = fromEnvironment.run();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, "projects:\n    - id: p-1\n");
    }
    EXPECT_FALSE(fs::exists(home.file("missing")));
    EXPECT_TRUE(fs::is_empty(home.file("read-only")));
    ::chmod(home.file("read-only").c_str(), 0700);
}

// No directory is made by a run that saves nothing, whatever the umask.
TEST(HomeDirectory, ARunThatSavesNothingMakesNoDirectory) {
    TempHome home;
    mode_t old = ::umask(0);
    auto result = home.zarnctl({"version"}).run();
    ::umask(old);
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_FALSE(fs::exists(home.file(".config")));
}

}  // namespace
}  // namespace zarn::test
