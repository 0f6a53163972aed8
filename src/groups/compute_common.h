// Pieces shared by the groups that talk to the VM service (virtual machines and
// disks): the project option, the "required" checks, and printing an answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/group.h"

namespace zarn {

// Every command's `project` option, defaulting to the current context's project.
inline void projectOption(CommandCall& call, std::string& project) {
    call.flags.stringVar(project, "project", call.app.contextConfig.ProjectID, "project");
}

// "<option> is a required argument" when the option's value is empty.
inline Err requireOption(const std::string& value, std::string_view option) {
    if (!value.empty()) return {};
    return Error(std::string(option) + " is a required argument");
}

// The command's own message when no positional ID was given.
inline Err requireId(const std::vector<std::string>& args, std::string_view message) {
    if (!args.empty()) return {};
    return Error(std::string(message));
}

// The answer of a call through out, or the call's error unchanged.
template <class Response>
Err outAnswer(ZarnCtl& app, const Result<Response>& answer) {
    if (!answer) return answer.error();
    return app.out(*answer);
}

}  // namespace zarn
