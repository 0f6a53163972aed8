/*
 * Turns fault texts into rules and decides which rule, if any, applies to a call. FaultPlan::add
 * splits its text at separators, has parseFault read each piece and stores the results in order.
 * FaultPlan::take then returns the first stored fault that matches the service and method and
 * still has calls left. Neither locks the list, so add must not run at the same time as take; only
 * the remaining counts are atomic.
 */
#include "faults.h"

#include <array>
#include <cctype>
#include <charconv>

namespace zarn::emu {

namespace {

// The position of a name is its numeric gRPC code, for example NOT_FOUND at 5, and parseStatusCode
// casts the index directly, so the order must stay.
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

// A whole number of milliseconds, or of seconds with the unit s, from min to an hour.
std::optional<std::chrono::milliseconds> parseMilliseconds(std::string_view text, int64_t min) {
    int64_t factor = 1;
    // "ms" is tested before "s" because it ends in "s" too. A unit with no number before it is not
    // stripped and fails as a number below.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        text.remove_suffix(1);
        factor = 1000;
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The limits are divided by the factor instead of multiplying n first, so a huge number cannot
    // overflow: "3600s" passes, "3601s" does not. Checking end refuses text left over, as in
    // "1.5s".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < min / factor ||
        n > 3600 * 1000 / factor) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(n * factor);
}

// "Nx" at the start of an action: the count, and the action without it.
std::optional<int> takeCount(std::string_view& action, bool& malformed) {
    size_t digits = 0;
    while (digits < action.size() && std::isdigit(static_cast<unsigned char>(action[digits]))) ++digits;
    // Digits without an x after them are left in the action, since they may be a numeric status
    // code: "14" is a code, "3x14" is code 14 three times.
    if (digits == 0 || digits >= action.size() || action[digits] != 'x') return std::nullopt;
    int n = 0;
    auto [end, ec] = std::from_chars(action.data(), action.data() + digits, n);
    action.remove_prefix(digits + 1);
    // Zero and numbers too large for int set malformed, which tells the caller this apart from
    // having no count at all.
    if (ec != std::errc() || n < 1) {
        malformed = true;
        return std::nullopt;
    }
    return n;
}

bool isSeparator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::optional<grpc::StatusCode> parseStatusCode(std::string_view text) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) {
        // Text that is wholly a number is judged only as a number, so "17" is refused without
        // trying the names.
        if (n >= 0 && n < static_cast<int>(kCodeNames.size())) return static_cast<grpc::StatusCode>(n);
        return std::nullopt;
    }
    std::string want = folded(text);
    if (want == "CANCELED") want = "CANCELLED";
    for (size_t i = 0; i < kCodeNames.size(); ++i) {
        if (folded(kCodeNames[i]) == want) return static_cast<grpc::StatusCode>(i);
    }
    return std::nullopt;
}

// Takes the action apart from the outside in: the count from the front, the pushback from the end,
// then the delay, which leaves the code. "ListProjects=2xUNAVAILABLE@50ms~1s" gives 2 times, a
// pushback of 1000 ms, a delay of 50 ms and code 14. An empty service or method matches any, so
// "*" leaves both empty.
Result<Fault> parseFault(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return Error("invalid fault \"" + std::string(text) + "\": " + std::string(why));
    };
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return bad("expected METHOD=[Nx][CODE][@DELAY][~PUSHBACK]");
    std::string_view target = text.substr(0, eq);
    std::string_view action = text.substr(eq + 1);
    Fault fault;
    if (target.empty()) return bad("no method named");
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
    bool badCount = false;
    fault.times = takeCount(action, badCount);
    if (badCount) return bad("a count Nx needs N from 1 to 2147483647");
    size_t tilde = action.find('~');
    if (tilde != std::string_view::npos) {
        // A pushback may be negative (do not try again), so it is not a delay.
        fault.pushback = parseMilliseconds(action.substr(tilde + 1), -3600 * 1000);
        if (!fault.pushback) return bad("pushback must be a whole number of ms or s, at most an hour either way");
        action = action.substr(0, tilde);
    }
    size_t at = action.find('@');
    // Without an @, at is npos and the whole remaining action is the code.
    std::string_view codeText = action.substr(0, at);
    if (!codeText.empty()) {
        fault.code = parseStatusCode(codeText);
        if (!fault.code) return bad("unknown status code \"" + std::string(codeText) + "\"");
    }
    if (at != std::string_view::npos) {
        auto delay = parseMilliseconds(action.substr(at + 1), 0);
        if (!delay) return bad("delay must be a whole number of ms or s, at most an hour");
        fault.delay = *delay;
    }
    // A count or a pushback alone does nothing to a call, and neither does a delay of zero without
    // a code.
    if (!fault.code && fault.delay.count() == 0) return bad("give a status code, a delay, or both");
    if (fault.pushback && (!fault.code || *fault.code == grpc::StatusCode::OK))
        return bad("a pushback goes with a failure: give a status code other than OK");
    return fault;
}

// Stops at the first invalid piece and returns its error; the faults before it stay in the plan.
// An empty text adds nothing and succeeds.
Err FaultPlan::add(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isSeparator(text[i])) ++i;
        if (i == start) break;
        auto fault = parseFault(text.substr(start, i - start));
        if (!fault) return fault.error();
        Entry entry{*fault, nullptr};
        // A null counter means no limit. The atomic sits behind a pointer because it can be
        // neither copied nor moved, while entries must move when the vector grows.
        if (fault->times) entry.left = std::make_shared<std::atomic<int>>(*fault->times);
        faults_.push_back(std::move(entry));
    }
    return std::nullopt;
}

// The service must come without its package, as parseFault stores it. A used-up entry is skipped,
// so a later one for the same method takes over: "M=1xUNAVAILABLE M=1xABORTED" yields one failure
// of each, in that order.
std::optional<Fault> FaultPlan::take(std::string_view service, std::string_view method) {
    for (auto& entry : faults_) {
        const Fault& f = entry.fault;
        if (!f.service.empty() && f.service != service) continue;
        if (!f.method.empty() && f.method != method) continue;
        if (entry.left) {
            // Calls beside each other each take one of the counted calls, or none is left.
            int left = entry.left->load();
            // A failed exchange reloads left, so the loop tests the current count again and never
            // goes below zero. If two calls compete for the last one, one changes 1 to 0 and the
            // other sees 0 and moves on to the next entry.
            while (left > 0 && !entry.left->compare_exchange_weak(left, left - 1)) {
            }
            if (left <= 0) continue;
        }
        return f;
    }
    return std::nullopt;
}

}  // namespace zarn::emu
