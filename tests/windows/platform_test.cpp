// The Windows platform layer under a real Windows API (wine in CI): the home
// and configuration directory, UTF-8 file names through the wide calls, the
// file checks, the system's root store, the console's interrupt events and a
// program run in this console.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/home.h"
#include "platform/interrupts.h"
#include "platform/mapped_file.h"
#include "platform/program.h"
#include "platform/system_roots.h"
#include "platform/utf16.h"
#include "support/scoped_environment.h"
#include "support/temp_directory.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A fresh folder under the temporary directory, removed with its files; its
// files are written with the system's own calls.
class TempFolder : public test::TempDirectory {
public:
    TempFolder() : TempDirectory("zarn-test") {}
    std::string write(const std::string& name, const std::string& content) const {
        std::string file = path() + "\\" + name;
        HANDLE handle = CreateFileW(toUtf16(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(handle);
        return file;
    }
};

TEST(WindowsHome, ProfileVariableThenTheSystemsProfileFolder) {
    {
        ScopedEnvironment environment;
        environment.set("USERPROFILE", "C:\\Users\\Zoë Example");
        auto home = homeDirectory();
        ASSERT_TRUE(home.ok()) << home.error().text();
        EXPECT_EQ(*home, "C:\\Users\\Zoë Example");
        auto config = configDirectory();
        ASSERT_TRUE(config.ok());
        EXPECT_EQ(*config, "C:\\Users\\Zoë Example\\.config\\zarn");
        EXPECT_EQ(joinPath(*config, "zarn.yml"), "C:\\Users\\Zoë Example\\.config\\zarn\\zarn.yml");
    }
    {
        // Unset: the profile folder comes from the system.
        ScopedEnvironment environment{"USERPROFILE"};
        auto home = homeDirectory();
        ASSERT_TRUE(home.ok()) << home.error().text();
        EXPECT_FALSE(home->empty());
        EXPECT_NE(home->find('\\'), std::string::npos) << *home;
    }
}

TEST(WindowsFiles, NamesOutsideTheCodePageWorkThroughTheWideCalls) {
    const std::string name = "ключ-✓.pem";
    EXPECT_EQ(toUtf8(toUtf16(name)), name);
    TempFolder folder;
    std::string file = folder.write(name, "-----BEGIN CERTIFICATE-----\n");
    auto listed = regularFilesIn(folder.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], file);
    MappedFile mapped(file);
    EXPECT_EQ(mapped.text(), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_EQ(readableFileError(file), 0);
    EXPECT_EQ(directoryError(folder.path()), 0);
}

TEST(WindowsFiles, ErrorsReadAsTheCLibrarysNumbers) {
    TempFolder folder;
    std::string file = folder.write("plain.txt", "x");
    EXPECT_EQ(readableFileError(folder.path() + "\\missing.pem"), ENOENT);
    EXPECT_EQ(directoryError(folder.path() + "\\missing"), ENOENT);
    EXPECT_EQ(directoryError(file), ENOTDIR);
    EXPECT_TRUE(MappedFile(folder.path() + "\\missing.pem").text().empty());
    EXPECT_TRUE(MappedFile(folder.write("empty.txt", "")).text().empty());
}

TEST(WindowsRoots, TheSystemStoreGivesCertificates) {
    EXPECT_TRUE(hasSystemRootStore());
    auto roots = systemRootCertificates();
    ASSERT_TRUE(roots.ok()) << roots.error().text();
    for (const auto& der : *roots) {
        ASSERT_GE(der.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30);  // a DER SEQUENCE
    }
    // The store's content is the system's; an empty one still opens.
    std::cout << roots->size() << " roots in the store\n";
}

std::atomic<int> gReceived{0};

TEST(WindowsInterrupts, CtrlCArrivesAsSigint) {
    // A test run with its output in a pipe may have no console: make one.
    AllocConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C processing on, as in a console window
    watchInterrupts([](int signal) { gReceived.store(signal); });
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        GTEST_SKIP() << "no console to send Ctrl-C to (error " << GetLastError() << ")";
    for (int i = 0; i < 200 && gReceived.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(gReceived.load(), SIGINT);
}

// A program found on the PATH with ".exe" added, run with this console, and
// the status it ends with handed back.
TEST(WindowsProgram, FoundOnThePathRunAndItsStatusReturned) {
    auto cmd = findProgram("cmd");
    ASSERT_TRUE(cmd) << cmd.error().text();
    auto status = handOver(*cmd, {"cmd", "/c", "exit 7"});
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, 7);
    auto missing = findProgram("no-such-program-here");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "no-such-program-here: not found on the PATH");
}

}  // namespace
}  // namespace zarn
