// The auth group: how the program is authenticated and who the user is, and the
// permissions other users hold on the projects, data centers and billing
// accounts the user owns.
#include "org/zarn/compute/v1/auth.grpc.pb.h"

#include <array>
#include <optional>

#include "groups/record_kinds.h"
#include "platform/uuid.h"
#include "render/text_format.h"
#include "service/rpc.h"
#include "cli/command.h"
#include "config/key_source.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::AuthService::Stub;

struct AuthGroup {
    Client<v1::AuthService> client;
};

// The example address of the add usage.
constexpr std::string_view kExampleEmail = "jane@example.com";

std::vector<std::string> commandLines();

void showAuthUsage(ZarnCtl& app, std::ostream& e, const FlagSet* commandSet) {
    if (!commandSet) {
        e << "auth usage: \"zarnctl [global option...] auth [<command> [command option...]]\"\n"
          << "\ncommands:\n";
    } else {
        // The list command's set is named list also when it was typed as permissions.
        std::string name = commandSet->name() == "permissions" ? "list" : commandSet->name();
        e << "auth " << name << " usage: \"zarnctl [global option...] auth " << name << " [command option...]\"\n"
          << "\ncommand options:\n";
        commandSet->printDefaults(e);
        if (name == "add") {
            e << "\nexamples:\n"
              << "  zarnctl auth add project " << kExampleEmail << "\n"
              << "    \tadds a user as a viewer to the current project\n"
              << "  zarnctl auth add -project my-project -role editor " << kExampleEmail << "\n"
              << "    \tadds a user as an editor to a given project\n"
              << "  zarnctl auth add billing-account -role owner " << kExampleEmail << "\n"
              << "    \tadds a user as an owner of the current billing account\n"
              << "  zarnctl auth add -billing-account xxyyzz -role editor " << kExampleEmail << "\n"
              << "    \tadds a user as an editor to a given billing account\n";
        }
        e << "\nother auth commands:\n";
    }
    for (const auto& line : commandLines()) e << line << '\n';
    printGlobalOptions(app, e);
    e.flush();
}

// The three kinds of resource a permission is on, in their order of precedence.
struct ResourceKind {
    std::string_view word;  // the option's name and the resource word
    std::string ContextConfig::*contextValue;
};

constexpr std::array<ResourceKind, 3> kResourceKinds{{
    {"billing-account", &ContextConfig::billingAccountId},
    {"data-center", &ContextConfig::dataCenterId},
    {"project", &ContextConfig::projectId},
}};

const ResourceKind* findKind(std::string_view word) {
    for (const auto& kind : kResourceKinds)
        if (kind.word == word) return &kind;
    return nullptr;
}

// What add and remove say when their required argument is missing.
struct MissingArgument {
    std::string_view none;               // no positional word at all
    std::string_view afterResourceWord;  // a resource word with nothing after it
};

// Parses the options and applies the resource word: `project`, `data-center`
// or `billing-account` first fills its option from the context when the
// option is empty (which counts as giving it), and the words after it are
// parsed again, so options may follow it. Returns the required argument.
Result<std::string> parseWithResourceWord(CommandCall& call, const MissingArgument& missing) {
    const auto& args = call.args();
    if (args.empty()) return Error(std::string(missing.none));
    const ResourceKind* kind = findKind(args.front());
    if (!kind) return args.front();
    if (call.text(kind->word).empty()) {
        ZARN_TRY(call.flags.setFromText(kind->word, call.app.contextConfig.*kind->contextValue));
    }
    const auto after = call.afterFirst();
    if (after.empty()) return Error(std::string(missing.afterResourceWord));
    return after.front();
}

Result<v1::Role> roleOf(const std::string& word) {
    if (word == "owner") return v1::OWNER;
    if (word == "viewer") return v1::VIEWER;
    if (word == "editor") return v1::EDITOR;
    return Error("invalid role");
}

// Sets the request's resource from the first option that counts as given, in
// the order of precedence, even when its value is empty. False when none was.
template <class Request>
bool chooseResource(const CommandCall& call, Request& request) {
    for (const auto& kind : kResourceKinds) {
        if (!call.flags.isSet(kind.word)) continue;
        const std::string& value = call.text(kind.word);
        if (kind.word == "billing-account") request.set_billing_account_id(value);
        if (kind.word == "data-center") request.set_data_center_id(value);
        if (kind.word == "project") request.set_project_id(value);
        return true;
    }
    return false;
}

Err authStatus(CommandCall& call, AuthGroup& group) {
    ZarnCtl& app = call.app;
    if (!app.sessionToken.empty()) {
        app.msg(1, "session token is set for authentication");
    } else if (!hasApiKey(app.keyConfig)) {
        app.msg(0, "no session token or current context set, use 'zarnctl init' to get started");
        return {};
    } else {
        app.msg(1, "api key is set for authentication");
    }
    auto profile = zarn::call(app.session, group.client, &Stub::Get, v1::GetAuthRequest());
    if (!profile) return profile.error();
    // The address alone, whatever the output format.
    app.out() << profile->email_address() << '\n';
    app.out().flush();
    return {};
}

Err addPermission(CommandCall& call, AuthGroup& group) {
    auto email = parseWithResourceWord(call, {"a resource and email address are required for the auth add command",
                                              "an email address argument is required for the auth add command"});
    if (!email) return email.error();
    auto roleValue = roleOf(call.text("role"));
    if (!roleValue) return roleValue.error();
    v1::AddUserPermissionRequest request;
    request.set_user_email(*email);
    request.set_role(*roleValue);
    if (!chooseResource(call, request))
        return Error("a billing-account, data center or project flag is required for the auth add command");
    call.app.msg(2, "adding auth permission", oneLineText(request));
    auto added = zarn::call(call.app.session, group.client, &Stub::AddUserPermission, request);
    if (!added) return added.error().wrap("error adding auth permission");
    return {};
}

Err removePermission(CommandCall& call, AuthGroup& group) {
    constexpr std::string_view kMissingId = "a user id argument is required for the auth remove command";
    auto userId = parseWithResourceWord(call, {kMissingId, kMissingId});
    if (!userId) return userId.error();
    // Checked as a UUID but sent as typed.
    if (!parseUuid(*userId)) return Error("user id is expected to be a uuid");
    auto roleValue = roleOf(call.text("role"));
    if (!roleValue) return roleValue.error();
    v1::RemoveUserPermissionRequest request;
    request.set_user_id(*userId);
    request.set_role(*roleValue);
    if (!chooseResource(call, request))
        return Error("either a data center or project id flag is required for the auth remove command");
    call.app.msg(2, "removing auth permission", oneLineText(request));
    auto removed = zarn::call(call.app.session, group.client, &Stub::RemoveUserPermission, request);
    if (!removed) return removed.error().wrap("error removing auth permission");
    return {};
}

using Permission = v1::ListUserPermissionsResponse::UserPermission;

// One permission as a table row: what it is for, then the permission's fields.
Record permissionRow(std::string_view resource, const Permission& permission) {
    return {
        {"for", "for", std::string(resource)},
        {"userId", "userId", permission.user_id()},
        {"userEmail", "userEmail", permission.user_email()},
        {"userPicture", "userPicture", permission.user_picture()},
        {"role", "role", permission.role()},
        {"permissionRole", "permissionRole", v1::Role_Name(permission.permission_role())},
    };
}

// The three lists of the answer as one table, one row per permission, in
// the answer's order.
Err printPermissionTable(ZarnCtl& app, const v1::ListUserPermissionsResponse& answer) {
    std::vector<Record> rows;
    for (const auto& permission : answer.project_permissions()) rows.push_back(permissionRow("project", permission));
    for (const auto& permission : answer.data_center_permissions())
        rows.push_back(permissionRow("data-center", permission));
    for (const auto& permission : answer.billing_account_permissions())
        rows.push_back(permissionRow("billing-account", permission));
    const RecordKind kind = permissionRecordKind();
    return app.print(rows, kind.columns, kind.defaults);
}

Err listPermissions(CommandCall& call, AuthGroup& group) {
    // All or nothing: the context fills in only when no option was given.
    bool anyGiven = false;
    for (const auto& kind : kResourceKinds) anyGiven = anyGiven || call.flags.isSet(kind.word);
    auto value = [&](std::string_view word, std::string ContextConfig::*contextValue) -> const std::string& {
        return anyGiven ? call.text(word) : call.app.contextConfig.*contextValue;
    };
    v1::ListUserPermissionsRequest request;
    request.set_data_center_id(value("data-center", &ContextConfig::dataCenterId));
    request.set_project_id(value("project", &ContextConfig::projectId));
    request.set_billing_account_id(value("billing-account", &ContextConfig::billingAccountId));
    call.app.msg(2, "listing auth permissions");
    auto listed = zarn::call(call.app.session, group.client, &Stub::ListUserPermissions, request);
    if (!listed) return listed.error().wrap("error listing auth permissions");
    if (call.app.output.format == OutputFormat::Table) return printPermissionTable(call.app, *listed);
    return call.app.print(*listed);
}

constexpr Positional kResourceWord{"RESOURCE", ArgKind::ResourceWord, true, "billing-account|data-center|project"};

constexpr OptionDecl kResourceOptions[] = {
    textOption("billing-account", "billing account", {}, ArgKind::BillingAccountId),
    textOption("data-center", "data center", {}, ArgKind::DataCenterId),
    textOption("project", "project", {}, ArgKind::ProjectId),
};
constexpr OptionDecl kRoleOptions[] = {
    kResourceOptions[0], kResourceOptions[1], kResourceOptions[2],
    textOption("role", "owner, editor or viewer", "viewer"),
};

constexpr Command<AuthGroup> kCommands[] = {
    {"add", addPermission, reads(kResourceWord, {"EMAIL"}), kChanging<kRoleOptions>,
     "add a user by email address to a data center, project or billing account you are an owner of by providing "
     "an EMAIL"},
    {"list", listPermissions, {}, kResourceOptions,
     "list users who have permissions to a data center, project or billing account."},
    {"remove", removePermission, reads(kResourceWord, {"ID", ArgKind::UserId}), kChanging<kRoleOptions>,
     "remove a user by id from a data center, project or billing account you are an owner of by providing an ID"},
    // Without a key it answers with a hint, so it stands on nothing.
    {"status", authStatus, {}, {}, "(default) display authentication with zarn", Listing::Listed, 0, StandsOn::Nothing},
    {"permissions", listPermissions, {}, kResourceOptions, "list users who have permissions", Listing::Unlisted},
};

constexpr Group<AuthGroup> kGroup{
    .name = "auth",
    .help = "manage permissions for projects, data centers and billing accounts you own",
    .defaultCommand = "status",
    .commands = kCommands,
    .usage = showAuthUsage,
};

// The command lines of the usage, from the table.
std::vector<std::string> commandLines() { return usageLines(kGroup); }

}  // namespace

RecordKind permissionRecordKind() {
    return {"Permission", permissionRow("", Permission{}), {"for", "userEmail", "role"}, "auth list"};
}

GroupEntry authGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
