// The -jq filter: a jq program (the jq library itself, with its regular
// expressions and date functions) run over each document the program prints,
// its results written as `jq -r` writes them.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zarn {

// A long JSON line parsed on a thread of its own while its pieces arrive.
class JqLineParser;

class JqProgram {
public:
    // The compiled expression; the error is jq's first message, its first
    // line, without jq's own "jq: error: " in front.
    static Result<std::unique_ptr<JqProgram>> compile(std::string_view expression);
    ~JqProgram();
    JqProgram(const JqProgram&) = delete;
    JqProgram& operator=(const JqProgram&) = delete;

    // Runs the program on one JSON text and writes its results to out:
    // strings raw, other values as JSON indented by two spaces, each followed
    // by a line feed. Text that is not one JSON object or array is the input
    // as a JSON string. The error is jq's message of a run-time error (the
    // results before it are written). Once `halt` or a run-time error ended
    // a run, later runs write nothing.
    Err run(std::string_view text, std::ostream& out);
    // The same, with the text parsed already by the parser when it could be.
    Err run(std::string_view text, JqLineParser& parsed, std::ostream& out);

    // Where jq's `debug` lines go (standard error; none when unset).
    void setDebugStream(std::ostream* debug) { debug_ = debug; }
    bool stopped() const { return stopped_; }

private:
    struct State;
    explicit JqProgram(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    std::ostream* debug_ = nullptr;
    bool stopped_ = false;
};

// Standard output through a jq program: every line written to it is one
// input (a JSON answer, a dry run's request line, or a line of text), the
// results go to the stream below. Only complete lines are filtered as they
// come; finish() takes a last line without its line feed. A long JSON line
// that comes in pieces (a listing written page by page) is parsed while it
// comes, on a thread of its own.
class JqOutputBuffer : public std::streambuf {
public:
    JqOutputBuffer(std::unique_ptr<JqProgram> program, std::ostream& out);
    ~JqOutputBuffer() override;

    // Filters what is left and returns the first run-time error (after which
    // nothing more was filtered).
    Err finish();
    // Forgets the line not ended yet: the command that was writing it failed.
    void dropUnfinishedLine();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    void filterLines(std::size_t from);
    void filter(std::string_view line);
    // Hands the unfinished line's new bytes to the parser's thread once the
    // line is long enough to be worth it.
    void parseAhead();

    std::unique_ptr<JqProgram> program_;
    std::ostream& out_;
    std::string pending_;  // written, not yet ended by a line feed
    std::unique_ptr<JqLineParser> parser_;  // of pending_, when it is parsed ahead
    std::size_t handedOver_ = 0;             // bytes of pending_ the parser has
    Err error_;
};

}  // namespace zarn
