/*
 * Creates, deletes and lists projects in the shared store. The public methods only pass a lambda
 * to the runtime, which supplies the Call with the store and the user; the functions above them do
 * the work. Creation gives each project a sequence number, and listing resumes from such a number,
 * so the two depend on the same ascending order. Both changing operations finish their checks
 * before they touch the store, so a refused request leaves it as it was.
 */
#include "project_service.h"

#include <algorithm>

#include "catalog.h"
#include "paging.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;

constexpr const char* kService = "ProjectService";
// Part of every project page token, so changing this text makes tokens already handed out invalid.
constexpr const char* kProjectList = "projects";

// Everything in the project that costs money or holds data.
int resourceCount(const ev1::State& state, const std::string& projectId) {
    // Each comparison adds 0 or 1. Of the disks only storage disks count. Every call scans all the
    // collections, and listProjects calls this once per project on the page.
    int n = 0;
    for (const auto& v : state.vms()) n += v.project_id() == projectId;
    for (const auto& d : state.disks()) {
        n += d.disk().project_id() == projectId && d.disk().disk_type() == cv1::Disk::DISK_TYPE_STORAGE;
    }
    for (const auto& i : state.private_images()) n += i.project_id() == projectId;
    for (const auto& nw : state.networks()) n += nw.project_id() == projectId;
    for (const auto& g : state.security_groups()) n += g.project_id() == projectId;
    for (const auto& b : state.buckets()) n += b.project_id() == projectId;
    return n;
}

Status createProject(Call& call, const cv1::CreateProjectRequest& r, cv1::Project* out) {
    if (!r.has_project()) return invalidArgument("project is required");
    const cv1::Project& wanted = r.project();
    EMU_TRY(checkResourceId(wanted.id(), "project.id"));
    EMU_TRY(requireText(wanted.billing_account_id(), "project.billing_account_id"));
    // The catalog has a single billing account, so any other id is answered as not found.
    if (wanted.billing_account_id() != catalog().billingAccount.id()) {
        return notFound("billing account " + wanted.billing_account_id() + " not found");
    }
    if (call.store.findProject(wanted.id())) return alreadyExists("project " + wanted.id() + " already exists");
    // The record is added first and then filled in place. Its sequence number has to be higher
    // than those of earlier projects, because listProjects does a binary search on it.
    ev1::ProjectRecord* record = call.store.add<ev1::ProjectRecord>();
    record->set_seq(call.store.nextSeq());
    cv1::Project& project = *record->mutable_project();
    // Only the id and the billing account are taken from the request. The creator is the calling
    // user, whatever the client put in that field.
    project.set_id(wanted.id());
    project.set_billing_account_id(wanted.billing_account_id());
    project.set_create_by(call.user.email());
    *out = project;
    return Status::OK;
}

// A project goes with everything in it, except machines: those must be
// terminated first, so that nothing running disappears by accident.
Status deleteProject(Call& call, const cv1::DeleteProjectRequest& r) {
    EMU_TRY(requireText(r.id(), "id"));
    if (!call.store.findProject(r.id())) return notFound("project " + r.id() + " not found");
    const auto& s = call.store.data();
    // Machines are counted before anything is removed, so a refusal leaves the project whole.
    int machines = 0;
    for (const auto& v : s.vms()) machines += v.project_id() == r.id();
    if (machines > 0) {
        return failedPrecondition("project " + r.id() + " still has " + std::to_string(machines) +
                                  (machines == 1 ? " vm" : " vms"));
    }
    const std::string& id = r.id();
    // Disks of every type go here, not just the storage disks that resourceCount includes.
    call.store.removeWhere<ev1::DiskRecord>([&](const auto& d) { return d.disk().project_id() == id; });
    call.store.removeWhere<cv1::PrivateImage>([&](const auto& i) { return i.project_id() == id; });
    call.store.removeWhere<ev1::NetworkRecord>([&](const auto& n) { return n.project_id() == id; });
    call.store.removeWhere<cv1::SecurityGroup>([&](const auto& g) { return g.project_id() == id; });
    // Activations and users are not part of the resource count but must go too: records match by
    // project id alone, so leftovers would belong to a later project created with the same id.
    call.store.removeWhere<ev1::Activation>([&](const auto& a) { return a.project_id() == id; });
    call.store.removeWhere<ev1::ObjectStorageUserRecord>([&](const auto& u) { return u.project_id() == id; });
    call.store.removeWhere<cv1::ObjectStorageBucket>([&](const auto& b) { return b.project_id() == id; });
    // Permissions are stored by kind and id, so the kind is compared as well; a resource of
    // another kind may have the same id.
    call.store.removeWhere<ev1::Permission>([&](const auto& p) { return p.resource_kind() == "project" && p.resource_id() == id; });
    call.store.removeProject(id);
    return Status::OK;
}

Status listProjects(Call& call, const cv1::ListProjectsRequest& r, cv1::ListProjectsResponse* out) {
    int32_t size = 0;
    EMU_TRY(tokenPageSize(r.page_size(), &size));
    // Without a token this stays 0, and the search below starts at the first sequence number above
    // 0.
    uint64_t after = 0;
    if (!r.page_token().empty()) {
        auto seq = decodePageToken(kProjectList, r.page_token());
        if (!seq) return invalidArgument("invalid page_token");
        after = *seq;
    }
    // The search finds the first project whose number is greater than the token's. With 3, 7 and 9
    // stored, a token for 7 continues at 9, and still does after project 7 has been deleted.
    const auto& projects = call.store.data().projects();
    // Projects are kept in creation order, so their sequence numbers ascend.
    auto it = std::upper_bound(projects.begin(), projects.end(), after,
                               [](uint64_t seq, const ev1::ProjectRecord& p) { return seq < p.seq(); });
    for (int32_t n = 0; it != projects.end() && n < size; ++it, ++n) {
        cv1::Project* project = out->add_projects();
        *project = it->project();
        // The count is set on the copy in the answer; the stored project is not changed.
        project->set_resource_count(resourceCount(call.store.data(), project->id()));
    }
    // A token is given only when projects remain. The loop then stopped at the page size, which is
    // at least 1, so there is an item before the iterator to take the number from.
    if (it != projects.end()) out->set_page_token(encodePageToken(kProjectList, std::prev(it)->seq()));
    // Reports the size in effect after the default and the cap: a request for 5000 is answered
    // with 1000.
    out->set_page_size(size);
    return Status::OK;
}

}  // namespace

grpc::Status ProjectService::CreateProject(grpc::ServerContext* ctx, const cv1::CreateProjectRequest* r,
                                           cv1::Project* out) {
    // The lambda captures this method's parameters by reference, so it must run before the call
    // returns.
    return rt_.write(ctx, *r, kService, "CreateProject", [&](Call& call) { return createProject(call, *r, out); });
}

grpc::Status ProjectService::DeleteProject(grpc::ServerContext* ctx, const cv1::DeleteProjectRequest* r,
                                           google::protobuf::Empty*) {
    return rt_.write(ctx, *r, kService, "DeleteProject", [&](Call& call) { return deleteProject(call, *r); });
}

grpc::Status ProjectService::ListProjects(grpc::ServerContext* ctx, const cv1::ListProjectsRequest* r,
                                          cv1::ListProjectsResponse* out) {
    // Listing goes through read, not write, because it changes nothing in the store.
    return rt_.read(ctx, *r, kService, "ListProjects", [&](Call& call) { return listProjects(call, *r, out); });
}

}  // namespace zarn::emu
