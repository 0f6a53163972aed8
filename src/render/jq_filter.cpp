#include "render/jq_filter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <jq.h>
#include <jv.h>
}

namespace zarn {
namespace {

// As `jq` prints a value that is not a string: indented by two spaces.
constexpr int kResultFlags = JV_PRINT_INDENT_FLAGS(2);
// As `jq` prints a `debug` line: the same settings, on one line.
constexpr int kDebugFlags = JV_PRINT_INDENT_FLAGS(2) & ~JV_PRINT_PRETTY;

std::string_view textOf(jv string) {
    return {jv_string_value(string), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(string)))};
}

// A value as JSON text; takes the value.
std::string dump(jv value, int flags) {
    jv text = jv_dump_string(value, flags);
    std::string out(textOf(text));
    jv_free(text);
    return out;
}

// jq's first compile message, its first line, without jq's "jq: error: ".
std::string firstLine(std::string message) {
    constexpr std::string_view kPrefix = "jq: error: ";
    if (message.starts_with(kPrefix)) message.erase(0, kPrefix.size());
    if (auto end = message.find('\n'); end != std::string::npos) message.resize(end);
    return message;
}

// A document the program printed, or any other line as a JSON string.
jv inputOf(std::string_view text) {
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        jv parsed = jv_parse_sized(text.data(), static_cast<int>(text.size()));
        if (jv_is_valid(parsed)) return parsed;
        jv_free(parsed);
    }
    return jv_string_sized(text.data(), static_cast<int>(text.size()));
}

// What an error value says, as `jq` reports it; takes the value.
std::string errorText(jv message) {
    if (jv_get_kind(message) == JV_KIND_STRING) {
        std::string text(textOf(message));
        jv_free(message);
        return text;
    }
    return dump(message, 0) + " (not a string)";
}

// What halt_error gave to say, as `jq` writes it (without a last line feed);
// takes the value.
std::string haltMessage(jv message) {
    std::string said;
    if (jv_get_kind(message) == JV_KIND_STRING) {
        said = textOf(message);
        jv_free(message);
    } else if (jv_is_valid(message) && jv_get_kind(message) != JV_KIND_NULL) {
        said = dump(message, 0);
    } else {
        jv_free(message);
    }
    if (said.ends_with('\n')) said.pop_back();
    return said;
}

}  // namespace

struct JqProgram::State {
    jq_state* jq = nullptr;
    std::string firstMessage;

    ~State() {
        if (jq) jq_teardown(&jq);
    }
};

JqProgram::JqProgram(std::unique_ptr<State> state) : state_(std::move(state)) {
    // The program stays where it was made (it is held by a unique_ptr).
    jq_set_debug_cb(
        state_->jq,
        [](void* data, jv value) {
            std::ostream* debug = *static_cast<std::ostream**>(data);
            jv line = jv_array_append(jv_array_append(jv_array(), jv_string("DEBUG:")), value);
            if (!debug) return jv_free(line);
            *debug << dump(line, kDebugFlags) << '\n';
            debug->flush();
        },
        &debug_);
}

JqProgram::~JqProgram() = default;

Result<std::unique_ptr<JqProgram>> JqProgram::compile(std::string_view expression) {
    auto state = std::make_unique<State>();
    state->jq = jq_init();
    if (!state->jq) return Error("out of memory");
    // jq_init leaves these unset (its own program always sets them): no
    // further inputs (`input` says "break", as at the end of jq's), and
    // jq's own reaction to a failed allocation.
    jq_set_input_cb(state->jq, nullptr, nullptr);
    jq_set_nomem_handler(state->jq, nullptr, nullptr);
    jq_set_error_cb(
        state->jq,
        [](void* data, jv message) {
            auto& first = static_cast<State*>(data)->firstMessage;
            jv formatted = jq_format_error(message);
            if (first.empty() && jv_get_kind(formatted) == JV_KIND_STRING) first = textOf(formatted);
            jv_free(formatted);
        },
        state.get());
    // Modules are looked for where `jq` looks first: in ~/.jq.
    jq_set_attr(state->jq, jv_string("JQ_LIBRARY_PATH"), jv_array_append(jv_array(), jv_string("~/.jq")));
    jq_set_attr(state->jq, jv_string("JQ_ORIGIN"), jv_string(""));
    // $ARGS as `jq` defines it when it is given no arguments.
    jv noArguments = jv_object_set(jv_object_set(jv_object(), jv_string("positional"), jv_array()),
                                   jv_string("named"), jv_object());
    jv variables = jv_object_set(jv_object(), jv_string("ARGS"), noArguments);
    const std::string text(expression);
    if (!jq_compile_args(state->jq, text.c_str(), variables)) {
        return Error(firstLine(state->firstMessage.empty() ? "does not compile" : state->firstMessage));
    }
    return std::unique_ptr<JqProgram>(new JqProgram(std::move(state)));
}

namespace {

// Runs the program on the input (taken) and writes its results.
Err runProgram(jq_state* jq, jv input, std::ostream& out, std::ostream* debug, bool& stopped) {
    jq_start(jq, input, 0);
    jv result;
    while (jv_is_valid(result = jq_next(jq))) {
        if (jv_get_kind(result) == JV_KIND_STRING) {
            out << textOf(result);
            jv_free(result);
        } else {
            out << dump(result, kResultFlags);
        }
        out << '\n';
    }
    Err err;
    if (jq_halted(jq)) {
        // halt, or halt_error: the status that `jq` would exit with decides.
        stopped = true;
        jv status = jq_get_exit_code(jq);
        const bool failed = jv_is_valid(status) && !(jv_get_kind(status) == JV_KIND_NUMBER && jv_number_value(status) == 0);
        jv_free(status);
        std::string said = haltMessage(jq_get_error_message(jq));
        if (failed) {
            err = Error(said.empty() ? "halted with an error" : said);
        } else if (!said.empty() && debug) {
            *debug << said << '\n';
        }
    } else if (jv_invalid_has_msg(jv_copy(result))) {
        stopped = true;
        err = Error(errorText(jv_invalid_get_msg(jv_copy(result))));
    }
    jv_free(result);
    return err;
}

}  // namespace

// The pieces go to a jq parser on a thread of its own, so the parse runs
// while the rest of the line is still being made.
class JqLineParser {
public:
    JqLineParser() : parser_(jv_parser_new(0)), thread_([this] { parseAll(); }) {}
    ~JqLineParser() {
        end();
        jv_free(value_);
        jv_parser_free(parser_);
    }
    JqLineParser(const JqLineParser&) = delete;
    JqLineParser& operator=(const JqLineParser&) = delete;

    void feed(std::string_view piece) {
        {
            std::lock_guard lock(mutex_);
            pieces_.emplace_back(piece);
        }
        ready_.notify_one();
    }

    // The line's one JSON value (taken), or an invalid value when the line
    // is not exactly one JSON value.
    jv take() {
        end();
        if (failed_ || values_ != 1) return jv_invalid();
        jv value = value_;
        value_ = jv_invalid();
        return value;
    }

private:
    void end() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void parseAll() {
        for (;;) {
            std::deque<std::string> batch;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return done_ || !pieces_.empty(); });
                batch.swap(pieces_);
                last = done_;
            }
            for (const auto& piece : batch) consume(piece.data(), piece.size(), true);
            if (last) return consume("", 0, false);
        }
    }

    void consume(const char* data, std::size_t size, bool more) {
        if (failed_) return;  // the parser stops at its first error
        jv_parser_set_buf(parser_, data, static_cast<int>(size), more ? 1 : 0);
        for (;;) {
            jv value = jv_parser_next(parser_);
            if (jv_is_valid(value)) {
                if (values_++ == 0) {
                    value_ = value;
                } else {
                    jv_free(value);
                }
                continue;
            }
            failed_ = jv_invalid_has_msg(jv_copy(value));
            jv_free(value);
            return;
        }
    }

    jv_parser* parser_;
    jv value_ = jv_invalid();
    int values_ = 0;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> pieces_;
    bool done_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

Err JqProgram::run(std::string_view text, std::ostream& out) {
    if (stopped_) return {};
    return runProgram(state_->jq, inputOf(text), out, debug_, stopped_);
}

Err JqProgram::run(std::string_view text, JqLineParser& parsed, std::ostream& out) {
    if (stopped_) return {};
    jv input = parsed.take();
    if (!jv_is_valid(input)) {
        jv_free(input);
        input = inputOf(text);
    }
    return runProgram(state_->jq, input, out, debug_, stopped_);
}

namespace {

// Lines shorter than this are parsed when they end; the parser's thread
// takes pieces of at least this size.
constexpr std::size_t kParseAheadPiece = 64 * 1024;

}  // namespace

JqOutputBuffer::JqOutputBuffer(std::unique_ptr<JqProgram> program, std::ostream& out)
    : program_(std::move(program)), out_(out) {}

JqOutputBuffer::~JqOutputBuffer() = default;

JqOutputBuffer::int_type JqOutputBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    pending_.push_back(traits_type::to_char_type(ch));
    if (ch == '\n') filterLines(pending_.size() - 1);
    parseAhead();
    return ch;
}

std::streamsize JqOutputBuffer::xsputn(const char* data, std::streamsize size) {
    const std::size_t from = pending_.size();
    pending_.append(data, static_cast<std::size_t>(size));
    filterLines(from);
    parseAhead();
    return size;
}

void JqOutputBuffer::parseAhead() {
    if (error_ || program_->stopped() || pending_.size() - handedOver_ < kParseAheadPiece) return;
    if (!parser_) {
        if (pending_.front() != '{' && pending_.front() != '[') return;
        parser_ = std::make_unique<JqLineParser>();
    }
    parser_->feed(std::string_view(pending_).substr(handedOver_));
    handedOver_ = pending_.size();
}

void JqOutputBuffer::dropUnfinishedLine() {
    parser_.reset();
    handedOver_ = 0;
    pending_.clear();
}

int JqOutputBuffer::sync() {
    out_.flush();
    return 0;
}

void JqOutputBuffer::filterLines(std::size_t from) {
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', from)) != std::string::npos; from = start) {
        filter(std::string_view(pending_).substr(start, end - start));
        start = end + 1;
    }
    pending_.erase(0, start);
}

void JqOutputBuffer::filter(std::string_view line) {
    // The parser, if any, has the first bytes of this line (the first one
    // pending when it started).
    std::unique_ptr<JqLineParser> parser = std::move(parser_);
    const std::size_t handed = std::exchange(handedOver_, 0);
    if (error_ || program_->stopped()) return;
    if (!parser) {
        error_ = program_->run(line, out_);
        return;
    }
    parser->feed(line.substr(handed));
    error_ = program_->run(line, *parser, out_);
}

Err JqOutputBuffer::finish() {
    if (!pending_.empty()) filter(pending_);
    pending_.clear();
    out_.flush();
    return error_;
}

}  // namespace zarn
