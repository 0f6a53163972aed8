#include "core/text.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(Quote, EscapesLikePercentQ) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\Users\\ann", R"("C:\\Users\\ann")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\0", 1), R"("\x00")"},
        {"\x1b[0m", R"("\x1b[0m")"},
        {"\x7f", R"("\x7f")"},
        {"'single' `back`", R"("'single' `back`")"},
        // printable code points stay as they are
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // an encoded U+FFFD is a valid character
        // invalid UTF-8: each offending byte on its own
        {"\xff", R"("\xff")"},
        {"a\xe2\x82z", R"("a\xe2\x82z")"},  // truncated sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},      // overlong form
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
        {"\x80", R"("\x80")"},
        // valid but not printable
        {"\xc2\x85", R"("\u0085")"},           // C1 control
        {"\xc2\xa0", R"("\u00a0")"},           // no-break space
        {"\xc2\xad", R"("\u00ad")"},           // soft hyphen
        {"\xe2\x80\x8b", R"("\u200b")"},       // zero-width space
        {"\xe2\x80\xa8", R"("\u2028")"},       // line separator
        {"\xe2\x80\xae", R"("\u202e")"},       // right-to-left override
        {"\xef\xbb\xbf", R"("\ufeff")"},       // byte order mark
        {"\xee\x80\x80", R"("\ue000")"},       // private use
        {"\xef\xbf\xbf", R"("\uffff")"},       // noncharacter
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // supplementary private use
        {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(quote(text), want) << want;
    }
}

// Texts from outside on a terminal line: nothing that moves the cursor, sets
// the title, starts a second line or reorders the text gets through raw.
TEST(EscapeControls, HostileTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"vm \"web-1\" not found", "vm \"web-1\" not found"},
        {"C:\\tmp", "C:\\tmp"},
        {"a\tb", "a\tb"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
        {"a\nb", R"(a\nb)"},
        {"a\r\nforged line", R"(a\r\nforged line)"},
        {"x\x1b[2J\x1b]0;title\a", R"(x\x1b[2J\x1b]0;title\a)"},
        {"\b\f\v\x7f", R"(\b\f\v\x7f)"},
        {std::string("nul\0end", 7), R"(nul\x00end)"},
        {"\xc2\x85next", R"(\u0085next)"},      // C1 next line
        {"\xc2\x9b" "2J", R"(\u009b2J)"},          // C1 control sequence introducer
        {"\x9b" "2J", R"(\x9b2J)"},              // the same as a lone byte
        {"\xe2\x80\xa8", R"(\u2028)"},         // line separator
        {"\xe2\x80\xaetxt.exe", R"(\u202etxt.exe)"},  // right-to-left override
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(escapeControls(text), want) << want;
    }
}

}  // namespace
}  // namespace zarn
