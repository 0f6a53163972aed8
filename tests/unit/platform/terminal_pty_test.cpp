// The screens on a real pseudo-terminal: the screen runs on a thread against
// the terminal side while the test types on the controlling side and reads
// what was drawn.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <thread>

#include "platform/terminal.h"
#include "support/scoped_environment.h"

namespace zarn {
namespace {

// An unbuffered output stream onto a file descriptor.
class FdOutBuf : public std::streambuf {
public:
    explicit FdOutBuf(int fd) : fd_(fd) {}

protected:
    // The buffer has no put area, so single characters arrive here and go straight to the
    // descriptor.
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        char byte = static_cast<char>(c);
        return ::write(fd_, &byte, 1) == 1 ? c : traits_type::eof();
    }
    // write may take just part of the data, so the loop carries on from where it stopped. After an
    // error the short count tells the stream that output failed.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            ssize_t wrote = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            if (wrote <= 0) break;
            done += wrote;
        }
        return done;
    }

private:
    int fd_;
};

// Compares field by field, because a memcmp over the whole struct could also compare padding
// bytes.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// Owns both ends of the pseudo-terminal and the thread the screen runs on. A test calls run, waits
// for drawn text, types, waits for the ending and calls finish before it looks at the result.
// transcript_ belongs to the test thread alone; cancelled_ is atomic because the screen polls it
// from the other thread.
class PtyScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&controller_, &terminalFd_, nullptr, nullptr, nullptr), 0);
        // Saved before a screen can change anything, as the baseline for settingsRestored.
        ASSERT_EQ(::tcgetattr(terminalFd_, &before_), 0);
        screenBuf_ = std::make_unique<FdOutBuf>(terminalFd_);
        // The stream was built without a buffer and so starts in a failed state; setting one here
        // also clears that state.
        screenOut_.rdbuf(screenBuf_.get());
    }

    void TearDown() override {
        cancelled_ = true;  // frees a screen left waiting by a failed test
        // Joined before the descriptors close, since the screen may still use them. Destroying a
        // thread that was not joined would end the program.
        if (worker_.joinable()) worker_.join();
        ::close(controller_);
        ::close(terminalFd_);
    }

    // The input stream passed in is empty, so keys can reach the screen just through the
    // pseudo-terminal.
    Terminal makeTerminal() {
        return Terminal(unusedInput_, screenOut_, terminalFd_, terminalFd_,
                        [this] { return cancelled_.load(); });
    }

    template <class Screen>
    void run(Screen screen) {
        worker_ = std::thread(std::move(screen));
    }

    // After the join the test thread can read what the screen thread stored. It must also come
    // before another run, as assigning to a running thread ends the program.
    void finish() { worker_.join(); }

    // Reads the drawn output until it holds `marker`; gives up after a long
    // bound so that a broken screen fails instead of hanging.
    bool waitFor(std::string_view marker) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Searches the whole transcript, so text drawn earlier matches at once. A marker has to be
        // new, or the transcript cleared first.
        while (transcript_.find(marker) == std::string::npos) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            pollfd ready{controller_, POLLIN, 0};
            // Waits at most 100 ms per round, so the deadline is checked even when nothing is
            // drawn.
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t got = ::read(controller_, buffer, sizeof(buffer));
            if (got > 0) transcript_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    void type(std::string_view keys) {
        // Bytes written to the controlling side arrive at the terminal side as if typed.
        ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    bool settingsRestored() {
        termios now{};
        return ::tcgetattr(terminalFd_, &now) == 0 && sameSettings(before_, now);
    }

    int controller_ = -1;
    int terminalFd_ = -1;
    termios before_{};
    std::atomic<bool> cancelled_{false};
    std::string transcript_;
    ScopedEnvironment environment_{"NO_COLOR"};
    std::istringstream unusedInput_;
    std::thread worker_;
    std::unique_ptr<FdOutBuf> screenBuf_;
    std::ostream screenOut_{nullptr};
};

SelectList rowsList(std::size_t count) {
    SelectList list;
    list.label = "Choose a row";
    for (std::size_t i = 0; i < count; ++i) list.items.push_back("item" + std::to_string(i));
    // The callbacks keep their own copy of the items because they outlive this function's list.
    // Active and other rows look different, so a test can tell from a frame which row was
    // selected.
    list.activeRow = [items = list.items](std::size_t i) { return "[ACTIVE " + items[i] + "]"; };
    list.otherRow = [items = list.items](std::size_t i) { return "  " + items[i]; };
    list.confirmation = [items = list.items](std::size_t i) { return "chose " + items[i]; };
    return list;
}

TEST_F(PtyScreen, ArrowKeysMoveAndScrollTheListAndEnterConfirms) {
    Terminal terminal = makeTerminal();
    ASSERT_TRUE(terminal.interactive());
    std::optional<Result<Selection>> chosen;
    run([&] { chosen = terminal.select(rowsList(8)); });

    ASSERT_TRUE(waitFor("Choose a row"));
    // Six times down (CSI form), up, j, k, down in the SS3 form, then Enter.
    type("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[Ajk\x1bOB\r");
    ASSERT_TRUE(waitFor("chose item6"));
    finish();

    ASSERT_TRUE(chosen->ok()) << chosen->error().text();
    // From row 0, six downs lead to 6, up to 5, j to 6, k to 5, and the last down to 6 again.
    EXPECT_EQ((*chosen)->index, 6u);
    EXPECT_EQ((*chosen)->text, "item6");
    // The last frame before the list is erased shows rows 2 to 6, row 6 active.
    auto lastFrame = transcript_.rfind("\x1b[5A");
    // If the first search fails, this one starts at npos and fails too; the assertions below
    // report either before substr uses them.
    auto erased = transcript_.find("\x1b[7A", lastFrame);
    ASSERT_NE(lastFrame, std::string::npos);
    ASSERT_NE(erased, std::string::npos);
    std::string frame = transcript_.substr(lastFrame, erased - lastFrame);
    EXPECT_NE(frame.find("[ACTIVE item6]"), std::string::npos) << frame;
    EXPECT_NE(frame.find("  item2"), std::string::npos) << frame;
    // Rows 1 and 7 are missing, so the window holds five rows with the active one at the bottom.
    // With eight items "item1" cannot match a two-digit row.
    EXPECT_EQ(frame.find("item1"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("item7"), std::string::npos) << frame;
    EXPECT_TRUE(settingsRestored());
    // The thread has ended, but its last bytes may still wait unread in the pseudo-terminal, so a
    // plain search could miss them.
    EXPECT_TRUE(waitFor("\x1b[?25h"));  // the cursor is shown again
}

TEST_F(PtyScreen, MaskedPromptEchoesStarsAndNeverTheText) {
    Terminal terminal = makeTerminal();
    std::optional<Result<std::string>> entered;
    TextPrompt prompt;
    prompt.label = "enter your API key";
    prompt.masked = true;
    prompt.clearAfterEnter = true;
    run([&] { entered = terminal.prompt(prompt); });

    ASSERT_TRUE(waitFor("enter your API key"));
    // The \x7f deletes the last character, so "s3cr3t-key" is entered as "s3cr3t-ke".
    type("s3cr3t-key\x7f\r");
    // clearAfterEnter leaves no closing line to wait for, so the return of line wrapping marks the
    // end.
    ASSERT_TRUE(waitFor("\x1b[?7h"));
    finish();

    ASSERT_TRUE(entered->ok()) << entered->error().text();
    EXPECT_EQ(**entered, "s3cr3t-ke");
    // Ten stars, one for each character that stood there before the delete.
    EXPECT_NE(transcript_.find("**********"), std::string::npos);
    // Looks for pieces, because a partial leak would not contain the whole text.
    for (const char* part : {"s3c", "cr3t", "-ke"}) {
        EXPECT_EQ(transcript_.find(part), std::string::npos) << part << " in " << transcript_;
    }
    EXPECT_TRUE(settingsRestored());
}

TEST_F(PtyScreen, FailingCheckRefusesEnterUntilTheEditedDefaultPasses) {
    Terminal terminal = makeTerminal();
    std::optional<Result<std::string>> entered;
    TextPrompt prompt;
    prompt.label = "name the config context";
    prompt.defaultText = "key1";
    prompt.check = [](const std::string& input) -> Err {
        for (char c : input) {
            if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return Error("bad name: " + input);
        }
        return {};
    };
    prompt.confirmation = [](const std::string& input) { return "context: " + input; };
    run([&] { entered = terminal.prompt(prompt); });

    ASSERT_TRUE(waitFor("key1"));
    // The default is already in the edit field, so X is added behind it and gives "key1X".
    type("X\r");  // refused: the screen keeps reading
    ASSERT_TRUE(waitFor("bad name: key1X"));
    // Two deletes remove X and 1, and the 2 then makes "key2". The literal is split because \x7f2
    // would be read as one hex escape.
    type("\x7f\x7f" "2\r");
    ASSERT_TRUE(waitFor("context: key2"));
    finish();

    ASSERT_TRUE(entered->ok()) << entered->error().text();
    EXPECT_EQ(**entered, "key2");
    EXPECT_TRUE(settingsRestored());
}

TEST_F(PtyScreen, InterruptionEndOfInputAndCancellationRestoreTheTerminal) {
    struct Case {
        const char* name;
        bool list;
        // Where this is null, the test sets cancelled_, and the screen is expected to end as it
        // does on Ctrl-C.
        const char* keys;  // nothing: the cancel check answers true instead
        const char* error;
    };
    const Case cases[] = {
        {"Ctrl-C in a list", true, "\x1b[B\x03", "^C"},
        {"Ctrl-D in a list", true, "\x04", "^D"},
        {"Ctrl-C in a prompt", false, "abc\x03", "^C"},
        {"Ctrl-D in a prompt", false, "abc\x04", "^D"},
        {"signal while a list waits", true, nullptr, "^C"},
        {"signal while a prompt waits", false, nullptr, "^C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one terminal and transcript. Markers left from the case before would
        // satisfy waitFor at once, and a cancelled_ still set would stop the next screen early.
        transcript_.clear();
        cancelled_ = false;
        Terminal terminal = makeTerminal();
        // Two layers: the outer optional is filled when the screen returns, the inner one holds
        // the error it returned.
        std::optional<Err> ending;
        run([&] {
            if (c.list) {
                auto chosen = terminal.select(rowsList(3));
                ending = chosen.err();
            } else {
                TextPrompt prompt;
                prompt.label = "type here";
                auto entered = terminal.prompt(prompt);
                ending = entered.err();
            }
        });
        ASSERT_TRUE(waitFor(c.list ? "Choose a row" : "type here"));
        if (c.keys) type(c.keys);
        else cancelled_ = true;
        ASSERT_TRUE(waitFor("\x1b[?7h"));  // line wrapping back on: the screen has ended
        finish();
        ASSERT_TRUE(ending->has_value());
        EXPECT_EQ((*ending)->text(), c.error);
        // Checked after each case, so a screen that leaves the terminal changed is found under its
        // own name.
        EXPECT_TRUE(settingsRestored());
    }
}

TEST_F(PtyScreen, NoColorOnATerminalUsesLineModeWithoutEchoingAMaskedPrompt) {
    // Set before the Terminal is made, so that it is in place for the interactive check below.
    environment_.set("NO_COLOR", "1");
    Terminal terminal = makeTerminal();
    EXPECT_FALSE(terminal.interactive());
    std::optional<Result<std::string>> entered;
    TextPrompt prompt;
    prompt.label = "key";
    prompt.masked = true;
    run([&] { entered = terminal.prompt(prompt); });

    ASSERT_TRUE(waitFor("? key: "));
    // Type only once echo is off, or the terminal itself would echo the text.
    for (termios now{}; ::tcgetattr(terminalFd_, &now) == 0 && (now.c_lflag & ECHO);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    type("hunter2\n");
    // Seven stars for the seven characters of "hunter2", printed in the closing line and not while
    // typing.
    ASSERT_TRUE(waitFor("v key: *******"));
    finish();

    ASSERT_TRUE(entered->ok()) << entered->error().text();
    EXPECT_EQ(**entered, "hunter2");
    EXPECT_EQ(transcript_.find("hunter2"), std::string::npos) << transcript_;
    // Line mode must send no escape sequences at all, even though the output is a real terminal.
    EXPECT_EQ(transcript_.find('\x1b'), std::string::npos);
    // The compared flags include ECHO, so this also proves that echo was switched back on.
    EXPECT_TRUE(settingsRestored());
}

}  // namespace
}  // namespace zarn
