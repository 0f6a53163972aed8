/*
 * Answers the completion command with its usage for a help word, the script for a known shell, or
 * a usage error. The script is written only after all words have passed, so a shell sourcing the
 * output does not run a script from a call that failed these checks.
 */
#include "app/completion.h"

#include "core/text.h"

namespace zarn {
namespace {

constexpr std::string_view kCompletionUsage =
    "completion usage: \"zarnctl completion bash|zsh|fish\"\n"
    "\n"
    "Prints a script that completes zarnctl's groups, commands, options, file names and the live\n"
    "values of your resources (IDs, images, machine types, data centers, regions, billing accounts).\n"
    "  bash:\tsource <(zarnctl completion bash)\n"
    "  zsh:\tsource <(zarnctl completion zsh)\n"
    "  fish:\tzarnctl completion fish | source\n"
    "zsh needs its completion system loaded before the script: autoload -Uz compinit && compinit\n";

bool isHelpWord(std::string_view word) {
    return word == "-h" || word == "-help" || word == "--help" || word == "--h" || word == "help";
}

// The line stays raw in the error but is escaped in the printed text, because it can quote a word
// the user typed.
Error completionUsageError(const std::string& line) {
    return Error(line, ErrorKind::Usage).thenPrint(escapeControls(line) + '\n' + std::string(kCompletionUsage));
}

}  // namespace

Err runCompletionCommand(ZarnCtl& app, const std::vector<std::string>& words) {
    if (words.size() > 1 && isHelpWord(words[1])) {
        app.out() << kCompletionUsage;
        app.out().flush();
        return {};
    }
    if (words.size() < 2) return completionUsageError("a shell argument is required for the completion command");
    auto script = completionScript(words[1]);
    if (!script) return completionUsageError("unknown shell " + quote(clipWord(words[1])) + ": must be bash, zsh or fish");
    // Checked after the shell, so "completion tcsh extra" complains about tcsh and not about the
    // extra word.
    if (words.size() > 2) {
        const std::string line = "unexpected argument " + quote(clipWord(words[2]));
        return Error(line, ErrorKind::Usage).thenPrint(escapeControls(line) + '\n');
    }
    app.out() << *script;
    app.out().flush();
    return {};
}

}  // namespace zarn
