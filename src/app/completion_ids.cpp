/*
 * Asks the service for identifiers to offer while a word is being completed. The entry point first
 * rules out requests that cannot succeed, then connects and picks the listing for the wanted kind.
 * Each listing makes a single call and passes the answer to one shared helper that pulls out the
 * ids. Failures along the way turn into an empty list, so a caller cannot tell them from a project
 * with nothing in it.
 */
#include "app/completion_ids.h"

#include "core/text.h"
#include "org/zarn/compute/v1/network.grpc.pb.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "org/zarn/compute/v1/sshkey.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "service/rpc.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

// One page is enough to offer: a longer list is not read on a tab.
constexpr int kPageSize = 200;

// The first page of a paged listing, of the size above.
template <class Request>
Request firstPage(Request request) {
    // The request is taken by value, so fields the caller has set, such as the project, are kept
    // in the copy that is returned.
    request.set_page_number(1);
    request.set_page_size(kPageSize);
    return request;
}

// The second argument is a pointer to the response's accessor for its repeated field. That lets
// one function serve all the listings, whose responses share no base type but whose items each
// have an id().
template <class Response, class Item>
std::vector<std::string> idsOf(const Result<Response>& answer,
                               const google::protobuf::RepeatedPtrField<Item>& (Response::*items)() const) {
    std::vector<std::string> ids;
    if (!answer) return ids;
    // At most one page, whatever the service sends.
    for (const auto& item : ((*answer).*items)()) {
        // With 350 items in the answer, the first 200 are kept. The cap matters most for machines,
        // whose request sets no page size.
        if (ids.size() == kPageSize) break;
        ids.push_back(item.id());
    }
    return ids;
}

std::vector<std::string> vmIds(ZarnCtl& app, const std::string& project) {
    Client<v1::VMService> stub;
    v1::ListVMsRequest request;
    // No paging is set on this request, so the limit is applied only when the ids are read from
    // the answer.
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &v1::VMService::Stub::ListVMs, request), &v1::ListVMsResponse::vms);
}

std::vector<std::string> diskIds(ZarnCtl& app, const std::string& project) {
    Client<v1::VMService> stub;
    v1::ListDisksRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &v1::VMService::Stub::ListDisks, firstPage(request)),
                 &v1::ListDisksResponse::disks);
}

std::vector<std::string> networkIds(ZarnCtl& app, const std::string& project) {
    Client<v1::NetworkService> stub;
    v1::ListNetworksRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &v1::NetworkService::Stub::ListNetworks, firstPage(request)),
                 &v1::ListNetworksResponse::networks);
}

std::vector<std::string> securityGroupIds(ZarnCtl& app, const std::string& project) {
    Client<v1::NetworkService> stub;
    v1::ListSecurityGroupsRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &v1::NetworkService::Stub::ListSecurityGroups, firstPage(request)),
                 &v1::ListSecurityGroupsResponse::security_groups);
}

std::vector<std::string> sshKeyIds(ZarnCtl& app) {
    Client<v1::SshKeyService> stub;
    v1::ListSshKeysRequest request;
    return idsOf(call(app.session, stub, &v1::SshKeyService::Stub::ListSshKeys, firstPage(request)),
                 &v1::ListSshKeysResponse::ssh_keys);
}

std::vector<std::string> projectIds(ZarnCtl& app) {
    Client<v1::ProjectService> stub;
    v1::ListProjectsRequest request;
    // Only the size is set here, not a page number, which is why firstPage is not used.
    request.set_page_size(kPageSize);
    return idsOf(call(app.session, stub, &v1::ProjectService::Stub::ListProjects, request),
                 &v1::ListProjectsResponse::projects);
}

// These must be the kinds whose listing below is given a project. One left out would send its
// request with an empty project instead of stopping early.
bool needsProject(WordKind kind) {
    return kind == WordKind::VmId || kind == WordKind::DiskId || kind == WordKind::NetworkId ||
           kind == WordKind::SecurityGroupId;
}

}  // namespace

std::vector<std::string> liveIds(ZarnCtl& app, WordKind kind, const std::string& project) {
    if (needsProject(kind) && project.empty()) return {};
    // Either credential is enough to go on. With neither, completion gives up before spending time
    // on a connection.
    if (app.keyConfig.apiKey.empty() && app.sessionToken.empty()) return {};
    // Both are checked even when one is empty, and before the session is filled, so a value that
    // cannot be sent as a header never reaches a call.
    if (!canTravelAsHeader(app.keyConfig.apiKey) || !canTravelAsHeader(app.sessionToken)) return {};
    // Must come before connect, which works on the session this fills.
    app.fillSession();
    if (connect(app.session)) return {};  // no candidates without the service
    switch (kind) {
        case WordKind::VmId: return vmIds(app, project);
        case WordKind::DiskId: return diskIds(app, project);
        case WordKind::NetworkId: return networkIds(app, project);
        case WordKind::SecurityGroupId: return securityGroupIds(app, project);
        case WordKind::SshKeyId: return sshKeyIds(app);
        case WordKind::ProjectId: return projectIds(app);
        // Kinds with no listing here offer nothing. The caller answers context names, output
        // formats and columns itself, before it gets this far.
        default: return {};
    }
}

}  // namespace zarn
