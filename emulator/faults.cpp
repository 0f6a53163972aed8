/*
 * Turns fault texts into Fault entries and finds the one that applies to a call. FaultPlan::add
 * cuts a text at its separators, parseFault splits each piece at "=" and "@" and has
 * parseStatusCode and parseDelay read the two halves of the action, and find walks the entries in
 * the order they were added. An empty service or method in an entry matches any.
 */
#include "faults.h"

#include <array>
#include <cctype>
#include <charconv>

namespace zarn::emu {

namespace {

// A name's index is its gRPC status number, and parseStatusCode casts the index straight to the
// enum, so the order must stay.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",        "CANCELLED",          "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND",
    "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
    "OUT_OF_RANGE", "UNIMPLEMENTED", "INTERNAL", "UNAVAILABLE", "DATA_LOSS", "UNAUTHENTICATED"};

// Upper case without separators, so NOT_FOUND, not_found and NotFound meet.
std::string folded(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '_' && c != '-') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::optional<std::chrono::milliseconds> parseDelay(std::string_view text) {
    int64_t factor = 1;
    // Tried before "s", because "150ms" ends in that letter too.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
        factor = 1000;
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The limit is divided by the factor before the multiplication below, so seconds stop at 3600
    // and milliseconds at 3600000. Text after the number, as in "2x", refuses it.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0 ||
        n > 3600 * 1000 / factor) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(n * factor);
}

bool isSeparator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<grpc::StatusCode> parseStatusCode(std::string_view text) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
        if (n >= 0 && n < static_cast<int>(kCodeNames.size())) return static_cast<grpc::StatusCode>(n);
        // A whole number out of range, such as 17, is not tried as a name.
        return std::nullopt;
    }
    std::string want = folded(text);
    if (want == "CANCELED") want = "CANCELLED";
    for (size_t i = 0; i < kCodeNames.size(); ++i) {
        if (folded(kCodeNames[i]) == want) return static_cast<grpc::StatusCode>(i);
    }
    return std::nullopt;
}

Result<Fault> parseFault(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return Error("invalid fault \"" + std::string(text) + "\": " + std::string(why));
    };
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return bad("expected METHOD=[CODE][@DELAY]");
    std::string_view target = text.substr(0, eq);
    std::string_view action = text.substr(eq + 1);
    Fault fault;
    if (target.empty()) return bad("no method named");
    // A "*" counts as a wildcard only when it is the whole target; both names then stay empty.
    if (target != "*") {
        size_t slash = target.find('/');
        if (slash == std::string_view::npos) {
            fault.method = std::string(target);
        } else {
            fault.service = std::string(target.substr(0, slash));
            fault.method = std::string(target.substr(slash + 1));
            if (fault.service.empty() || fault.method.empty()) return bad("expected Service/Method");
            // The full name with its package selects the same service.
            if (size_t dot = fault.service.rfind('.'); dot != std::string::npos) {
                fault.service.erase(0, dot + 1);
            }
        }
    }
    size_t at = action.find('@');
    // Without "@" this takes the whole action, since at is then npos.
    std::string_view codeText = action.substr(0, at);
    if (!codeText.empty()) {
        fault.code = parseStatusCode(codeText);
        if (!fault.code) return bad("unknown status code \"" + std::string(codeText) + "\"");
    }
    if (at != std::string_view::npos) {
        auto delay = parseDelay(action.substr(at + 1));
        if (!delay) return bad("delay must be a whole number of ms or s, at most an hour");
        fault.delay = *delay;
    }
    // Refuses "ListVMs=" and "ListVMs=@0", which would do nothing.
    if (!fault.code && fault.delay.count() == 0) return bad("give a status code, a delay, or both");
    return fault;
}

Err FaultPlan::add(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isSeparator(text[i])) ++i;
        if (i == start) break;
        auto fault = parseFault(text.substr(start, i - start));
        // Entries before the bad one have already joined the plan and stay in it.
        if (!fault) return fault.error();
        faults_.push_back(*fault);
    }
    return std::nullopt;
}

// Names must match exactly, and the service is compared without its package, as parseFault stored
// it. The pointer leads into faults_, so a later add may leave it dangling.
const Fault* FaultPlan::find(std::string_view service, std::string_view method) const {
    for (const auto& f : faults_) {
        if (!f.service.empty() && f.service != service) continue;
        if (!f.method.empty() && f.method != method) continue;
        return &f;
    }
    return nullptr;
}

}  // namespace zarn::emu
