// The user's profile and the permissions on projects, data centers and
// billing accounts. A resource's creator owns it; others hold granted roles.
#include "access_services.h"
#include "catalog.h"
#include "ids.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

using grpc::Status;
using UserPermission = cv1::ListUserPermissionsResponse::UserPermission;

constexpr const char* kService = "AuthService";

// What the permission code needs to know of a resource, whatever its kind. kind and id together
// are the key stored in permission records; ownerEmail is the creator, whose ownership rests on
// this email and needs no record.
struct Resource {
    std::string kind;  // "project", "data-center" or "billing-account"
    std::string id;
    std::string ownerEmail;

    // Wording for error messages, such as "data center us-east-1". A kind other than the first two
    // reads as a billing account, matching the fallback in findResource.
    std::string name() const {
        std::string words = kind == "project" ? "project" : kind == "data-center" ? "data center" : "billing account";
        return words + " " + id;
    }
};

// Fills `out` with the resource's key and its owner. kind and id are set before the lookup because
// the not-found message is built from them; ownerEmail changes only when the resource is found.
Status findResource(Call& call, const std::string& kind, const std::string& id, Resource* out) {
    out->kind = kind;
    out->id = id;
    if (kind == "project") {
        if (auto* p = call.store.findProject(id)) {
            out->ownerEmail = p->project().create_by();
            return Status::OK;
        }
    } else if (kind == "data-center") {
        // Data centers come from two places. The fixed catalog is asked first, then those created
        // at run time, so a catalog entry wins if both have the same id.
        if (auto* dc = catalog().findDataCenter(id)) {
            out->ownerEmail = dc->ownerEmail;
            return Status::OK;
        }
        if (auto* dc = call.store.findCreatedDataCenter(id)) {
            out->ownerEmail = dc->data_center().create_by();
            return Status::OK;
        }
    } else if (id == catalog().billingAccount.id()) {
        out->ownerEmail = catalog().billingAccount.create_by();
        return Status::OK;
    }
    return notFound(out->name() + " not found");
}

// Which resource a one-of names, from its case and the three values.
template <class Request>
Status chosenResource(Call& call, const Request& r, Resource* out) {
    // A one-of holds at most one id, so a single case is looked up. A request that names no
    // resource falls to the default.
    switch (r.id_case()) {
        case Request::kProjectId:
            EMU_TRY(requireText(r.project_id(), "project_id"));
            return findResource(call, "project", r.project_id(), out);
        case Request::kDataCenterId:
            EMU_TRY(requireText(r.data_center_id(), "data_center_id"));
            return findResource(call, "data-center", r.data_center_id(), out);
        case Request::kBillingAccountId:
            EMU_TRY(requireText(r.billing_account_id(), "billing_account_id"));
            return findResource(call, "billing-account", r.billing_account_id(), out);
        default:
            return invalidArgument("one of project_id, data_center_id or billing_account_id is required");
    }
}

// Searches the demo user, then the suppliers, then the stored users, and gives null when none has
// the email. The result is borrowed from the catalog or the store and must not be freed. The
// comparison with the demo user is exact, including letter case.
const ev1::User* userByEmail(Call& call, const std::string& email) {
    if (catalog().user.email() == email) return &catalog().user;
    if (const auto* supplier = catalog().findSupplierByEmail(email)) return supplier;
    return call.store.findUserByEmail(email);
}

// The counterpart by id. Suppliers are tried last, because they live in the catalog and own its
// data centers.
const ev1::User* userById(Call& call, const std::string& id) {
    if (const auto* user = findUser(call.store, id)) return user;
    for (const auto& supplier : catalog().suppliers) {
        if (supplier.id() == id) return &supplier;
    }
    return nullptr;
}

// The default also takes numbers that have no name in the enum, since stored roles are cast to
// Role without a check.
std::string roleWord(cv1::Role role) {
    switch (role) {
        case cv1::OWNER: return "owner";
        case cv1::VIEWER: return "viewer";
        case cv1::EDITOR: return "editor";
        default: return "unknown";
    }
}

// Matches the exact role, with no ranking: an editor does not count as a viewer here. It sees
// granted records only, so a creator without a record is not found and has to be recognised by
// email, as needOwner does.
bool holds(Call& call, const Resource& resource, const std::string& userId, cv1::Role role) {
    for (const auto& p : call.store.data().permissions()) {
        if (p.resource_kind() == resource.kind && p.resource_id() == resource.id && p.user_id() == userId &&
            p.role() == role) {
            return true;
        }
    }
    return false;
}

// Ownership comes in two ways: having created the resource, or holding a granted OWNER role. Both
// may change its permissions.
Status needOwner(Call& call, const Resource& resource) {
    if (resource.ownerEmail == call.user.email() || holds(call, resource, call.user.id(), cv1::OWNER)) {
        return Status::OK;
    }
    return permissionDenied("you are not an owner of " + resource.name());
}

// A message can carry a role number that the enum does not name, so being different from UNKNOWN
// is not enough.
Status checkRole(cv1::Role role) {
    if (role == cv1::UNKNOWN) return invalidArgument("role is required");
    if (!cv1::Role_IsValid(role)) return invalidArgument("role is not a known role");
    return Status::OK;
}

// A rough shape check, not a full address grammar: exactly one @ with text on both sides, no
// blanks or line breaks, at most 254 bytes. "a@b" passes; "@b", "a@" and "a@b@c" fail.
bool looksLikeEmail(const std::string& text) {
    size_t at = text.find('@');
    return at != std::string::npos && at > 0 && at + 1 < text.size() && text.find('@', at + 1) == std::string::npos &&
           text.find_first_of(" \t\r\n") == std::string::npos && text.size() <= 254;
}

// Grants a role or changes the one already held. Every check that can refuse the request for its
// form or its caller comes before the first change to the store, so a refused call leaves no
// invited user behind.
Status addPermission(Call& call, const cv1::AddUserPermissionRequest& r) {
    Resource resource;
    EMU_TRY(chosenResource(call, r, &resource));
    EMU_TRY(requireText(r.user_email(), "user_email"));
    if (!looksLikeEmail(r.user_email())) {
        return invalidArgument("user_email \"" + r.user_email() + "\" is not an email address");
    }
    EMU_TRY(checkRole(r.role()));
    EMU_TRY(needOwner(call, resource));
    // The creator's ownership is implied. A record for the same person would make listFor show
    // them twice, perhaps with a lower role.
    if (r.user_email() == resource.ownerEmail) {
        return failedPrecondition(r.user_email() + " already owns " + resource.name());
    }
    const ev1::User* user = userByEmail(call, r.user_email());
    if (!user) {
        // Someone without an account yet: the grant waits for them.
        ev1::User* invited = call.store.add<ev1::User>();
        // Permissions refer to users by id, so the invited user needs one at once. Names and
        // picture stay empty.
        invited->set_id(newUuid());
        invited->set_email(r.user_email());
        user = invited;
    }
    // The role is left out of the match on purpose: finding a record with any role is what keeps
    // one record per user and resource.
    ev1::Permission* granted = call.store.findWhere<ev1::Permission>([&](const ev1::Permission& p) {
        return p.resource_kind() == resource.kind && p.resource_id() == resource.id && p.user_id() == user->id();
    });
    if (granted) {
        // For a viewer, granting viewer again is an error, while granting editor changes the
        // record in place.
        if (granted->role() == r.role()) {
            return alreadyExists(r.user_email() + " already has the " + roleWord(r.role()) + " role on " +
                                 resource.name());
        }
        granted->set_role(r.role());  // one role per user and resource: the new one replaces the old
        return Status::OK;
    }
    ev1::Permission* p = call.store.add<ev1::Permission>();
    p->set_resource_kind(resource.kind);
    p->set_resource_id(resource.id);
    p->set_user_id(user->id());
    p->set_role(r.role());
    return Status::OK;
}

// Takes away one named role. The role must be the one held: asking to remove viewer from an editor
// removes nothing and answers "permission not found".
Status removePermission(Call& call, const cv1::RemoveUserPermissionRequest& r) {
    Resource resource;
    EMU_TRY(chosenResource(call, r, &resource));
    EMU_TRY(requireText(r.user_id(), "user_id"));
    EMU_TRY(checkRole(r.role()));
    EMU_TRY(needOwner(call, resource));
    const ev1::User* user = userById(call, r.user_id());
    // The creator has no record to delete, so without this test the answer would be a misleading
    // "permission not found". An unknown user id gives null here and goes on to the record search.
    if (user && user->email() == resource.ownerEmail && r.role() == cv1::OWNER) {
        return failedPrecondition("the owner of " + resource.name() + " cannot be removed");
    }
    // Matches on the id from the request, not on the user found above, so a record can be removed
    // even when its user can no longer be looked up.
    int removed = call.store.removeWhere<ev1::Permission>([&](const ev1::Permission& p) {
        return p.resource_kind() == resource.kind && p.resource_id() == resource.id && p.user_id() == r.user_id() &&
               p.role() == r.role();
    });
    if (removed == 0) return notFound("permission not found");
    return Status::OK;
}

// The role goes out twice, as a lower-case word and as the enum value; both must come from the
// same role.
UserPermission permissionView(const ev1::User& user, cv1::Role role) {
    UserPermission view;
    view.set_user_id(user.id());
    view.set_user_email(user.email());
    view.set_user_picture(user.picture());
    view.set_role(roleWord(role));
    view.set_permission_role(role);
    return view;
}

// Appends the creator first, as an owner without a record, then the granted roles in stored order.
// A creator whose email matches no known user is left out.
void listFor(Call& call, const Resource& resource, google::protobuf::RepeatedPtrField<UserPermission>* out) {
    if (const ev1::User* owner = userByEmail(call, resource.ownerEmail)) *out->Add() = permissionView(*owner, cv1::OWNER);
    for (const auto& p : call.store.data().permissions()) {
        if (p.resource_kind() != resource.kind || p.resource_id() != resource.id) continue;
        // A record whose user id resolves to nobody is skipped, because the view needs an email to
        // show.
        if (const ev1::User* user = userById(call, p.user_id())) {
            *out->Add() = permissionView(*user, static_cast<cv1::Role>(p.role()));
        }
    }
}

Status listPermissions(Call& call, const cv1::ListUserPermissionsRequest& r, cv1::ListUserPermissionsResponse* out) {
    // Here the ids are read as three separate fields and not as a one-of, so a request may name up
    // to three resources and get a list for each. At least one is needed.
    if (r.project_id().empty() && r.data_center_id().empty() && r.billing_account_id().empty()) {
        return invalidArgument("one of project_id, data_center_id or billing_account_id is required");
    }
    // One object serves all three lookups; each successful findResource overwrites its kind, id
    // and owner before listFor reads them. The first id that is not found ends the call with its
    // error.
    Resource resource;
    if (!r.project_id().empty()) {
        EMU_TRY(findResource(call, "project", r.project_id(), &resource));
        listFor(call, resource, out->mutable_project_permissions());
    }
    if (!r.data_center_id().empty()) {
        EMU_TRY(findResource(call, "data-center", r.data_center_id(), &resource));
        listFor(call, resource, out->mutable_data_center_permissions());
    }
    if (!r.billing_account_id().empty()) {
        EMU_TRY(findResource(call, "billing-account", r.billing_account_id(), &resource));
        listFor(call, resource, out->mutable_billing_account_permissions());
    }
    return Status::OK;
}

}  // namespace

// Answers from the user attached to the call, so no lookup is needed and the request names nobody.
grpc::Status AuthService::Get(grpc::ServerContext* ctx, const cv1::GetAuthRequest* r, cv1::Profile* out) {
    return rt_.read(ctx, *r, kService, "Get", [&](Call& call) {
        out->set_email_address(call.user.email());
        out->set_first_name(call.user.first_name());
        out->set_last_name(call.user.last_name());
        out->set_picture(call.user.picture());
        return Status::OK;
    });
}

// Runs on the write path because it may add a user as well as a permission.
grpc::Status AuthService::AddUserPermission(grpc::ServerContext* ctx, const cv1::AddUserPermissionRequest* r, Empty*) {
    return rt_.write(ctx, *r, kService, "AddUserPermission", [&](Call& call) { return addPermission(call, *r); });
}

grpc::Status AuthService::ListUserPermissions(grpc::ServerContext* ctx, const cv1::ListUserPermissionsRequest* r,
                                              cv1::ListUserPermissionsResponse* out) {
    return rt_.read(ctx, *r, kService, "ListUserPermissions", [&](Call& call) { return listPermissions(call, *r, out); });
}

grpc::Status AuthService::RemoveUserPermission(grpc::ServerContext* ctx, const cv1::RemoveUserPermissionRequest* r,
                                               Empty*) {
    return rt_.write(ctx, *r, kService, "RemoveUserPermission", [&](Call& call) { return removePermission(call, *r); });
}

}  // namespace zarn::emu
