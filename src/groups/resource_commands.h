// The commands that name one resource of a project, by its ID or by a NAME
// the user chose, and print the answer; and printing an answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "core/error.h"
#include "groups/checks.h"
#include "service/rpc.h"

namespace zarn {

// What a command's answer is: one resource (or the result of a change), or
// the answer of a listing, whose items field is printed even when empty.
enum class Answer { Resource, Listing };

// The answer of a call printed, or the call's error unchanged.
template <class Response>
Err outAnswer(ZarnCtl& app, const Result<Response>& answer, Answer kind = Answer::Resource) {
    if (!answer) return answer.error();
    return kind == Answer::Listing ? app.printListing(*answer) : app.print(*answer);
}

// The commands that name one machine, image or disk of a project by its ID
// and print the answer: project check, ID check with the command's own
// message, progress line, one call.
template <class Service, class Request, class Response>
Err projectIdCommand(CommandCall& call, Client<Service>& client, std::string_view missingId, std::string_view progress,
                     grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                     Answer kind = Answer::Resource) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireId(args, missingId));
    call.app.msg(2, progress);
    Request request;
    request.set_project_id(project);
    request.set_id(args.front());
    return outAnswer(call.app, zarn::call(call.app.session, client, method, request), kind);
}

// The commands that name one resource of a project by a NAME the user chose:
// the NAME checked in resource id format (the message names `command`), a
// progress line, one call whose request `fill(request, name)` sets, and the
// answer printed.
template <class Service, class Request, class Response, class Fill>
Err projectNameCommand(CommandCall& call, Client<Service>& client, std::string_view command, std::string_view progress,
                       grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                       Fill fill) {
    const auto& args = call.args();
    ZARN_TRY(requireResourceName(args, command));
    call.app.msg(2, progress);
    Request request;
    fill(request, args.front());
    return outAnswer(call.app, zarn::call(call.app.session, client, method, request));
}

// The same for a request of a project and an id alone.
template <class Service, class Request, class Response>
Err projectNameCommand(CommandCall& call, Client<Service>& client, std::string_view command, std::string_view progress,
                       grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    return projectNameCommand(call, client, command, progress, method,
                              [&call](Request& request, const std::string& name) {
                                  request.set_project_id(call.text("project"));
                                  request.set_id(name);
                              });
}

}  // namespace zarn
