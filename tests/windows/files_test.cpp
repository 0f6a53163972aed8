// The Windows file layer: replace-on-save through a temporary file moved over
// the target, whole-file reads, and their errors, with a name outside the
// code page.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/mapped_file.h"
#include "support/temp_directory.h"

namespace zarn {
namespace {

// Saving takes three steps, open, write and commit, and the target keeps its old content until the
// commit. save runs them in order and returns the first error; a false Err means success, hence
// the ASSERT_FALSE around its calls. The abandoned-write test takes the steps itself so that it
// can stop before the commit. Results are checked by reading the target back and listing its
// folder, and the last test covers the reads that must fail.
Err save(const std::string& target, const std::string& text) {
    auto file = AtomicFile::open(target, 0600);
    if (!file.ok()) return file.error();
    if (auto err = (*file)->write(text)) return err;
    return (*file)->commit();
}

TEST(WindowsFileLayer, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    test::TempDirectory temp("zarn-files");
    const std::string& folder = temp.path();
    std::string target = folder + "\\zarn-ü.yml";
    ASSERT_FALSE(save(target, "first: 1\n"));
    auto read = readWholeFile(target);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(*read, "first: 1\n");
    // The target exists by now, so this save has to replace it, where the first one created it.
    ASSERT_FALSE(save(target, "second: 2\n"));
    EXPECT_EQ(readWholeFile(target).value(), "second: 2\n");
    auto files = regularFilesIn(folder);
    ASSERT_EQ(files.size(), 1u) << "a temporary file was left beside the target";
    EXPECT_EQ(files[0], target);
}

TEST(WindowsFileLayer, AnAbandonedWriteLeavesTheOldFile) {
    test::TempDirectory temp("zarn-files");
    const std::string& folder = temp.path();
    std::string target = folder + "\\zarn.yml";
    ASSERT_FALSE(save(target, "kept: true\n"));
    {
        // The inner scope destroys the file object before the checks below, which expect that to
        // remove the temporary file too: one file remains, with its old text.
        auto file = AtomicFile::open(target, 0600);
        ASSERT_TRUE(file.ok());
        ASSERT_FALSE((*file)->write("half"));
    }  // no commit
    EXPECT_EQ(readWholeFile(target).value(), "kept: true\n");
    EXPECT_EQ(regularFilesIn(folder).size(), 1u);
}

TEST(WindowsFileLayer, ReadErrors) {
    test::TempDirectory temp("zarn-files");
    const std::string& folder = temp.path();
    ReadFailure failure;
    auto missing = readWholeFile(folder + "\\missing.yml", {}, &failure);
    ASSERT_FALSE(missing.ok());
    // The flag lets a caller tell a missing file from other failures without parsing the message.
    EXPECT_TRUE(failure.notFound);
    EXPECT_EQ(missing.error().text(), "open " + folder + "\\missing.yml: no such file or directory");
    ReadOptions regular;
    regular.regularOnly = true;
    auto directory = readWholeFile(folder, regular);
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().text(), folder + " is not a regular file");
    // 100 bytes against a limit of 64: the read must fail outright, not return the first 64 bytes.
    ASSERT_FALSE(save(folder + "\\big", std::string(100, 'x')));
    ReadOptions small;
    small.maxSize = 64;
    auto big = readWholeFile(folder + "\\big", small);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text(), folder + "\\big is larger than 64 bytes");
}

}  // namespace
}  // namespace zarn
