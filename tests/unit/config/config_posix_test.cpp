// The configuration file on POSIX systems: file modes whatever the umask,
// symbolic links, what is no regular file, saves that fail or are killed half
// way (in child processes), and the home and configuration directory.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "config/config.h"
#include "config_files.h"
#include "platform/files.h"
#include "platform/home.h"
#include "support/in_child.h"
#include "support/scoped_environment.h"

namespace zarn {
namespace {

// What is not a regular file is refused at once: a FIFO without a writer
// would otherwise wait for ever.
TEST_F(ConfigFiles, SpecialFilesAreRefused) {
    LoadFailure failure;
    ASSERT_EQ(::mkfifo(path("a-fifo").c_str(), 0600), 0);
    for (std::string other : {path("a-fifo"), std::string("/dev/null")}) {
        auto refused = loadConfig(other, &failure);
        ASSERT_FALSE(refused.ok());
        EXPECT_FALSE(failure.notFound);
        EXPECT_EQ(refused.error().text(), other + " is not a regular file");
    }
}

// ---- Saving -----------------------------------------------------------------

TEST_F(ConfigFiles, SaveCreatesOwnerOnlyFileWhateverTheUmask) {
    mode_t old = ::umask(0);
    Err err = fullConfig().saveToFile(path("zarn.yml"));
    ::umask(old);
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(mode(path("zarn.yml")), 0600u);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"zarn.yml"});
}

TEST_F(ConfigFiles, SaveTightensALooserExistingFile) {
    write(path("zarn.yml"), "configVersion: v0\n");
    ::chmod(path("zarn.yml").c_str(), 0644);
    ASSERT_FALSE(fullConfig().saveToFile(path("zarn.yml")));
    EXPECT_EQ(mode(path("zarn.yml")), 0600u);
    EXPECT_EQ(read(path("zarn.yml")), encodeConfig(fullConfig()));
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"zarn.yml"});
}

// A link is written through to its target, a link to a link and a dangling
// link (relative to the link's own directory) too: the links stay.
TEST_F(ConfigFiles, SaveWritesThroughASymbolicLink) {
    fs::create_directory(path("dotfiles"));
    write(path("dotfiles/zarn.yml"), "configVersion: v0\n");
    fs::create_symlink(path("dotfiles/zarn.yml"), path("zarn.yml"));
    fs::create_symlink("zarn.yml", path("second-link.yml"));
    fs::create_symlink("dotfiles/not-yet.yml", path("dangling.yml"));
    for (std::string name : {"zarn.yml", "second-link.yml"}) {
        ASSERT_FALSE(fullConfig().saveToFile(path(name)));
        EXPECT_TRUE(fs::is_symlink(path(name)));
        EXPECT_EQ(read(path("dotfiles/zarn.yml")), encodeConfig(fullConfig()));
    }
    ASSERT_FALSE(fullConfig().saveToFile(path("dangling.yml")));
    EXPECT_TRUE(fs::is_symlink(path("dangling.yml")));
    EXPECT_EQ(read(path("dotfiles/not-yet.yml")), encodeConfig(fullConfig()));
    EXPECT_EQ(mode(path("dotfiles/not-yet.yml")), 0600u);
    EXPECT_EQ(entries(path("dotfiles")), (std::vector<std::string>{"not-yet.yml", "zarn.yml"}));
}

// Makes the directory unwritable for this (child) process: root writes
// anywhere, so it becomes an unprivileged user; anyone else loses write access.
bool unprivileged(const std::string& directory) {
    if (::geteuid() != 0) return ::chmod(directory.c_str(), 0555) == 0;
    passwd* nobody = ::getpwnam("nobody");
    uid_t uid = nobody ? nobody->pw_uid : 65534;
    gid_t gid = nobody ? nobody->pw_gid : 65534;
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

const std::string kOldText = "configVersion: v0\ncontexts: []\ncurrent-context: old\n";

// A write that fails half-way (a full disk, here a file size limit) keeps the
// old file and removes the partial temporary file.
TEST_F(ConfigFiles, FailedWriteKeepsTheOldFile) {
    write(path("zarn.yml"), kOldText);
    std::string result = test::inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Err err = fullConfig().saveToFile(path("zarn.yml"));
        return err ? err->text() : std::string("saved");
    });
    EXPECT_EQ(result.rfind("could not write config file: write ", 0), 0u) << result;
    EXPECT_NE(result.find("file too large"), std::string::npos) << result;
    EXPECT_EQ(read(path("zarn.yml")), kOldText);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"zarn.yml"});
}

// A directory the user may not write to: the old file stays as it was.
TEST_F(ConfigFiles, UnwritableDirectoryKeepsTheOldFile) {
    write(path("zarn.yml"), kOldText);
    ::chmod(dir_.c_str(), 0755);
    std::string result = test::inChild([&] {
        if (!unprivileged(dir_)) return std::string("could not drop privileges");
        Err err = fullConfig().saveToFile(path("zarn.yml"));
        return err ? err->text() : std::string("saved");
    });
    ::chmod(dir_.c_str(), 0700);
    EXPECT_EQ(result, "could not write config file: create lock file in " + dir_ + ": permission denied");
    EXPECT_EQ(read(path("zarn.yml")), kOldText);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"zarn.yml"});
}

// ---- Writers at the same time ----------------------------------------------

// "w<writer>-<change>", built by appending (a literal in front trips a false
// -Wrestrict in g++ 12).
std::string writerContext(int writer, int change) {
    std::string name(1, 'w');
    name += std::to_string(writer);
    name += '-';
    name += std::to_string(change);
    return name;
}

// 20 processes, each adding 20 contexts one change at a time: every change
// acknowledged is in the file at the end (no writer undoes another's).
TEST_F(ConfigFiles, ParallelWritersLoseNoChange) {
    constexpr int kWriters = 20;
    constexpr int kChanges = 20;
    const std::string file = path("zarn.yml");
    ASSERT_FALSE(fullConfig().saveToFile(file));
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int c = 0; c < kChanges; ++c) {
                std::string name = writerContext(w, c);
                Err err = changeConfigFile(file, [&](Config& config) -> Err {
                    config.contexts.push_back({name, "first", "", "", "", "", {}});
                    return {};
                });
                if (err) ++failed;
            }
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    auto config = loadConfig(file);
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config->contexts.size(), std::size_t{2 + kWriters * kChanges});
    for (int w = 0; w < kWriters; ++w) {
        for (int c = 0; c < kChanges; ++c) {
            std::string name = writerContext(w, c);
            EXPECT_TRUE(config->getContext(name).ok()) << name << " is missing";
        }
    }
    EXPECT_EQ(mode(path(".zarn.yml.lock")), 0600u);
}

// A wait for the lock ends at an interrupt, long before the patience.
TEST_F(ConfigFiles, AnInterruptEndsTheWaitForTheLock) {
    const std::string file = path("zarn.yml");
    ASSERT_FALSE(fullConfig().saveToFile(file));
    auto held = FileLock::acquire(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held.ok());
    std::string result = test::inChild([&] {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            interruptFileReads();
        }).detach();
        auto start = std::chrono::steady_clock::now();
        Err err = fullConfig().saveToFile(file);
        auto waited = std::chrono::steady_clock::now() - start;
        if (waited > std::chrono::seconds(5)) return std::string("waited for the patience");
        return err ? err->text() : std::string("saved");
    });
    EXPECT_EQ(result, "could not write config file: context canceled");
}

// A save killed right before its rename leaves its temporary file (it holds
// the keys); the next save removes it and leaves only the target.
TEST_F(ConfigFiles, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
    write(path("zarn.yml"), kOldText);
    std::string previous;
    for (int kill = 0; kill < 2; ++kill) {
        pid_t pid = ::fork();
        if (pid == 0) {
            setSaveRenameHook([] { ::raise(SIGKILL); });
            fullConfig().saveToFile(path("zarn.yml"));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The killed save's file is left; the one before it was removed by it.
        auto left = entries(dir_);
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[0].rfind(".zarn.yml.tmp-" + std::to_string(pid) + "-", 0), 0u) << left[0];
        EXPECT_NE(left[0], previous);
        previous = left[0];
        EXPECT_EQ(read(path("zarn.yml")), kOldText);
    }

    // Files that are not ours stay: other names, and a temporary file whose
    // writer still runs (this process, holding no lock yet).
    write(path(".zarn.yml.tmp-notapid"), "x");
    write(path(".other.yml.tmp-1-abcdef"), "x");
    std::string ours = ".zarn.yml.tmp-" + std::to_string(::getpid()) + "-abcdef";
    write(path(ours), "x");
    // The names of earlier versions (no pid, no lock): removed once a minute old.
    write(path(".zarn.yml.tmp-Ab12Cd"), "x");
    fs::last_write_time(path(".zarn.yml.tmp-Ab12Cd"), fs::file_time_type::clock::now() - std::chrono::minutes(2));
    write(path(".zarn.yml.tmp-Xy34Zw"), "x");

    ASSERT_FALSE(fullConfig().saveToFile(path("zarn.yml")));
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{".other.yml.tmp-1-abcdef", ours, ".zarn.yml.tmp-Xy34Zw",
                                                       ".zarn.yml.tmp-notapid", "zarn.yml"}));
    EXPECT_EQ(read(path("zarn.yml")), encodeConfig(fullConfig()));
}

// A temporary file that a running save holds locked is never removed, even
// when its name carries a pid that is gone (another pid namespace).
TEST_F(ConfigFiles, ALockedTemporaryFileIsKept) {
    std::string held = path(".zarn.yml.tmp-999999999-abcdef");
    write(held, "being written");
    int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    ASSERT_FALSE(fullConfig().saveToFile(path("zarn.yml")));
    EXPECT_TRUE(fs::exists(held));
    ::close(fd);
    ASSERT_FALSE(fullConfig().saveToFile(path("zarn.yml")));
    EXPECT_FALSE(fs::exists(held));
}

// ---- Home and configuration directory ---------------------------------------

class EnvHome : public ConfigFiles {
protected:
    ScopedEnvironment environment;
};

TEST_F(EnvHome, HomeFromEnvironmentElsePasswordDatabase) {
    environment.set("HOME", dir_);
    EXPECT_EQ(*homeDirectory(), dir_);

    passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    std::string expected = entry->pw_dir;
    environment.set("HOME", "");
    EXPECT_EQ(*homeDirectory(), expected);
    environment.unset("HOME");
    EXPECT_EQ(*homeDirectory(), expected);
}

// Nothing makes the directory but a save into the default file, which makes
// it owner-only whatever the umask; the home directory itself is never made.
TEST_F(EnvHome, ConfigDirIsMadeOwnerOnlyByTheFirstSave) {
    environment.set("HOME", path("home"));
    auto dir = configDirectory();
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    EXPECT_EQ(*dir, path("home") + "/.config/zarn");
    EXPECT_FALSE(fs::exists(path("home")));

    Err err = fullConfig().saveToFile(*dir + "/zarn.yml");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "could not write config file: mkdir " + path("home") + "/.config: no such file or directory");
    EXPECT_FALSE(fs::exists(path("home")));

    fs::create_directory(path("home"));
    mode_t old = ::umask(0);
    err = fullConfig().saveToFile(*dir + "/zarn.yml");
    ::umask(old);
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(mode(*dir), 0700u);
    EXPECT_EQ(mode(path("home/.config")), 0700u);
    EXPECT_EQ(mode(*dir + "/zarn.yml"), 0600u);

    // Another path whose directory is missing fails as before.
    err = fullConfig().saveToFile(path("home/elsewhere/zarn.yml"));
    ASSERT_TRUE(err);
    EXPECT_FALSE(fs::exists(path("home/elsewhere")));
}

// An existing ~/.config keeps its mode; only what is missing is made.
TEST_F(EnvHome, AnExistingParentIsLeftAsItIs) {
    fs::create_directories(path("home/.config"));
    ::chmod(path("home/.config").c_str(), 0755);
    environment.set("HOME", path("home"));
    ASSERT_FALSE(fullConfig().saveToFile(path("home/.config/zarn/zarn.yml")));
    EXPECT_EQ(mode(path("home/.config")), 0755u);
    EXPECT_EQ(mode(path("home/.config/zarn")), 0700u);
}

}  // namespace
}  // namespace zarn
