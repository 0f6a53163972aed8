// The networks group: list, show, create, delete, start and stop the networks
// of a project.
#include "org/zarn/compute/v1/network.grpc.pb.h"

#include "groups/common_options.h"
#include "groups/numbered_pages.h"
#include "groups/resource_commands.h"
#include "groups/waiting.h"
#include "service/resource_id.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::NetworkService::Stub;

// The state that entryOf<kGroup> ties to the command table: each command function takes it by
// reference and reaches the service through this one client.
struct NetworkGroup {
    Client<v1::NetworkService> client;
};

// An unknown word is refused: a router other than the one asked for must not be made.
Result<v1::VRouterSize> routerSize(const std::string& word) {
    // The match is exact and case-sensitive, so "Large" is an error, not a large router.
    if (word == "large") return v1::VROUTER_INSTANCE_LARGE;
    if (word == "medium") return v1::VROUTER_INSTANCE_MEDIUM;
    // An empty word counts as small, the same router as the option's declared default.
    if (word == "small" || word.empty()) return v1::VROUTER_INSTANCE_SMALL;
    return Error("invalid instance size \"" + word + "\": must be small, medium or large");
}

Err listNetworks(CommandCall& call, NetworkGroup& group) {
    // A page number or size that does not fit 32 bits ends the command here, before any request is
    // sent.
    auto pages = pageChoice(call);
    if (!pages) return pages.error();
    call.app.msg(2, "requesting network list");
    v1::ListNetworksRequest request;
    request.set_project_id(call.text("project"));
    // Only the project is set above: listNumberedPages takes the request by value and fills in
    // page size and number itself, once for a single page or anew for each page under -all.
    return listNumberedPages(call, group.client, &Stub::ListNetworks, request, *pages);
}

Err getNetwork(CommandCall& call, NetworkGroup& group) {
    // This overload, without a fill function, sends the project and NAME as the request's id;
    // "get" is the command word its NAME check puts in the message.
    return projectNameCommand(call, group.client, "get", "requesting network", &Stub::GetNetwork);
}

// NAME, router size and wait options are all checked before the call, so a bad word on the command
// line never leaves a network behind.
Err createNetwork(CommandCall& call, NetworkGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    WaitOptions waiting = waitOptions(call);
    ZARN_TRY(requireResourceName(args, "create"));
    auto size = routerSize(call.text("instance-size"));
    if (!size) return size.error();
    // Checked ahead of the call because a bad wait option found afterwards would report failure
    // for a network that already exists.
    ZARN_TRY(waiting.check());
    call.app.msg(2, "creating network");
    v1::CreateNetworkRequest request;
    request.set_id(args.front());
    request.set_project_id(project);
    request.set_cidr_prefix(call.text("prefix"));
    request.set_data_center_id(call.text("data-center"));
    request.set_vrouter_size(*size);
    auto answer = zarn::call(call.app.session, group.client, &Stub::CreateNetwork, request);
    if (!answer) return answer.error();
    // A wait prints the network once settled instead of this answer.
    if (!waiting.wait) return call.app.print(*answer);
    const std::string& name = args.front();
    // The watch looks the network up by the same project and name that the request carried. For
    // NAME "net1" the wait is described as "network net1" and "running".
    return waitIfAsked(call.app, waiting, {"network " + name, "running"}, networkWatch(call.app, project, name));
}

// delete, start and stop: project and NAME in, nothing printed.
template <class Request, class Response>
Err quietNetworkCommand(CommandCall& call, NetworkGroup& group, std::string_view progress,
                        grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    const auto& args = call.args();
    // The typed command word goes into the NAME check, so one template gives delete, start and
    // stop their own messages.
    ZARN_TRY(requireResourceName(args, call.word));
    call.app.msg(2, progress);
    Request request;
    request.set_project_id(call.text("project"));
    request.set_id(args.front());
    // err() keeps only the outcome of the call; the response is dropped.
    return zarn::call(call.app.session, group.client, method, request).err();
}

Err deleteNetwork(CommandCall& call, NetworkGroup& group) {
    // Request and Response are deduced from the stub method, which is why the callers name no
    // types.
    return quietNetworkCommand(call, group, "deleting network", &Stub::DeleteNetwork);
}

Err startNetwork(CommandCall& call, NetworkGroup& group) {
    return quietNetworkCommand(call, group, "starting network", &Stub::StartNetwork);
}

Err stopNetwork(CommandCall& call, NetworkGroup& group) {
    return quietNetworkCommand(call, group, "stopping network", &Stub::StopNetwork);
}

constexpr OptionDecl kCreateOptions[] = {
    kDataCenterOption,
    textOption("prefix", "CIDR prefix"),
    kProjectOption,
    textOption("instance-size", "router instance size", "small"),
    waitOption("wait until the network is running"),
    kTimeoutOption,
};
constexpr OptionDecl kListOptions[] = {kProjectOption, kAllOption, kPageNumberOption, kPageSizeOption};
// For commands that name an existing network. create declares a plain NAME instead, since its
// network does not exist yet.
constexpr Positionals kNetworkName = reads({"NAME", ArgKind::NetworkId});

// Commands that change a network take their options through kChanging; list and get pass theirs
// bare.
constexpr Command<NetworkGroup> kCommands[] = {
    {"create", createNetwork, reads({"NAME"}), kChanging<kCreateOptions>, "create a network with provided NAME"},
    {"delete", deleteNetwork, kNetworkName, kChanging<kProjectOnly>, "delete a network by NAME"},
    {"list", listNetworks, {}, kListOptions, "list networks"},
    {"get", getNetwork, kNetworkName, kProjectOnly, "get a network by NAME", Listing::Unlisted},
    {"start", startNetwork, kNetworkName, kChanging<kProjectOnly>, "start a network by NAME", Listing::Unlisted},
    {"stop", stopNetwork, kNetworkName, kChanging<kProjectOnly>, "stop a network by NAME", Listing::Unlisted},
};

// defaultCommand has to be spelled like a word in kCommands.
constexpr Group<NetworkGroup> kGroup{
    .name = "networks",
    .help = "network resources for projects",
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"networks group usage: \"zarnctl [global option...] networks <command> [command option...]\"",
               "networks", "networks"},
};

}  // namespace

GroupEntry networksGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
