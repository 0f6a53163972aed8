// The -jq filter over the lines the program prints: what compiles, how the
// results print, and what a run-time error leaves behind.
#include <gtest/gtest.h>

#include <sstream>

#include "render/jq_filter.h"

namespace zarn {
namespace {

// jq's syntax errors name the shell of the system it was built for.
#ifdef _WIN32
#define QUOTING_ISSUES "(Windows cmd shell quoting issues?)"
#else
#define QUOTING_ISSUES "(Unix shell quoting issues?)"
#endif

std::unique_ptr<JqProgram> compiled(const std::string& expression) {
    auto program = JqProgram::compile(expression);
    EXPECT_TRUE(program.ok()) << expression << ": " << (program.ok() ? "" : program.error().text());
    return program.ok() ? std::move(*program) : nullptr;
}

struct Filtered {
    std::string out;
    Err error;
};

// The written text through a filter, in the pieces given (a stream sees a
// line in several writes).
Filtered throughFilter(const std::string& expression, const std::vector<std::string>& pieces) {
    std::ostringstream out;
    JqOutputBuffer buffer(compiled(expression), out);
    std::ostream stream(&buffer);
    for (const auto& piece : pieces) stream << piece;
    stream.flush();
    Err error = buffer.finish();
    return {out.str(), error};
}

TEST(JqFilter, ExpressionsThatDoNotCompileSayWhyOnOneLine) {
    struct Case {
        std::string expression;
        std::string message;
    };
    const Case cases[] = {
        {".[", "syntax error, unexpected $end " QUOTING_ISSUES " at <top-level>, line 1:"},
        {"foo", "foo/0 is not defined at <top-level>, line 1:"},
        {".a |\n$x", "$x is not defined at <top-level>, line 2:"},
        {"}", "syntax error, unexpected INVALID_CHARACTER, expecting $end " QUOTING_ISSUES " at <top-level>, line 1:"},
        // Modules are looked for in ~/.jq, as `jq` does.
        {"import \"no-such-module\" as y; .", "module not found: no-such-module"},
    };
    for (const auto& c : cases) {
        auto program = JqProgram::compile(c.expression);
        ASSERT_FALSE(program.ok()) << c.expression;
        EXPECT_EQ(program.error().text(), c.message) << c.expression;
    }
}

TEST(JqFilter, HostileExpressionsAreRefusedOrRunWithoutHarm) {
    const std::string deep(100000, '[');
    const std::string bytes = "\"\xff\xfe\" | length";
    const std::string large = "[" + std::string(200000, '1') + "]";
    for (const std::string& expression : {deep, bytes, large, std::string("\"\\u0000\" | length")}) {
        auto program = JqProgram::compile(expression);
        if (!program.ok()) {
            EXPECT_FALSE(program.error().text().empty());
            EXPECT_EQ(program.error().text().find('\n'), std::string::npos);
            continue;
        }
        std::ostringstream out;
        (void)(*program)->run("{}", out);
    }
}

TEST(JqFilter, ResultsPrintAsRawStringsAndIndentedValues) {
    struct Case {
        std::string expression;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {".", "{\"a\":1,\"b\":[true,null]}", "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}\n"},
        {".items[].id", "{\"items\":[{\"id\":\"x\\ty\"},{\"id\":\"\xe6\x97\xa5\"}]}", "x\ty\n\xe6\x97\xa5\n"},
        {".n, .s, .e", "{\"n\":1.5,\"s\":\"s\",\"e\":[]}", "1.5\ns\n[]\n"},
        {"empty", "{}", ""},
        // A line that is no JSON document is the input as a string.
        {"split(\" \") | .[1]", "zarnctl version dev", "version\n"},
        {".", "{not json", "{not json\n"},
        {"length", "", "0\n"},
        // A string result holding a line feed prints it as it is.
        {".k", "{\"k\":\"ssh-ed25519 AAAA a@b\\n\"}", "ssh-ed25519 AAAA a@b\n\n"},
    };
    for (const auto& c : cases) {
        auto filtered = throughFilter(c.expression, {c.input + "\n"});
        EXPECT_EQ(filtered.out, c.out) << c.expression << " on " << c.input;
        EXPECT_FALSE(filtered.error) << c.expression << ": " << filtered.error->text();
    }
}

TEST(JqFilter, EachLineIsOneInputWhateverTheWrites) {
    auto filtered = throughFilter(".id", {"{\"id\":", "\"a\"}\n{\"id\":\"b\"}\n{\"i", "d\":\"c\"}"});
    EXPECT_EQ(filtered.out, "a\nb\nc\n");
    EXPECT_FALSE(filtered.error);
}

TEST(JqFilter, ALongLineInPiecesIsParsedAsItComes) {
    // A listing written page by page: far more than one piece of the parser's thread.
    std::vector<std::string> pieces{"{\"items\":["};
    std::string item = "{\"id\":\"" + std::string(1000, 'x') + "\"}";
    for (int i = 0; i < 500; ++i) pieces.push_back((i > 0 ? "," : "") + item);
    pieces.push_back("],\"totalCount\":500}\n{\"items\":[]}\n");
    auto listing = throughFilter(".items | length", pieces);
    EXPECT_EQ(listing.out, "500\n0\n");
    EXPECT_FALSE(listing.error);

    // A long line that is no JSON after all is a string still, as a short one is.
    auto text = throughFilter("length", {"{", std::string(200000, 'y'), "\n"});
    EXPECT_EQ(text.out, "200001\n");
}

TEST(JqFilter, AnUnfinishedLineCanBeDropped) {
    std::ostringstream out;
    JqOutputBuffer buffer(compiled("."), out);
    std::ostream stream(&buffer);
    stream << "{\"done\":1}\n{\"cut\":[" << std::string(100000, '1');
    buffer.dropUnfinishedLine();
    EXPECT_FALSE(buffer.finish());
    EXPECT_EQ(out.str(), "{\n  \"done\": 1\n}\n");
}

TEST(JqFilter, RunTimeErrorKeepsWhatWasPrintedAndStopsTheRest) {
    struct Case {
        std::string expression;
        std::string out;
        std::string message;
    };
    const Case cases[] = {
        {".[0]", "", "Cannot index object with number"},
        {".a, error(\"custom\"), .b", "1\n", "custom"},
        {"error({\"a\":1})", "", "{\"a\":1} (not a string)"},
        {"\"stopped\\n\" | halt_error(1)", "", "stopped"},
        {"null | halt_error(3)", "", "halted with an error"},
        {"input", "", "break"},  // as `jq` says at the end of its input
    };
    for (const auto& c : cases) {
        auto filtered = throughFilter(c.expression, {"{\"a\":1,\"b\":2}\n{\"a\":3}\n"});
        EXPECT_EQ(filtered.out, c.out) << c.expression;
        ASSERT_TRUE(filtered.error) << c.expression;
        EXPECT_EQ(filtered.error->text(), c.message) << c.expression;
    }
}

TEST(JqFilter, HaltEndsTheFilteringWithoutAnError) {
    auto filtered = throughFilter(".a, halt", {"{\"a\":1}\n{\"a\":2}\n"});
    EXPECT_EQ(filtered.out, "1\n");
    EXPECT_FALSE(filtered.error);
}

TEST(JqFilter, DebugLinesGoToTheirOwnStream) {
    std::ostringstream out, debug;
    auto program = compiled(".a | debug | .b + 1");
    program->setDebugStream(&debug);
    EXPECT_FALSE(program->run("{\"a\":{\"b\":1}}", out));
    EXPECT_EQ(debug.str(), "[\"DEBUG:\",{\"b\":1}]\n");
    EXPECT_EQ(out.str(), "2\n");
}

}  // namespace
}  // namespace zarn
