// The option parser with the environment fall-backs: the input is a command
// line (words separated by NUL bytes) and, after a word "--env--", variables
// NAME=VALUE for the options the words leave unset. Every input parses or is
// refused with a message; what parses holds values that print and set again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "fuzz_input.h"
#include "cli/flags.h"

namespace {

// The variables a run may set, cleared before each input.
constexpr const char* kVariables[] = {"ZARNCTL_SESSION", "ZARNCTL_CONFIG",    "ZARNCTL_CONTEXT", "ZARNCTL_VERBOSE",
                                      "ZARNCTL_JSON",    "ZARNCTL_PAGE_SIZE", "ZARNCTL_TAG",     "ZARNCTL_DRY_RUN"};

void setEnvironment(const std::vector<std::string>& assignments) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& assignment : assignments) {
        auto equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        std::string name = "ZARNCTL_" + assignment.substr(0, equals);
        ::setenv(name.c_str(), assignment.c_str() + equals + 1, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = zarn::fuzz::splitAtNul(zarn::fuzz::bytes(data, size));
    std::vector<std::string> assignments;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--env--") {
            assignments.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            words.resize(i);
            break;
        }
    }
    setEnvironment(assignments);

    zarn::FlagSet set("zarnctl");
    std::string session, config, context;
    std::int64_t verbose = 0, pageSize = 0;
    bool json = false, dryRun = false;
    zarn::StringSlice tags;
    set.stringVar(session, "session", "", "temporary authentication session token (env: ZARNCTL_SESSION)");
    set.stringVar(config, "config", "/home/user/.config/zarn/zarn.yml", "the path to a config file to use");
    set.stringVar(context, "context", "", "the name of a config context to use");
    set.intVar(verbose, "verbose", 0, "output verbosity 0-2");
    set.intVar(pageSize, "page-size", 50, "the number of items per page");
    set.boolVar(json, "json", false, "json output");
    set.boolVar(dryRun, "dry-run", false, "print the request only");
    set.var(tags, "tag", "a tag, repeatable");

    zarn::Err err = zarn::fillUsingPrefix(set, words, "ZARNCTL");
    std::ostringstream out;
    set.printDefaults(out);
    if (err) {
        ZARN_FUZZ_CHECK(!err->text().empty());
        ZARN_FUZZ_CHECK(err->kind() == zarn::ErrorKind::Usage || err->kind() == zarn::ErrorKind::Help ||
                        err->shown().empty());
        return 0;
    }
    ZARN_FUZZ_CHECK(set.args().size() <= words.size());
    // A parsed integer prints as text that sets it again to the same value.
    std::int64_t before = verbose;
    ZARN_FUZZ_CHECK(!set.setFromText("verbose", std::to_string(before)));
    ZARN_FUZZ_CHECK(verbose == before);
    return 0;
}
