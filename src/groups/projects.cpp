// The projects group: list every project, create one bound to a billing
// account, delete one.
#include "org/zarn/compute/v1/project.grpc.pb.h"

#include "groups/groups.h"
#include "service/paging.h"
#include "service/resource_id.h"
#include "service/rpc.h"
#include "shell/group.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

struct ProjectGroup {
    std::unique_ptr<v1::ProjectService::Stub> client;
};

std::vector<std::string> commandLines();

void showProjectUsage(ZarnCtl& app, std::ostream& os, const FlagSet* commandSet) {
    UsageFrame frame;
    frame.groupLine = "projects group usage: \"zarnctl [global option...] projects <command> [command option...]\"";
    if (commandSet) {
        const std::string& name = commandSet->name();
        frame.commandLine = "projects " + name + " usage: \"zarnctl [global option...] projects " + name +
                            " [command option...]\"\n";
    }
    frame.commands = commandLines();
    printUsageFrame(app, os, frame, commandSet);
}

Err listProjects(CommandCall& call, ProjectGroup& group) {
    call.parse();
    call.app.msg(2, "requesting project list");
    PagedAnswer answer(v1::ListProjectsResponse::descriptor()->FindFieldByName("projects"), call.app.jsonOutput());
    ZARN_TRY(forEachTokenPage(
        [&](const std::string& token) {
            v1::ListProjectsRequest request;
            request.set_page_token(token);
            request.set_page_size(kTokenPageSize);
            return zarn::call(call.app, *group.client, &v1::ProjectService::Stub::ListProjects, request);
        },
        [&](const v1::ListProjectsResponse& page) { return answer.add(page); }));
    return call.app.out(answer);
}

Err createProject(CommandCall& call, ProjectGroup& group) {
    const auto& args = call.parse();
    ZARN_TRY(requireResourceName(args, "create"));
    call.app.msg(2, "creating project");
    v1::CreateProjectRequest request;
    request.mutable_project()->set_id(args.front());
    request.mutable_project()->set_billing_account_id(call.text("billing-account"));
    auto project = zarn::call(call.app, *group.client, &v1::ProjectService::Stub::CreateProject, request);
    if (!project) return project.error();
    return call.app.out(*project);
}

Err deleteProject(CommandCall& call, ProjectGroup& group) {
    const auto& args = call.parse();
    ZARN_TRY(requireResourceName(args, "delete"));
    call.app.msg(2, "deleting project");
    v1::DeleteProjectRequest request;
    request.set_id(args.front());
    return zarn::call(call.app, *group.client, &v1::ProjectService::Stub::DeleteProject, request).err();
}

constexpr OptionDecl kCreateOptions[] = {
    contextOption("billing-account", "billing account", ContextDefault::BillingAccount, ArgKind::BillingAccountId),
};

constexpr Command<ProjectGroup> kCommands[] = {
    {"create", createProject, reads({"NAME"}), kCreateOptions, "create a project with provided NAME"},
    {"delete", deleteProject, reads({"NAME", ArgKind::ProjectId}), {}, "delete a project by NAME"},
    {"list", listProjects, {}, {}, "list projects"},
};

constexpr Group<ProjectGroup> kGroup{"projects", "list", kCommands, showProjectUsage, {}, 16};

// The command lines of the usage, from the table.
std::vector<std::string> commandLines() { return usageLines(kGroup); }

}  // namespace

Err runProjectCommand(ZarnCtl& app, const Words& words) {
    ProjectGroup group{v1::ProjectService::NewStub(app.conn)};
    return runGroup(app, kGroup, group, words);
}

std::vector<CommandInfo> projectCommands() { return describeCommands(kGroup); }

}  // namespace zarn
