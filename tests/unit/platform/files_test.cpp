// The file layer on real files: whole-file reads with their limits, reads of
// a FIFO that end on an interrupt, and the atomic writer both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "support/in_child.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Every test works in a new directory of its own, so entries() can be compared exactly, and
// TearDown removes whatever a test left there.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zarn-files-XXXXXX").string();
        // mkdtemp replaces the X's in place, so dir_ is taken from pattern only afterwards. A
        // fatal failure here also keeps the test body from running with an empty dir_, where
        // path("a") would be "/a".
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The temporary stream closes at the end of the statement, so the text is in the file when
    // write returns.
    static void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Reads without the file layer, so the AtomicFile checks do not lean on readWholeFile. A
    // missing file and an empty one both give "".
    static std::string read(const std::string& path) {
        std::stringstream s;
        s << std::ifstream(path, std::ios::binary).rdbuf();
        return s.str();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        // A directory iterator has no defined order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

TEST_F(Files, ReadWholeFileAndItsErrors) {
    write(path("a"), "abc");
    EXPECT_EQ(*readWholeFile(path("a")), "abc");
    // The limit is inclusive: three bytes pass a limit of 3 and fail the limit of 2 below.
    EXPECT_EQ(*readWholeFile(path("a"), ReadOptions{3, true}), "abc");

    auto big = readWholeFile(path("a"), ReadOptions{2, false});
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text(), path("a") + " is larger than 2 bytes");

    ReadFailure failure;
    auto missing = readWholeFile(path("nope"), {}, &failure);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(failure.notFound);
    EXPECT_FALSE(failure.opened);
    EXPECT_EQ(missing.error().text(), "open " + path("nope") + ": no such file or directory");

    // A directory can be opened, and only reading it fails, so opened is now true where the
    // missing file left it false.
    auto directory = readWholeFile(dir_, {}, &failure);
    ASSERT_FALSE(directory.ok());
    EXPECT_TRUE(failure.opened);
    EXPECT_EQ(directory.error().text(), "read " + dir_ + ": is a directory");
    // With the second option on, the same directory is refused for its kind, not by a failing
    // read.
    EXPECT_EQ(readWholeFile(dir_, ReadOptions{0, true}).error().text(), dir_ + " is not a regular file");

    // A device has no size to check first: the limit holds as it is read.
    EXPECT_EQ(readWholeFile("/dev/zero", ReadOptions{100000, false}).error().text(),
              "/dev/zero is larger than 100000 bytes");
    EXPECT_EQ(sizeText(4 * 1024 * 1024), "4 MiB");
    EXPECT_EQ(sizeText(64 * 1024), "64 KiB");
}

TEST_F(Files, AFifoIsReadWhenItsWriterComes) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the writer needs its own thread.
    // The pause gives the reader time to be waiting first.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write(path("fifo"), "from the writer");
    });
    auto content = readWholeFile(path("fifo"));
    // The join comes before the assertion, because leaving the test with a joinable thread would
    // terminate the process.
    writer.join();
    ASSERT_TRUE(content.ok()) << content.error().text();
    EXPECT_EQ(*content, "from the writer");
}

// A FIFO whose writer never comes: the read ends when reads are interrupted
// (in a child, since an interrupt holds for the rest of the process).
TEST_F(Files, AWaitingReadEndsOnInterrupt) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::string text = test::inChild([&] {
        // The thread is detached because destroying a joinable std::thread terminates the process.
        // The child's main thread is meanwhile held in the read.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            interruptFileReads();
        }).detach();
        auto content = readWholeFile(path("fifo"));
        // The "read " prefix keeps content from passing for the error text.
        return content.ok() ? "read " + *content : content.error().text();
    });
    EXPECT_EQ(text, "context canceled");
}

TEST_F(Files, AtomicFileCommitsWholeOrLeavesNothing) {
    write(path("target"), "old");
    {
        auto file = AtomicFile::open(path("target"), 0640);
        ASSERT_TRUE(file.ok()) << file.error().text();
        ASSERT_FALSE((*file)->write("new "));
        ASSERT_FALSE((*file)->write("text"));
        EXPECT_EQ(read(path("target")), "old");
        // The second entry is the temporary file, which lives beside the target until the commit.
        EXPECT_EQ(entries().size(), 2u);
        ASSERT_FALSE((*file)->commit());
    }
    EXPECT_EQ(read(path("target")), "new text");
    // The mode is the one given to open, not that of the file it replaced.
    EXPECT_EQ(fs::status(path("target")).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});

    {
        // This one goes out of scope without a commit, so its destructor has to remove the
        // temporary file and leave the target alone.
        auto file = AtomicFile::open(path("target"), 0600);
        ASSERT_TRUE(file.ok());
        ASSERT_FALSE((*file)->write("never committed"));
    }
    EXPECT_EQ(read(path("target")), "new text");
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});

    auto missing = AtomicFile::open(path("missing/target"), 0600);
    ASSERT_FALSE(missing.ok());
    // The temporary file is created first, so the error names the parent directory and not the
    // target.
    EXPECT_EQ(missing.error().text(), "create temporary file in " + path("missing") + ": no such file or directory");
}

TEST_F(Files, MakePrivateDirectoryIgnoresTheUmask) {
    // The umask belongs to the whole process, so it is put back before the first assertion, which
    // could leave the test early.
    mode_t old = ::umask(0);
    Err err = makePrivateDirectory(path("private"), 0700);
    ::umask(old);
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(fs::status(path("private")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(makePrivateDirectory(path("private"), 0700));  // there already
    // Missing parents are not created: without "a", making "a/b" fails.
    EXPECT_EQ(makePrivateDirectory(path("a/b"), 0700)->text(), "mkdir " + path("a/b") + ": no such file or directory");
}

}  // namespace
}  // namespace zarn
