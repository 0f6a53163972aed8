/*
 * Turns one kind of completion word into a list of candidates by asking the service. Control
 * enters at liveValues, which refuses early when a project or credential is missing, connects the
 * run's session, and switches to one helper per kind. Each helper fills a request, sends it
 * through the shared session and hands the answer to candidatesOf or its ID-only form idsOf; only
 * the machine types build their list by hand, to drop repeats. A failed call yields an empty list
 * instead of an error, so the caller can't tell a failure from an empty listing. Matching against
 * the typed prefix happens later, in printCompletions, so an item beyond the first page is not
 * offered even if it would match.
 */
#include "app/completion_ids.h"

#include <charconv>
#include <set>

#include "core/text.h"
#include "org/zarn/compute/v1/billingaccount.grpc.pb.h"
#include "org/zarn/compute/v1/network.grpc.pb.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "org/zarn/compute/v1/sshkey.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "service/rpc.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using VmStub = v1::VMService::Stub;

// One page is enough to offer: a longer list is not read on a tab.
constexpr int kPageSize = 200;

// The first page of a paged listing, of the size above.
template <class Request>
Request firstPage(Request request) {
    // The request comes in by value, so the caller's own copy keeps its paging fields as they
    // were.
    request.set_page_number(1);
    request.set_page_size(kPageSize);
    return request;
}

// At most one page of items, whatever the service sends, each made a candidate.
template <class Response, class Item, class Make>
std::vector<Candidate> candidatesOf(const Result<Response>& answer,
                                    const google::protobuf::RepeatedPtrField<Item>& (Response::*items)() const,
                                    Make make) {
    std::vector<Candidate> out;
    // A failed call ends here, which is why the helpers pass the result of call() straight in
    // without checking it.
    if (!answer) return out;
    // The accessor is a member pointer, so this one loop serves every response type, whatever its
    // repeated field is called.
    for (const auto& item : ((*answer).*items)()) {
        // Checked before adding: with 200 candidates held, the 201st item stops the loop. This is
        // the only limit for requests sent without a page size.
        if (out.size() == kPageSize) break;
        out.push_back(make(item));
    }
    return out;
}

template <class Response, class Item>
std::vector<Candidate> idsOf(const Result<Response>& answer,
                             const google::protobuf::RepeatedPtrField<Item>& (Response::*items)() const) {
    return candidatesOf(answer, items, [](const Item& item) { return Candidate{item.id()}; });
}

// The request carries the project alone, so the cap in candidatesOf is what bounds this list.
std::vector<Candidate> vmIds(ZarnCtl& app, const std::string& project) {
    Client<v1::VMService> stub;
    v1::ListVMsRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &VmStub::ListVMs, request), &v1::ListVMsResponse::vms);
}

std::vector<Candidate> diskIds(ZarnCtl& app, const std::string& project) {
    Client<v1::VMService> stub;
    v1::ListDisksRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &VmStub::ListDisks, firstPage(request)), &v1::ListDisksResponse::disks);
}

std::vector<Candidate> networkIds(ZarnCtl& app, const std::string& project) {
    Client<v1::NetworkService> stub;
    v1::ListNetworksRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &v1::NetworkService::Stub::ListNetworks, firstPage(request)),
                 &v1::ListNetworksResponse::networks);
}

std::vector<Candidate> securityGroupIds(ZarnCtl& app, const std::string& project) {
    Client<v1::NetworkService> stub;
    v1::ListSecurityGroupsRequest request;
    request.set_project_id(project);
    return idsOf(call(app.session, stub, &v1::NetworkService::Stub::ListSecurityGroups, firstPage(request)),
                 &v1::ListSecurityGroupsResponse::security_groups);
}

std::vector<Candidate> sshKeyIds(ZarnCtl& app) {
    Client<v1::SshKeyService> stub;
    v1::ListSshKeysRequest request;
    return idsOf(call(app.session, stub, &v1::SshKeyService::Stub::ListSshKeys, firstPage(request)),
                 &v1::ListSshKeysResponse::ssh_keys);
}

std::vector<Candidate> projectIds(ZarnCtl& app) {
    Client<v1::ProjectService> stub;
    v1::ListProjectsRequest request;
    request.set_page_size(kPageSize);
    return idsOf(call(app.session, stub, &v1::ProjectService::Stub::ListProjects, request),
                 &v1::ListProjectsResponse::projects);
}

std::vector<Candidate> privateImages(ZarnCtl& app, const std::string& project) {
    // Needed for bootImages, which liveValues lets through without a project; for ImageId the
    // empty project was already turned away there.
    if (project.empty()) return {};
    Client<v1::VMService> stub;
    v1::ListPrivateVMImagesRequest request;
    request.set_project_id(project);
    using Image = v1::ListPrivateVMImagesResponse::PrivateImage;
    return candidatesOf(call(app.session, stub, &VmStub::ListPrivateVMImages, firstPage(request)),
                        &v1::ListPrivateVMImagesResponse::images,
                        [](const Image& image) { return Candidate{image.id(), image.description()}; });
}

// The public images, then the project's own.
std::vector<Candidate> bootImages(ZarnCtl& app, const std::string& project) {
    Client<v1::VMService> stub;
    using Image = v1::ListPublicVMImagesResponse::Image;
    // The public listing takes no project, so these images are offered even when none is known.
    auto out = candidatesOf(call(app.session, stub, &VmStub::ListPublicVMImages, v1::ListPublicVMImagesRequest()),
                            &v1::ListPublicVMImagesResponse::images, [](const Image& image) {
                                return Candidate{image.id(), image.display_name().empty() ? image.name()
                                                                                           : image.display_name()};
                            });
    // Each listing is capped by itself, so the joined list can reach 400. If this second call
    // fails it adds nothing and the public images are still offered.
    auto own = privateImages(app, project);
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

// A whole number typed for an option, or the fallback.
std::int32_t typedNumber(const std::map<std::string, std::string>& typed, const std::string& name,
                         std::int32_t fallback) {
    // Keys are option names without dashes or value: Completer records "-vcpus=4" as "vcpus" with
    // the text "4".
    auto given = typed.find(name);
    if (given == typed.end()) return fallback;
    std::int32_t value = 0;
    const std::string& text = given->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number that fits 32 bits: "4" gives 4, while "4x" (parsing
    // stops before the end), "0", "-2", "" and "99999999999" (out of range) all give the fallback.
    // A half-typed value thus never fails the completion.
    return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

// The machine types on the market for the sizes typed so far (one vCPU and
// one GiB when none is), each once, with its processor beside it.
std::vector<Candidate> machineTypes(ZarnCtl& app, const std::map<std::string, std::string>& typed) {
    Client<v1::VMService> stub;
    v1::ListVMMachineTypesRequest request;
    request.set_vcpu(typedNumber(typed, "vcpus", 1));
    request.set_memory_gib(typedNumber(typed, "memory", 1));
    // The fallback 0 stands for no GPU asked for, and the field is then left unset; typedNumber
    // never returns a typed 0 or negative number as such.
    if (auto gpus = typedNumber(typed, "gpus", 0)) request.set_gpu(gpus);
    if (auto dc = typed.find("data-center"); dc != typed.end()) request.set_data_center_id(dc->second);
    request.set_page_size(kPageSize);
    auto answer = call(app.session, stub, &VmStub::ListVMMachineTypes, request);
    std::vector<Candidate> out;
    if (!answer) return out;
    // Several host configurations can share a machine type, so the names already offered are
    // remembered here.
    std::set<std::string> seen;
    for (const auto& host : answer->hostconfigs()) {
        // Counts the types kept, not the hosts read, so repeats don't use up the limit.
        if (out.size() == kPageSize) break;
        // insert reports false for a name already present, so the first host with a type decides
        // its help text.
        if (host.machine_type().empty() || !seen.insert(host.machine_type()).second) continue;
        std::string help = host.cpu_model();
        // The comma goes in only between two known parts: CPU "A" and GPU "B" give "A, B", and an
        // empty CPU model gives just "B".
        if (!host.gpu_model().empty()) help += help.empty() ? host.gpu_model() : ", " + host.gpu_model();
        out.push_back({host.machine_type(), help});
    }
    return out;
}

std::vector<Candidate> dataCenters(ZarnCtl& app) {
    Client<v1::VMService> stub;
    using DataCenter = v1::ListVMDataCentersResponse::DataCenter;
    return candidatesOf(call(app.session, stub, &VmStub::ListVMDataCenters, v1::ListVMDataCentersRequest()),
                        &v1::ListVMDataCentersResponse::data_centers, [](const DataCenter& dc) {
                            std::string help = dc.region_id();
                            // Same joining as for machine types: no leading comma when the region
                            // is empty.
                            if (!dc.supplier_name().empty()) help += (help.empty() ? "" : ", ") + dc.supplier_name();
                            return Candidate{dc.id(), help};
                        });
}

std::vector<Candidate> regions(ZarnCtl& app) {
    Client<v1::RegionService> stub;
    return candidatesOf(call(app.session, stub, &v1::RegionService::Stub::ListRegions, v1::ListRegionsRequest()),
                        &v1::ListRegionsResponse::regions,
                        [](const v1::Region& region) { return Candidate{region.id(), region.name()}; });
}

std::vector<Candidate> billingAccounts(ZarnCtl& app) {
    Client<v1::BillingAccountService> stub;
    v1::ListBillingAccountsRequest request;
    request.set_page_size(kPageSize);
    return candidatesOf(
        call(app.session, stub, &v1::BillingAccountService::Stub::ListBillingAccounts, request),
        &v1::ListBillingAccountsResponse::billing_accounts,
        [](const v1::BillingAccount& account) { return Candidate{account.id(), account.display_name()}; });
}

// BootImageId is left out on purpose of this list: its public part needs no project.
bool needsProject(WordKind kind) {
    return kind == WordKind::VmId || kind == WordKind::DiskId || kind == WordKind::NetworkId ||
           kind == WordKind::SecurityGroupId || kind == WordKind::ImageId;
}

}  // namespace

std::vector<Candidate> liveValues(ZarnCtl& app, WordKind kind, const std::string& project,
                                  const std::map<std::string, std::string>& typed) {
    // These checks run before anything is sent, so a tab that cannot be answered costs no
    // connection.
    if (needsProject(kind) && project.empty()) return {};
    // Either credential is enough. A key entry whose key text is empty counts as none here, since
    // no other source is consulted on a tab.
    if (app.keyConfig.apiKey.empty() && app.sessionToken.empty()) return {};
    // Both are tested, so one malformed value stops the completion even when the other is usable.
    if (!canTravelAsHeader(app.keyConfig.apiKey) || !canTravelAsHeader(app.sessionToken)) return {};
    // Must come before fetchKey is cleared and before connect, so that the session is filled first
    // and the clearing has the last word.
    app.fillSession();
    // A tab never runs a key command nor opens the keyring.
    app.session.fetchKey = nullptr;
    if (connect(app.session)) return {};  // no candidates without the service
    switch (kind) {
        case WordKind::VmId: return vmIds(app, project);
        case WordKind::DiskId: return diskIds(app, project);
        case WordKind::NetworkId: return networkIds(app, project);
        case WordKind::SecurityGroupId: return securityGroupIds(app, project);
        case WordKind::SshKeyId: return sshKeyIds(app);
        case WordKind::ProjectId: return projectIds(app);
        case WordKind::ImageId: return privateImages(app, project);
        case WordKind::BootImageId: return bootImages(app, project);
        case WordKind::MachineType: return machineTypes(app, typed);
        case WordKind::DataCenterId: return dataCenters(app);
        case WordKind::RegionId: return regions(app);
        case WordKind::BillingAccountId: return billingAccounts(app);
        // Kinds such as files, context names and output formats are answered by
        // Completer::valuesOf before it calls here.
        default: return {};
    }
}

}  // namespace zarn
