// The projects group: list every project, create one bound to a billing
// account, delete one.
#include "org/zarn/compute/v1/project.grpc.pb.h"

#include "cli/command.h"
#include "groups/checks.h"
#include "service/paging.h"
#include "service/resource_id.h"
#include "service/rpc.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

struct ProjectGroup {
    Client<v1::ProjectService> client;
};

// Collects all pages into one answer and prints it once at the end, so an error on a later page
// leaves nothing printed.
Err listProjects(CommandCall& call, ProjectGroup& group) {
    call.app.msg(2, "requesting project list");
    // The field name must match the response message exactly, as FindFieldByName gives null for an
    // unknown name.
    PagedAnswer answer(v1::ListProjectsResponse::descriptor()->FindFieldByName("projects"), call.app.output);
    // Runs before the first request, so a bad column choice costs no call.
    ZARN_TRY(call.app.checkColumns(answer));
    // The callback hands back the error of add, so a page that cannot be taken in fails the
    // command.
    ZARN_TRY(forEachPageOf(call.app.session, group.client, &v1::ProjectService::Stub::ListProjects, v1::ListProjectsRequest(),
          [&](const v1::ListProjectsResponse& page) { return answer.add(page); }));
    return call.app.print(answer);
}

Err createProject(CommandCall& call, ProjectGroup& group) {
    const auto& args = call.args();
    ZARN_TRY(requireResourceName(args, "create"));
    call.app.msg(2, "creating project");
    v1::CreateProjectRequest request;
    // Unlike the other requests here, this one nests its fields: id and billing account belong to
    // the project message inside it.
    request.mutable_project()->set_id(args.front());
    request.mutable_project()->set_billing_account_id(call.text("billing-account"));
    auto project = zarn::call(call.app.session, group.client, &v1::ProjectService::Stub::CreateProject, request);
    if (!project) return project.error();
    return call.app.print(*project);
}

// The project is itself the resource, so NAME goes out as the id and there is no project option to
// read. Success prints nothing.
Err deleteProject(CommandCall& call, ProjectGroup& group) {
    const auto& args = call.args();
    ZARN_TRY(requireResourceName(args, "delete"));
    call.app.msg(2, "deleting project");
    v1::DeleteProjectRequest request;
    request.set_id(args.front());
    return zarn::call(call.app.session, group.client, &v1::ProjectService::Stub::DeleteProject, request).err();
}

constexpr OptionDecl kCreateOptions[] = {
    contextOption("billing-account", "billing account", ContextDefault::BillingAccount, ArgKind::BillingAccountId),
};

// delete declares its NAME with ArgKind::ProjectId, while create leaves it plain because that
// project is yet to be made.
constexpr Command<ProjectGroup> kCommands[] = {
    {"create", createProject, reads({"NAME"}), kChanging<kCreateOptions>, "create a project with provided NAME"},
    {"delete", deleteProject, reads({"NAME", ArgKind::ProjectId}), kDryRunOnly, "delete a project by NAME"},
    {"list", listProjects, {}, {}, "list projects"},
};

// Without a command word the group lists; the default must be a word in kCommands.
constexpr Group<ProjectGroup> kGroup{
    .name = "projects",
    .help = "compute resources are grouped into projects for management",
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"projects group usage: \"zarnctl [global option...] projects <command> [command option...]\"",
               "projects", "projects"},
};

}  // namespace

GroupEntry projectsGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
