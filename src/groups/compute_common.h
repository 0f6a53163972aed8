// Pieces shared by the groups that talk to the VM service (virtual machines and
// disks): the "required" checks, and printing an answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "service/rpc.h"
#include "shell/group.h"

namespace zarn {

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

// The commands that name one machine, image or disk of a project by its ID
// and print the answer: project check, ID check with the command's own
// message, progress line, one call.
template <class Stub, class Request, class Response>
Err projectIdCommand(CommandCall& call, Stub& client, std::string_view missingId, std::string_view progress,
                     grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    const auto& args = call.parse();
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireId(args, missingId));
    call.app.msg(2, progress);
    Request request;
    request.set_project_id(project);
    request.set_id(args.front());
    return outAnswer(call.app, zarn::call(call.app, client, method, request));
}

}  // namespace zarn
