/*
 * Lets the user pick from a list or type a text, with live screens on a capable terminal and plain
 * lines elsewhere. The constructor settles which: select and prompt draw only when the input is a
 * terminal and styling is on. A drawn screen asks for raw mode, then loops over readKey, a change
 * of state and a redraw until Enter or an ending key, and erases itself before it answers. If raw
 * mode is refused it hands over to the line form, which gets its answer from readLine. Both forms
 * report an interrupt as ^C and the end of input as ^D.
 */
#include "platform/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <optional>
#include <ostream>

#include "platform/environment.h"
#include "platform/terminal_device.h"

namespace zarn {
namespace {

// Rows of a list shown at once; a longer list scrolls within them.
constexpr std::size_t kVisibleRows = 5;
// How long the rest of an escape sequence may take to arrive after ESC.
constexpr int kEscapeWaitMs = 50;
// Bounds what a sequence without a final byte can swallow; bytes after that count as keys again.
constexpr std::size_t kMaxEscapeLength = 16;

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
// With line wrapping off a long row is cut at the edge instead of taking two
// lines, so moving the cursor up by the number of rows drawn stays right.
constexpr std::string_view kWrapOff = "\x1b[?7l";
constexpr std::string_view kWrapOn = "\x1b[?7h";
constexpr std::string_view kClearLine = "\x1b[2K";
constexpr std::string_view kClearBelow = "\x1b[J";

std::string cursorUp(std::size_t lines) { return "\x1b[" + std::to_string(lines) + "A"; }

Error interrupted() { return Error("^C"); }
Error endOfInput() { return Error("^D"); }
Error lineTooLong() {
    return Error("the line on standard input is longer than " + std::to_string(Terminal::kMaxLineBytes / 1024) + " KiB");
}

// In UTF-8 the bytes of a character after its first have the form 10xxxxxx, so counting or cutting
// at the other bytes keeps characters whole.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

std::size_t codePoints(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// Columns a drawn text takes: code points outside escape sequences.
std::size_t visibleWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // Stops on the final byte, which the loop's own ++i then passes. In ESC "[1mab" i goes
            // from 0 to 2, then to the "m" at 3, so only "a" and "b" count and the width is 2.
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
        } else if (!isContinuationByte(text[i])) {
            ++width;
        }
    }
    return width;
}

// Takes off the continuation bytes and then the lead byte, so one Backspace removes a whole
// character. Empty text stays empty.
void dropLastCodePoint(std::string& text) {
    while (!text.empty() && isContinuationByte(text.back())) text.pop_back();
    if (!text.empty()) text.pop_back();
}

void dropFirstCodePoint(std::string& text) {
    std::size_t end = 1;
    while (end < text.size() && isContinuationByte(text[end])) ++end;
    text.erase(0, std::min(end, text.size()));
}

std::string masked(const std::string& input) { return std::string(codePoints(input), '*'); }

// Writes the given sequences now and the closing ones when the screen ends,
// whichever way it ends.
class ScreenGuard {
public:
    ScreenGuard(std::ostream& out, std::string opening, std::string closing)
        : out_(out), closing_(std::move(closing)) {
        out_ << opening;
    }
    ~ScreenGuard() { out_ << closing_ << std::flush; }
    ScreenGuard(const ScreenGuard&) = delete;
    ScreenGuard& operator=(const ScreenGuard&) = delete;

private:
    // Held by reference, so the stream must outlive the guard.
    std::ostream& out_;
    std::string closing_;
};

// One key press, or the reason why none came. byte matters for Text and error for Failed. Text
// carries a single byte, not a character: a letter of two UTF-8 bytes arrives as two Text keys.
struct Key {
    enum Kind { Up, Down, Enter, Backspace, ClearInput, Interrupt, EndOfInput, Text, Ignored,
                Cancelled, Failed };
    Key(Kind kind, char byte = 0, std::string error = {})
        : kind(kind), byte(byte), error(std::move(error)) {}
    Kind kind;
    char byte;
    std::string error;
};

Key keyFromRead(const term::ReadResult& read) {
    switch (read.status) {
        case term::ReadResult::End: return {Key::EndOfInput};
        case term::ReadResult::Cancelled: return {Key::Cancelled};
        case term::ReadResult::Failed: return {Key::Failed, 0, read.error};
        // A timeout lands here too; the screens skip Ignored and read again.
        default: return {Key::Ignored};
    }
}

// The rest of an escape sequence: arrow keys in their CSI and SS3 forms; any
// other sequence is read to its end and ignored.
Key readEscape(int fd, const std::function<bool()>& cancelled) {
    // The Esc key pressed alone sends nothing more, so the wait is short, and running out of time
    // is no error.
    auto next = term::readByte(fd, kEscapeWaitMs, cancelled);
    if (next.status != term::ReadResult::Byte) {
        return next.status == term::ReadResult::Timeout ? Key{Key::Ignored} : keyFromRead(next);
    }
    auto arrow = [](char final) {
        if (final == 'A') return Key{Key::Up};
        if (final == 'B') return Key{Key::Down};
        return Key{Key::Ignored};
    };
    if (next.byte == 'O') {
        auto final = term::readByte(fd, kEscapeWaitMs, cancelled);
        return final.status == term::ReadResult::Byte ? arrow(final.byte) : Key{Key::Ignored};
    }
    // ESC before some other character, as many terminals send for Alt with a key, is dropped
    // together with that character.
    if (next.byte != '[') return {Key::Ignored};
    for (std::size_t i = 0; i < kMaxEscapeLength; ++i) {
        auto part = term::readByte(fd, kEscapeWaitMs, cancelled);
        if (part.status != term::ReadResult::Byte) return {Key::Ignored};
        // Parameters lie below 0x40, so the first byte in this range ends the sequence. ESC
        // "[1;5A" is read up to its "A" and counts as Up, the modifier ignored.
        if (part.byte >= 0x40 && part.byte <= 0x7e) return arrow(part.byte);
    }
    return {Key::Ignored};
}

Key readKey(int fd, const std::function<bool()>& cancelled) {
    auto read = term::readByte(fd, -1, cancelled);
    if (read.status != term::ReadResult::Byte) return keyFromRead(read);
    switch (read.byte) {
        case '\x03': return {Key::Interrupt};
        case '\x04': return {Key::EndOfInput};
        case '\r':
        case '\n': return {Key::Enter};
        case '\x7f':
        case '\b': return {Key::Backspace};
        case '\x15': return {Key::ClearInput};  // Ctrl-U
        case '\x1b': return readEscape(fd, cancelled);
        default: break;
    }
    // Other control characters, Tab among them, must not get into a text or disturb the drawn
    // line. The cast matters where char is signed: bytes of a non-ASCII letter would be negative
    // there and be dropped as well.
    if (static_cast<unsigned char>(read.byte) < 0x20) return {Key::Ignored};
    return {Key::Text, read.byte};
}

// The error that ends a screen for a key, if the key ends it.
Err endingError(const Key& key) {
    switch (key.kind) {
        case Key::Interrupt:
        case Key::Cancelled: return interrupted();
        case Key::EndOfInput: return endOfInput();
        case Key::Failed: return Error("could not read the terminal: " + key.error);
        default: return {};
    }
}

// Turns the number the user typed, counted from 1, into an index from 0: with 3 items "3" gives 2,
// while "0" and "4" give nothing.
std::optional<std::size_t> parsePosition(const std::string& text, std::size_t count) {
    // Nine digits fit in 32 bits, so stoul cannot go out of range and throw.
    if (text.empty() || text.size() > 9) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::size_t position = std::stoul(text);
    if (position < 1 || position > count) return std::nullopt;
    return position - 1;
}

// Any value that is not empty counts, so NO_COLOR=0 turns styling off as well.
bool noColorRequested() { return !environmentVariable("NO_COLOR").empty(); }

}  // namespace

std::string Styles::bold(std::string_view text) const {
    // Closes with 22, normal intensity, instead of a full reset, so a color or underline around
    // the text goes on. faint closes with the same code, so nesting one in the other ends both at
    // the inner close.
    return enabled_ ? "\x1b[1m" + std::string(text) + "\x1b[22m" : std::string(text);
}
std::string Styles::faint(std::string_view text) const {
    return enabled_ ? "\x1b[2m" + std::string(text) + "\x1b[22m" : std::string(text);
}
std::string Styles::underline(std::string_view text) const {
    return enabled_ ? "\x1b[4m" + std::string(text) + "\x1b[24m" : std::string(text);
}
std::string Styles::green(std::string_view text) const {
    return enabled_ ? "\x1b[32m" + std::string(text) + "\x1b[39m" : std::string(text);
}
std::string Styles::yellow(std::string_view text) const {
    return enabled_ ? "\x1b[33m" + std::string(text) + "\x1b[39m" : std::string(text);
}

std::string navigationHelp(const Styles& styles) {
    // The arrows down and up.
    return styles.faint("Use the arrow keys to navigate: \xe2\x86\x93 \xe2\x86\x91");
}

// The order of the && terms matters: enableEscapeSequences is called only for an output that is a
// terminal and when NO_COLOR does not forbid styling.
Terminal::Terminal(std::istream& in, std::ostream& out, int inFd, int outFd,
                   std::function<bool()> cancelled)
    : in_(in),
      out_(out),
      inFd_(inFd),
      outFd_(outFd),
      cancelled_(std::move(cancelled)),
      inputIsTerminal_(term::isTerminal(inFd)),
      interactive_(false),
      styles_(term::isTerminal(outFd) && !noColorRequested() &&
              term::enableEscapeSequences(outFd)) {
    // Cursor movement counts as styling: without it the screens use line mode.
    interactive_ = inputIsTerminal_ && styles_.enabled();
}

std::string Terminal::labelText(std::string_view label, LabelForm form) const {
    if (form == LabelForm::Plain) return std::string(label);
    return styles_.questionMark() + " " + std::string(label) + ":";
}

Result<Selection> Terminal::select(const SelectList& list) {
    // Checked here for both forms; the drawn one starts with its cursor on item 0 and needs it to
    // exist.
    if (list.items.empty()) return Error("nothing to choose from");
    return interactive_ ? selectOnTerminal(list) : selectByLine(list);
}

Result<std::string> Terminal::prompt(const TextPrompt& prompt) {
    return interactive_ ? promptOnTerminal(prompt) : promptByLine(prompt);
}

namespace {

struct ListForms {
    ItemRenderer active, other, confirmation;
};

// Fills in a default for each renderer the list leaves unset. The defaults refer to the list's
// items and to styles, so the result must not outlive either.
ListForms listForms(const SelectList& list, const Styles& styles) {
    ListForms forms{list.activeRow, list.otherRow, list.confirmation};
    if (!forms.active) {
        forms.active = [&items = list.items, &styles](std::size_t i) {
            return styles.pointerMark() + " " + styles.underline(items[i]);
        };
    }
    if (!forms.other) {
        forms.other = [&items = list.items](std::size_t i) { return "  " + items[i]; };
    }
    if (!forms.confirmation) {
        forms.confirmation = [&items = list.items, &styles](std::size_t i) {
            return styles.successMark() + " " + styles.faint(items[i]);
        };
    }
    return forms;
}

// The default shows stars for a masked prompt, so the secret does not appear after Enter; a
// confirmation set by the caller gets the plain input. The default refers to prompt and styles,
// which must outlive it.
std::function<std::string(const std::string&)> promptConfirmation(const TextPrompt& prompt,
                                                                  const Styles& styles) {
    if (prompt.confirmation) return prompt.confirmation;
    return [&prompt, &styles](const std::string& input) {
        return styles.successMark() + " " + prompt.label + ": " +
               styles.faint(prompt.masked ? masked(input) : input);
    };
}

}  // namespace

Result<Selection> Terminal::selectOnTerminal(const SelectList& list) {
    term::ModeGuard mode(inFd_, term::InputMode::Raw);
    // Nothing has been drawn yet, so the line form can still take over.
    if (!mode.active()) return selectByLine(list);
    // Declared after mode and so destroyed before it: the cursor and line wrapping come back
    // first, on every return.
    ScreenGuard screen(out_, std::string(kHideCursor) + std::string(kWrapOff),
                       std::string(kShowCursor) + std::string(kWrapOn));
    const ListForms forms = listForms(list, styles_);
    const std::size_t count = list.items.size();
    const std::size_t visible = std::min(count, kVisibleRows);
    std::size_t cursor = 0;
    // The rows show the items from top to top + visible - 1, and each move of the cursor keeps it
    // among them.
    std::size_t top = 0;

    auto drawRows = [&] {
        // Each drawing writes exactly visible rows and ends on the line below them, which
        // cursorUp(visible) relies on before the next one.
        for (std::size_t i = top; i < top + visible; ++i) {
            out_ << kClearLine << (i == cursor ? forms.active(i) : forms.other(i)) << "\n";
        }
        out_ << std::flush;
    };
    // The help line is written even when empty, so two lines always stand above the rows. Help and
    // label must take one line each, or the final erasing starts too low.
    out_ << list.help.value_or("") << "\n" << labelText(list.label, list.labelForm) << "\n";
    drawRows();

    Err ending;
    for (;;) {
        Key key = readKey(inFd_, cancelled_);
        // Only the Ctrl-C key calls interruptKey_; a wait ended through cancelled_ gives the same
        // error without it.
        if (key.kind == Key::Interrupt && interruptKey_) interruptKey_();
        if (key.kind == Key::Enter) break;
        // The error is kept rather than returned at once, so that the screen is erased first.
        if ((ending = endingError(key))) break;
        bool up = key.kind == Key::Up || (key.kind == Key::Text && key.byte == 'k');
        bool down = key.kind == Key::Down || (key.kind == Key::Text && key.byte == 'j');
        if (up && cursor > 0) {
            --cursor;
            top = std::min(top, cursor);
        } else if (down && cursor + 1 < count) {
            ++cursor;
            // Scrolls just far enough to put the cursor on the last row: with 5 rows and top 0,
            // moving to index 5 makes top 1.
            if (cursor >= top + visible) top = cursor + 1 - visible;
        } else {
            continue;
        }
        out_ << cursorUp(visible);
        drawRows();
    }

    // Goes up over the rows and the two lines above them, 5 lines for 3 items, and clears from
    // there down.
    out_ << cursorUp(visible + 2) << "\r" << kClearBelow;
    if (ending) return *ending;
    out_ << forms.confirmation(cursor) << "\n";
    return Selection{cursor, list.items[cursor]};
}

Result<Selection> Terminal::selectByLine(const SelectList& list) {
    const ListForms forms = listForms(list, styles_);
    out_ << labelText(list.label, list.labelForm) << "\n";
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        out_ << "  " << i + 1 << ") " << list.items[i] << "\n";
    }
    out_ << "> " << std::flush;
    auto answer = readLine(false);
    if (!answer.ok()) return answer.error();
    // On a terminal the user's Enter has already ended the line; piped input is not echoed, so the
    // line end is written here.
    if (!inputIsTerminal_) out_ << "\n";

    // A valid position wins over a text: "2" picks the second item even if another one reads "2".
    // Otherwise the text must match exactly, and the first of equal items is taken.
    auto index = parsePosition(*answer, list.items.size());
    if (!index) {
        auto match = std::find(list.items.begin(), list.items.end(), *answer);
        if (match != list.items.end()) index = static_cast<std::size_t>(match - list.items.begin());
    }
    if (!index) {
        return Error("invalid choice \"" + *answer + "\": expected a number from 1 to " +
                     std::to_string(list.items.size()) + " or the text of an item");
    }
    out_ << forms.confirmation(*index) << "\n" << std::flush;
    return Selection{*index, list.items[*index]};
}

Result<std::string> Terminal::promptOnTerminal(const TextPrompt& prompt) {
    term::ModeGuard mode(inFd_, term::InputMode::Raw);
    if (!mode.active()) return promptByLine(prompt);
    ScreenGuard screen(out_, std::string(kWrapOff), std::string(kWrapOn));
    const auto confirmation = promptConfirmation(prompt, styles_);
    const std::string label = labelText(prompt.label, prompt.labelForm) + " ";
    const std::size_t width = static_cast<std::size_t>(term::terminalWidth(outFd_));
    // What the label leaves, less one column for the cursor: width 80 and a label of 20 give 59.
    // The inner min keeps the unsigned subtraction from wrapping: width 10 with the same label
    // gives 0, raised to 1.
    const std::size_t room = std::max<std::size_t>(1, width - std::min(width, visibleWidth(label) + 1));
    std::string input = prompt.defaultText;

    // Draws the input line (its tail when it is wider than the room left) and,
    // below it, the message of a failing check; answers that failure.
    auto draw = [&]() -> Err {
        // The check runs at every redraw, so it sees half-typed input too.
        Err failure = prompt.check ? prompt.check(input) : Err{};
        out_ << "\r" << kClearBelow;
        // The message is written first and the cursor brought back up, so that it ends up behind
        // the typed text. This counts on a message of one line.
        if (failure) out_ << "\n" << failure->text() << cursorUp(1) << "\r";
        // Only this copy is cut, from the front, so the end being typed stays in view and input
        // stays whole.
        std::string shown = prompt.masked ? masked(input) : input;
        while (codePoints(shown) > room) dropFirstCodePoint(shown);
        out_ << label << shown << std::flush;
        return failure;
    };

    Err failure = draw();
    Err ending;
    for (;;) {
        Key key = readKey(inFd_, cancelled_);
        if (key.kind == Key::Interrupt && interruptKey_) interruptKey_();
        // While the check fails, Enter falls through to the last branch and is ignored, so the
        // screen stays until the input passes or an ending key comes.
        if (key.kind == Key::Enter && !failure) break;
        if ((ending = endingError(key))) break;
        if (key.kind == Key::Text) {
            input += key.byte;
        } else if (key.kind == Key::Backspace) {
            dropLastCodePoint(input);
        } else if (key.kind == Key::ClearInput) {
            input.clear();
        } else {
            continue;
        }
        failure = draw();
    }

    out_ << "\r" << kClearBelow;
    if (ending) return *ending;
    if (!prompt.clearAfterEnter) out_ << confirmation(input) << "\n";
    return input;
}

Result<std::string> Terminal::promptByLine(const TextPrompt& prompt) {
    const auto confirmation = promptConfirmation(prompt, styles_);
    std::string label = prompt.labelForm == LabelForm::Default
                            ? styles_.questionMark() + " " + prompt.label
                            : prompt.label;
    // The default cannot be edited in this form, so it is shown in brackets, as stars when masked.
    if (!prompt.defaultText.empty()) {
        label += " [" + (prompt.masked ? masked(prompt.defaultText) : prompt.defaultText) + "]";
    }
    label += prompt.labelForm == LabelForm::Default ? ": " : " ";

    // A failed check asks again. Piped input then supplies its next line, and the loop ends with
    // an error once readLine finds no more.
    for (;;) {
        out_ << label << std::flush;
        auto line = readLine(prompt.masked);
        if (!line.ok()) return line.error();
        if (!inputIsTerminal_) out_ << "\n";
        // An empty answer stands for the default, which has to pass the check like typed text.
        std::string input = line->empty() ? prompt.defaultText : *line;
        if (prompt.check) {
            if (Err failure = prompt.check(input)) {
                out_ << failure->text() << "\n";
                continue;
            }
        }
        if (!prompt.clearAfterEnter) out_ << confirmation(input) << "\n";
        out_ << std::flush;
        return input;
    }
}

Result<std::string> Terminal::readLine(bool maskedInput) {
    std::string line;
    if (!term::canWaitOn(inFd_)) {
        char c = 0;
        bool any = false;
        while (in_.get(c) && c != '\n') {
            any = true;
            // One byte more for the CR of a CRLF line end.
            if (line.size() > kMaxLineBytes) return lineTooLong();
            line += c;
        }
        // An empty line that ended in a newline is an answer; only a read that got nothing at all
        // is the end of input.
        if (!any && !in_) return endOfInput();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The loop lets one byte over the limit through for a CR; if that byte was something else,
        // the line is refused here.
        if (line.size() > kMaxLineBytes) return lineTooLong();
        return line;
    }
    // Read the descriptor, a pipe or file as well as a terminal, so that an
    // interrupt ends the wait for a line as it ends the wait for a key.
    std::optional<term::ModeGuard> noEcho;
    // The optional creates the guard only for a masked answer on a terminal, yet keeps it until
    // the function returns.
    if (maskedInput && inputIsTerminal_) noEcho.emplace(inFd_, term::InputMode::NoEcho);
    for (;;) {
        auto read = term::readByte(inFd_, -1, cancelled_);
        if (read.status == term::ReadResult::Byte) {
            if (read.byte == '\n') {
                if (!inputIsTerminal_ && !line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() > kMaxLineBytes) return lineTooLong();
                return line;
            }
            if (line.size() > kMaxLineBytes) return lineTooLong();
            line += read.byte;
            continue;
        }
        if (read.status == term::ReadResult::End) {
            // Text before the end counts as a line even without a newline, so the last line of a
            // file is not lost.
            if (line.empty()) return endOfInput();
            if (line.size() > kMaxLineBytes) return lineTooLong();
            return line;
        }
        if (read.status == term::ReadResult::Cancelled) return interrupted();
        if (read.status == term::ReadResult::Failed) {
            return Error("could not read the input: " + read.error);
        }
    }
}

}  // namespace zarn
