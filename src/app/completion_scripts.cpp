// The shell scripts printed by `zarnctl completion SHELL`. They stay thin: each
// hands the words typed so far to `zarnctl __complete` and offers the lines it
// prints, so what is offered lives in the program, next to the commands.
#include "app/completion.h"

namespace zarn {
namespace {

constexpr std::string_view kBash = R"script(# bash completion for zarnctl
# Load it with: source <(zarnctl completion bash)
_zarnctl() {
    local IFS=$'\n'
    local program=${COMP_WORDS[0]:-zarnctl}
    COMPREPLY=($("$program" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
}
complete -F _zarnctl zarnctl
)script";

constexpr std::string_view kZsh = R"script(#compdef zarnctl
# zsh completion for zarnctl
# Load it with: source <(zarnctl completion zsh), or put it on $fpath as _zarnctl.
_zarnctl() {
    local -a candidates
    candidates=("${(@f)$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    candidates=("${(@)candidates:#}")
    (( ${#candidates} )) && compadd -Q -- "${(@)candidates}"
}
if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _zarnctl "$@"
else
    compdef _zarnctl zarnctl
fi
)script";

constexpr std::string_view kFish = R"script(# fish completion for zarnctl
# Load it with: zarnctl completion fish | source
function __zarnctl_candidates
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    $words[1] __complete $words[2..-1] $current 2>/dev/null
end
complete -c zarnctl -f -a '(__zarnctl_candidates)'
)script";

}  // namespace

std::optional<std::string_view> completionScript(std::string_view shell) {
    if (shell == "bash") return kBash;
    if (shell == "zsh") return kZsh;
    if (shell == "fish") return kFish;
    return std::nullopt;
}

}  // namespace zarn
