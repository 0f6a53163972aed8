// Interactive screens: a selection list and a text prompt.
//
// On a terminal (standard input and output both terminals, NO_COLOR unset or
// empty) the screens run in raw mode, drawn with styles and cursor movement;
// the terminal's settings are restored before every return. Otherwise they
// run in line mode: a list prints its label and numbered items and reads one
// line, the 1-based position or an item's exact text (any other answer is an
// error: a script's next line is not meant as a second try); a prompt reads one
// line, and while its check fails prints the message and reads the next.
// Interrupting gives the error "^C", the end of input the error "^D".
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zarn {

// Text styles, plain when disabled (output not a terminal, or NO_COLOR set).
class Styles {
public:
    explicit Styles(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }

    std::string bold(std::string_view text) const;
    std::string faint(std::string_view text) const;
    std::string underline(std::string_view text) const;
    std::string green(std::string_view text) const;
    std::string yellow(std::string_view text) const;

    std::string pointerMark() const { return bold(">"); }   // before a list's active row
    std::string successMark() const { return green("v"); }  // starts a confirmation line
    std::string questionMark() const { return bold("?"); }  // starts a label in the default form

private:
    bool enabled_;
};

// How a label is shown: the text alone, or the question mark, the text and a colon.
enum class LabelForm { Plain, Default };

// Draws one item of a list, given its position.
using ItemRenderer = std::function<std::string(std::size_t index)>;

struct SelectList {
    std::string label;
    LabelForm labelForm = LabelForm::Default;
    // The items' texts: what a choice returns and what line mode prints and matches.
    std::vector<std::string> items;
    // Row forms; when empty: the pointer mark, a space and the underlined text for
    // the active row, two spaces and the text for the others, the success mark, a
    // space and the faint text for the confirmation line.
    ItemRenderer activeRow;
    ItemRenderer otherRow;
    ItemRenderer confirmation;
    // The line above the label; nothing leaves an empty line in its place.
    std::optional<std::string> help;
};

struct Selection {
    std::size_t index = 0;
    std::string text;
};

struct TextPrompt {
    std::string label;
    LabelForm labelForm = LabelForm::Default;
    // Placed in the input for editing; in line mode an empty line accepts it.
    std::string defaultText;
    // Run on the input (on a terminal after every edit, the default included);
    // while it fails, Enter is refused and its message shown under the input.
    std::function<Err(const std::string& input)> check;
    // Echo one "*" per character instead of the text.
    bool masked = false;
    // Leave nothing on the screen after Enter (no confirmation line).
    bool clearAfterEnter = false;
    // The line left after Enter; when empty: the success mark, the label, a colon
    // and the faint input (masked when the prompt is).
    std::function<std::string(const std::string& input)> confirmation;
};

// The list help line that names the keys moving to the next and previous item.
std::string navigationHelp(const Styles& styles);

class Terminal {
public:
    // The streams to draw on and read from, and the descriptors behind them
    // (tested for being terminals, switched to raw mode). A descriptor of -1
    // counts as not a terminal. When the input is a terminal its descriptor is
    // read directly, else the stream. `cancelled` is checked while waiting for a key;
    // once it answers true the screen ends with "^C" (the process takes its
    // signals on a watcher thread, which cannot interrupt a blocking read).
    Terminal(std::istream& in, std::ostream& out, int inFd, int outFd,
             std::function<bool()> cancelled = {});

    // Called when Ctrl-C is typed on a screen in raw mode, where the key
    // sends no signal, so that the run can end as an interrupted one.
    void onInterruptKey(std::function<void()> hook) { interruptKey_ = std::move(hook); }

    // Whether the screens run on the terminal rather than in line mode.
    bool interactive() const { return interactive_; }
    // The styles to build row and confirmation forms with.
    const Styles& styles() const { return styles_; }

    // Fails with "nothing to choose from" on a list without items.
    Result<Selection> select(const SelectList& list);
    Result<std::string> prompt(const TextPrompt& prompt);

    // One line of input, without its line break; "^D" at the end of input,
    // "^C" once cancelled (the wait for a line sees the cancel check, a pipe
    // or file as well as a terminal), "the line on standard input is longer
    // than 64 KiB" past kMaxLineBytes, read no further.
    Result<std::string> readLine(bool masked);
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

private:
    Result<Selection> selectOnTerminal(const SelectList& list);
    Result<Selection> selectByLine(const SelectList& list);
    Result<std::string> promptOnTerminal(const TextPrompt& prompt);
    Result<std::string> promptByLine(const TextPrompt& prompt);
    std::string labelText(std::string_view label, LabelForm form) const;

    std::istream& in_;
    std::ostream& out_;
    int inFd_;
    int outFd_;
    std::function<bool()> cancelled_;
    std::function<void()> interruptKey_;
    bool inputIsTerminal_;
    bool interactive_;
    Styles styles_;
};

}  // namespace zarn
