// The screens when standard input is not a terminal, driven through string streams.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/terminal.h"

namespace zarn {
namespace {

// Runs select, prompt and readLine of Terminal on string streams, passing -1 for both descriptors
// so that interactive() is false. An answer is taken from the input stream as a line, and the
// result holds either the value or an error, whose text is "^D" when the input ends first. String
// streams echo nothing, so an answer shows up in the expected output only where Terminal writes it
// back.
SelectList fruitList() {
    SelectList list;
    list.label = "Choose a fruit";
    list.items = {"apple", "banana", "cherry 2"};
    return list;
}

TEST(TerminalLineMode, ListPrintsNumberedItemsAndTakesAPositionOrText) {
    struct Case {
        const char* input;
        std::size_t index;
    };
    // Positions count from 1 and the returned index from 0, so "3" gives index 2. "cherry 2" ends
    // in a digit but is matched as the text of an item. The line end may be "\r\n", or be missing
    // on the last line.
    const Case cases[] = {{"1\n", 0}, {"3\n", 2}, {"banana\n", 1}, {"cherry 2\r\n", 2},
                          {"2", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream in(c.input);
        std::ostringstream out;
        Terminal terminal(in, out, -1, -1);
        ASSERT_FALSE(terminal.interactive());
        auto chosen = terminal.select(fruitList());
        ASSERT_TRUE(chosen.ok()) << chosen.error().text();
        EXPECT_EQ(chosen->index, c.index);
        EXPECT_EQ(chosen->text, fruitList().items[c.index]);
        EXPECT_EQ(out.str(), "? Choose a fruit:\n  1) apple\n  2) banana\n  3) cherry 2\n> \nv " +
                                 fruitList().items[c.index] + "\n");
    }
}

TEST(TerminalLineMode, ListRefusesABadAnswerAndEndsAtEndOfInput) {
    struct Case {
        const char* input;
        const char* error;
    };
    // A bad answer ends select at once: in "4\n1\n" the valid second line does not rescue the
    // call, unlike prompt, which asks again. An empty line is a bad choice, while an empty input
    // is the end. Item texts are matched with their case, so "Apple" is refused.
    const Case cases[] = {
        {"", "^D"},
        {"0\n", "invalid choice \"0\": expected a number from 1 to 3 or the text of an item"},
        {"4\n1\n", "invalid choice \"4\": expected a number from 1 to 3 or the text of an item"},
        {"Apple\n", "invalid choice \"Apple\": expected a number from 1 to 3 or the text of an item"},
        {"\n", "invalid choice \"\": expected a number from 1 to 3 or the text of an item"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        auto chosen = Terminal(in, out, -1, -1).select(fruitList());
        ASSERT_FALSE(chosen.ok()) << c.input;
        EXPECT_EQ(chosen.error().text(), c.error);
    }
}

TEST(TerminalLineMode, ListUsesTheCallersFormsAndLabel) {
    std::istringstream in("2\n");
    std::ostringstream out;
    Terminal terminal(in, out, -1, -1);
    SelectList list = fruitList();
    list.labelForm = LabelForm::Plain;
    list.confirmation = [](std::size_t i) { return "picked #" + std::to_string(i); };
    ASSERT_TRUE(terminal.select(list).ok());
    // The plain form drops the "? " and the colon around the label. The confirmation receives the
    // index counted from 0, so the answer "2" prints "#1", and its text replaces the whole "v "
    // line.
    EXPECT_EQ(out.str(), "Choose a fruit\n  1) apple\n  2) banana\n  3) cherry 2\n> \npicked #1\n");
}

// An empty input passes, because the loop never runs; a caller that wants some text has to refuse
// the empty case itself.
Err lowerCaseOnly(const std::string& input) {
    for (char c : input) {
        if (c < 'a' || c > 'z') return Error("lower-case letters only: " + input);
    }
    return {};
}

TEST(TerminalLineMode, PromptReadsLinesTakesDefaultsAndReasksWhileTheCheckFails) {
    struct Case {
        const char* name;
        const char* input;
        std::string defaultText;
        bool clear;
        std::string result;
        std::string output;
    };
    // With a default, an empty line yields "key" although the check below refuses empty text, so
    // the check is not applied to the bare line. Without one, the same empty line is refused: the
    // fourth row reads "Bad", then nothing, then "ok", and prints the message and the question
    // again after each refusal. With clearAfterEnter the closing "v name" line is left out.
    const Case cases[] = {
        {"typed", "ctx\n", "", false, "ctx", "? name: \nv name: ctx\n"},
        {"default taken", "\n", "key", false, "key", "? name [key]: \nv name: key\n"},
        {"default replaced", "other\n", "key", false, "other", "? name [key]: \nv name: other\n"},
        {"check refuses then accepts", "Bad\n\nok\n", "", false, "ok",
         "? name: \nlower-case letters only: Bad\n? name: \nlower-case letters only: \n"
         "? name: \nv name: ok\n"},
        {"cleared after enter", "ctx\r\n", "", true, "ctx", "? name: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        std::ostringstream out;
        TextPrompt prompt;
        prompt.label = "name";
        prompt.defaultText = c.defaultText;
        prompt.clearAfterEnter = c.clear;
        prompt.check = [](const std::string& input) -> Err {
            // lowerCaseOnly would accept the empty text, and the row that expects a second refusal
            // would then end with an empty result.
            if (input.empty()) return Error("lower-case letters only: ");
            return lowerCaseOnly(input);
        };
        auto entered = Terminal(in, out, -1, -1).prompt(prompt);
        ASSERT_TRUE(entered.ok()) << entered.error().text();
        EXPECT_EQ(*entered, c.result);
        EXPECT_EQ(out.str(), c.output);
    }
}

TEST(TerminalLineMode, PromptEndsWithCaretDWhenInputEnds) {
    // In the second input the check refuses "Bad" and the repeated question meets the end of the
    // input, which has to stop the asking instead of looping forever.
    for (const char* input : {"", "Bad\n"}) {
        std::istringstream in(input);
        std::ostringstream out;
        TextPrompt prompt;
        prompt.label = "name";
        prompt.check = lowerCaseOnly;
        auto entered = Terminal(in, out, -1, -1).prompt(prompt);
        ASSERT_FALSE(entered.ok());
        EXPECT_EQ(entered.error().text(), "^D");
    }
}

TEST(TerminalLineMode, MaskedPromptNeverWritesTheText) {
    std::istringstream in("s3cret-key\n");
    std::ostringstream out;
    TextPrompt prompt;
    prompt.label = "enter your API key";
    prompt.masked = true;
    auto entered = Terminal(in, out, -1, -1).prompt(prompt);
    ASSERT_TRUE(entered.ok());
    EXPECT_EQ(*entered, "s3cret-key");
    // One asterisk is written per character, ten for this key, so the length does show.
    EXPECT_EQ(out.str(), "? enter your API key: \nv enter your API key: **********\n");
}

// A line is read up to its bound and no further; a last line without its
// line break is a line, an empty input the end.
TEST(TerminalLineMode, ALineHasABound) {
    // The bound leaves out the line end: exactly limit characters followed by "\r\n" still pass,
    // and one character more fails. The third input has no line end at all, so it is refused for
    // its length alone.
    const std::size_t limit = Terminal::kMaxLineBytes;
    struct Case {
        std::string input;
        std::string line;  // or the error
        bool ok;
    } cases[] = {
        {std::string(limit, 'k') + "\r\n", std::string(limit, 'k'), true},
        {std::string(limit + 1, 'k') + "\n", "the line on standard input is longer than 64 KiB", false},
        {std::string(3 * limit, 'k'), "the line on standard input is longer than 64 KiB", false},
        {"last", "last", true},
        {"", "^D", false},
    };
    for (const auto& c : cases) {
        // The trace gives the size, since the longest inputs would flood a failure message.
        SCOPED_TRACE(c.input.size());
        std::istringstream in(c.input);
        std::ostringstream out;
        Terminal terminal(in, out, -1, -1);
        auto line = terminal.readLine(false);
        ASSERT_EQ(line.ok(), c.ok);
        EXPECT_EQ(c.ok ? *line : line.error().text(), c.line);
    }
}

}  // namespace
}  // namespace zarn
