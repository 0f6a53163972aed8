// The shell scripts printed by `zarnctl completion SHELL`. They stay thin: each
// hands the words typed so far to `zarnctl __complete` and offers the lines it
// prints, so what is offered lives in the program, next to the commands. A
// line is a word, or a word, a tab and its help line; the one line ":files"
// asks the shell for file names.
#include "app/completion.h"

namespace zarn {
namespace {

// Words only: bash shows no help lines.
constexpr std::string_view kBash = R"script(# bash completion for zarnctl
# Load it with: source <(zarnctl completion bash)
_zarnctl() {
    local IFS=$'\n'
    local program=${COMP_WORDS[0]:-zarnctl}
    local -a lines
    lines=($("$program" __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
    if [[ ${lines[0]} == ":files" ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "${COMP_WORDS[COMP_CWORD]}"))
        return
    fi
    COMPREPLY=("${lines[@]%%$'\t'*}")
}
complete -F _zarnctl zarnctl
)script";

constexpr std::string_view kZsh = R"script(#compdef zarnctl
# zsh completion for zarnctl; it needs zsh's completion system loaded first:
#   autoload -Uz compinit && compinit
# Load it with: source <(zarnctl completion zsh), or put it on $fpath as _zarnctl.
_zarnctl() {
    local -a lines described plain
    local line
    lines=("${(@f)$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    lines=("${(@)lines:#}")
    if [[ ${lines[1]} == ":files" ]]; then
        _files
        return
    fi
    for line in "${lines[@]}"; do
        if [[ $line == *$'\t'* ]]; then
            described+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
        else
            plain+=("$line")
        fi
    done
    (( ${#described} )) && _describe -t values zarnctl described
    (( ${#plain} )) && compadd -Q -- "${(@)plain}"
    return 0
}
if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _zarnctl "$@"
else
    compdef _zarnctl zarnctl
fi
)script";

// fish shows the help after a tab by itself.
constexpr std::string_view kFish = R"script(# fish completion for zarnctl
# Load it with: zarnctl completion fish | source
function __zarnctl_candidates
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l lines ($words[1] __complete $words[2..-1] $current 2>/dev/null)
    if test "$lines[1]" = ":files"
        __fish_complete_path $current
        return
    end
    printf '%s\n' $lines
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
