// The auth group end to end: status, the resource-word rule of add and remove
// with its second option parse, role words, the UUID check, the one-line text
// form in the progress lines, the wrapped call errors, and list's
// all-or-nothing context defaults.
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/auth.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Status is the one command that uses this method, and its failures are expected as the bare
// status message. Failures of the other three are expected behind a prefix such as "error adding
// auth permission:" together with the code name.
const std::string kGet = rpcName("AuthService", "Get");
const std::string kAdd = rpcName("AuthService", "AddUserPermission");
const std::string kRemove = rpcName("AuthService", "RemoveUserPermission");
const std::string kList = rpcName("AuthService", "ListUserPermissions");

// Kept in the plain lower-case form; the remove cases vary it with braces and, spelled out, with
// upper-case letters to pin down which spellings pass the UUID check.
const std::string kUserId = "123e4567-e89b-12d3-a456-426614174000";

// Four usage texts below are built from this one, so it has to be defined above them: strings at
// namespace scope in one file are initialized from top to bottom. The word "permissions" is
// accepted by the group, as a list case shows, but has no line here. Help starts at column 16, so
// "  add" needs two tabs and "  remove" one.
const std::string kCommandLines =
    "  add\t\tadd a user by email address to a data center, project or billing account you are an owner of by "
    "providing an EMAIL\n"
    "  list\t\tlist users who have permissions to a data center, project or billing account.\n"
    "  remove\tremove a user by id from a data center, project or billing account you are an owner of by providing "
    "an ID\n"
    "  status\t(default) display authentication with zarn\n";

// Expected when the command word is unknown. Help asked for after a known command word gives that
// command's own form instead, with its options first and these command lines under "other auth
// commands".
const std::string kGroupUsage =
    "auth usage: \"zarnctl [global option...] auth [<command> [command option...]]\"\n"
    "\ncommands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// Used by list alone, which changes nothing and so offers no -dry-run.
const std::string kResourceOptionListing =
    "  -billing-account string\n"
    "    \tbilling account\n"
    "  -data-center string\n"
    "    \tdata center\n"
    "  -project string\n"
    "    \tproject\n";

// The listing of the commands that change something.
const std::string kChangingOptionListing =
    "  -billing-account string\n"
    "    \tbilling account\n"
    "  -data-center string\n"
    "    \tdata center\n"
    "  -dry-run\n"
    "    \tprint the requests that would change something, and send none\n"
    "  -project string\n"
    "    \tproject\n";

// Options are listed alphabetically, and -role sorts after -project, so it can simply follow the
// shared listing. A new option that sorts earlier would have to go inside the shared text or split
// it. The default shown here, viewer, is the one the cases without -role expect in the request as
// VIEWER.
const std::string kAddUsage =
    "auth add usage: \"zarnctl [global option...] auth add [command option...]\"\n"
    "\ncommand options:\n" +
    kChangingOptionListing +
    "  -role string\n"
    "    \towner, editor or viewer (default \"viewer\")\n"
    "\nexamples:\n"
    "  zarnctl auth add project jane@example.com\n"
    "    \tadds a user as a viewer to the current project\n"
    "  zarnctl auth add -project my-project -role editor jane@example.com\n"
    "    \tadds a user as an editor to a given project\n"
    "  zarnctl auth add billing-account -role owner jane@example.com\n"
    "    \tadds a user as an owner of the current billing account\n"
    "  zarnctl auth add -billing-account xxyyzz -role editor jane@example.com\n"
    "    \tadds a user as an editor to a given billing account\n"
    "\nother auth commands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// Differs from the add usage in having no examples section: the option listing is followed
// directly by the other commands.
const std::string kRemoveUsage =
    "auth remove usage: \"zarnctl [global option...] auth remove [command option...]\"\n"
    "\ncommand options:\n" +
    kChangingOptionListing +
    "  -role string\n"
    "    \towner, editor or viewer (default \"viewer\")\n"
    "\nother auth commands:\n" +
    kCommandLines + std::string(kGlobalOptions);

// List takes no role, so its options end with the three resources.
const std::string kListUsage =
    "auth list usage: \"zarnctl [global option...] auth list [command option...]\"\n"
    "\ncommand options:\n" +
    kResourceOptionListing + "\nother auth commands:\n" + kCommandLines + std::string(kGlobalOptions);

// The answer is an empty message, so a successful add or remove has nothing to print and its cases
// expect no output.
Answer added() { return {kAdd, text<google::protobuf::Empty>()}; }
Answer removed() { return {kRemove, text<google::protobuf::Empty>()}; }

// The body is protobuf text format, so quotes inside a value need a backslash there and a second
// level of escaping in the C++ literal. The address o'neil "jr"@example.com shows both levels.
Sent addSent(const std::string& body) { return {kAdd, text<v1::AddUserPermissionRequest>(body)}; }
// A removal names the user by user_id, where an addition uses user_email; the two bodies are not
// interchangeable.
Sent removeSent(const std::string& body) { return {kRemove, text<v1::RemoveUserPermissionRequest>(body)}; }
// Fields left out of the body stay at their defaults. A body of project_id: "p1" therefore also
// states that the data center and billing account ids are empty.
Sent listSent(const std::string& body) { return {kList, text<v1::ListUserPermissionsRequest>(body)}; }

// Builds a case that must stop before any call: it has no answers and no sent requests, and it
// exits with status 1. The newline is added here, so callers pass the message without one. Usage
// errors end with status 2 and have to be written out in full.
CommandCase refused(std::string name, std::vector<std::string> args, std::string err) {
    return CommandCase{.name = std::move(name), .args = std::move(args), .err = std::move(err) + "\n", .exitCode = 1};
}

// With neither a key nor a session token, run lets auth status through on a connection made by
// dialLater, and the command answers with its hint and status 0. Other auth commands would end in
// the "no API key configured" error before the group is reached.
TestContext withoutKey() {
    TestContext context = caseContext();
    context.apiKey = "";
    return context;
}

// Works on a copy, so the ids are emptied for one case and the key stays set. Without the key the
// run would end before the add command could take its empty project id from the context.
TestContext withoutIds() {
    TestContext context = caseContext();
    context.project = context.dataCenter = context.billingAccount = "";
    return context;
}

std::vector<CommandCase> statusCases() {
    // The profile also has a first name, which makes the expected output meaningful: the address
    // alone must be printed although more was received.
    const auto profile = [] {
        return Answer{kGet, text<v1::Profile>("email_address: \"ann@example.com\" first_name: \"Ann\"")};
    };
    // At verbosity 1 the level 1 line "running zarnctl" appears, while "using context" is a level
    // 2 message and is absent. The case with an extra word expects no "api key is set" line, which
    // fixes the order: leftover words are refused before the note is written and before any call.
    // The failed call prints "invalid api key" alone because runMain shows just the message of an
    // error that carries a status.
    return {
        {.name = "status prints the address alone",
         .args = {"auth"},
         .answers = {profile()},
         .sent = {{kGet, text<v1::GetAuthRequest>()}},
         .out = "ann@example.com\n"},
        {.name = "status ignores the output format",
         .args = {"-json", "-verbose", "1", "auth", "status"},
         .answers = {profile()},
         .sent = {{kGet, text<v1::GetAuthRequest>()}},
         .out = "ann@example.com\n",
         .err = "running zarnctl\napi key is set for authentication\n"},
        {.name = "status refuses further words before its note",
         .args = {"-json", "-verbose", "1", "auth", "status", "extra"},
         .err = "running zarnctl\n{\"error\":{\"message\":\"unexpected argument \\\"extra\\\"\",\"kind\":\"usage\"}}\n",
         .exitCode = 2},
        {.name = "status without a key is a hint, not an error",
         .args = {"auth", "status"},
         .err = "no session token or current context set, use 'zarnctl init' to get started\n",
         .context = withoutKey()},
        {.name = "a failed status call is printed unwrapped",
         .args = {"auth"},
         .answers = {failure(kGet, grpc::StatusCode::UNAUTHENTICATED, "invalid api key")},
         .sent = {{kGet, text<v1::GetAuthRequest>()}},
         .err = "invalid api key\n",
         .exitCode = 1},
    };
}

// The refusals fix the order of the checks: the words first, then the role, then the resource.
// With "-role admin project" the complaint is about the absent address, although the role is wrong
// too; with "-role admin" and an address but no resource it is about the role. Reordering the
// checks in the command would change these messages.
std::vector<CommandCase> addCases() {
    const std::string ann = "ann@example.com";
    return {
        {.name = "a resource word takes the context's value; viewer by default",
         .args = {"auth", "add", "project", ann},
         .answers = {added()},
         .sent = {addSent("project_id: \"p-ctx\" user_email: \"ann@example.com\" role: VIEWER")}},
        {.name = "an option after the resource word is read",
         .args = {"auth", "add", "billing-account", "-role", "owner", ann},
         .answers = {added()},
         .sent = {addSent("billing_account_id: \"ba-ctx\" user_email: \"ann@example.com\" role: OWNER")}},
        {.name = "an option before the resource word is kept",
         .args = {"auth", "add", "-role", "editor", "project", ann},
         .answers = {added()},
         .sent = {addSent("project_id: \"p-ctx\" user_email: \"ann@example.com\" role: EDITOR")}},
        {.name = "a resource word leaves a given option alone",
         .args = {"auth", "add", "-project", "p1", "project", ann},
         .answers = {added()},
         .sent = {addSent("project_id: \"p1\" user_email: \"ann@example.com\" role: VIEWER")}},
        {.name = "an option after the resource word replaces the context's value",
         .args = {"auth", "add", "data-center", "-data-center", "dc-7", ann},
         .answers = {added()},
         .sent = {addSent("data_center_id: \"dc-7\" user_email: \"ann@example.com\" role: VIEWER")}},
        {.name = "billing account comes before project",
         .args = {"auth", "add", "-project", "p1", "-billing-account", "b1", ann},
         .answers = {added()},
         .sent = {addSent("billing_account_id: \"b1\" user_email: \"ann@example.com\" role: VIEWER")}},
        {.name = "data center comes before project",
         .args = {"auth", "add", "-project", "p1", "-data-center", "dc-1", "-role", "editor", ann},
         .answers = {added()},
         .sent = {addSent("data_center_id: \"dc-1\" user_email: \"ann@example.com\" role: EDITOR")}},
        {.name = "an empty context value is sent and the refusal comes back wrapped",
         .args = {"auth", "add", "project", ann},
         .answers = {failure(kAdd, grpc::StatusCode::INVALID_ARGUMENT, "a project id is required")},
         .sent = {addSent("project_id: \"\" user_email: \"ann@example.com\" role: VIEWER")},
         .err = "error adding auth permission: rpc error: code = InvalidArgument desc = a project id is required\n",
         .exitCode = 1,
         .context = withoutIds()},
        {.name = "progress line with the request's text form",
         .args = {"-verbose", "2", "auth", "add", "-role", "owner", "project", "o'neil \"jr\"@example.com"},
         .answers = {added()},
         .sent = {addSent("project_id: \"p-ctx\" user_email: \"o'neil \\\"jr\\\"@example.com\" role: OWNER")},
         .err = verbose2Preamble(
             "adding auth permission project_id: \"p-ctx\" user_email: \"o\\'neil \\\"jr\\\"@example.com\" "
             "role: OWNER\n")},
        refused("add with no words", {"auth", "add"},
                "a resource and email address are required for the auth add command"),
        refused("add with a resource word alone", {"auth", "add", "-role", "admin", "project"},
                "an email address argument is required for the auth add command"),
        refused("add with an address alone", {"auth", "add", ann},
                "a billing-account, data center or project flag is required for the auth add command"),
        refused("an unknown role, before the resource", {"auth", "add", "-role", "admin", ann}, "invalid role"),
        refused("a role word in the wrong case", {"auth", "add", "-role", "Owner", "-project", "p1", ann},
                "invalid role"),
        {.name = "help for add shows the examples", .args = {"auth", "add", "-h"}, .out = kAddUsage},
    };
}

// Here the id is checked first, then the role, then the resource. "-role admin ann" fails on the
// id; the same role with a valid UUID gives "invalid role"; a valid UUID alone fails for want of a
// resource.
std::vector<CommandCase> removeCases() {
    // The UUID check accepts upper-case letters and surrounding braces but does not normalize
    // them: the request must hold the id exactly as typed. Rewriting it to one canonical form
    // would break the first two cases.
    return {
        {.name = "an upper-case id is sent as typed",
         .args = {"auth", "remove", "data-center", "123E4567-E89B-12D3-A456-426614174000"},
         .answers = {removed()},
         .sent = {removeSent(
             "data_center_id: \"dc-ctx\" user_id: \"123E4567-E89B-12D3-A456-426614174000\" role: VIEWER")}},
        {.name = "an id in braces, with role and billing account",
         .args = {"auth", "remove", "-role", "owner", "-billing-account", "b1", "{" + kUserId + "}"},
         .answers = {removed()},
         .sent = {removeSent("billing_account_id: \"b1\" user_id: \"{" + kUserId + "}\" role: OWNER")}},
        {.name = "progress line and a wrapped failure",
         .args = {"-verbose", "2", "auth", "remove", "-project", "p1", "-role", "editor", kUserId},
         .answers = {failure(kRemove, grpc::StatusCode::NOT_FOUND, "no such permission")},
         .sent = {removeSent("project_id: \"p1\" user_id: \"" + kUserId + "\" role: EDITOR")},
         .err = verbose2Preamble("removing auth permission project_id: \"p1\" user_id: \"" + kUserId +
                                 "\" role: EDITOR\n") +
                "error removing auth permission: rpc error: code = NotFound desc = no such permission\n",
         .exitCode = 1},
        refused("remove with no words", {"auth", "remove"}, "a user id argument is required for the auth remove command"),
        refused("remove with a resource word alone", {"auth", "remove", "project"},
                "a user id argument is required for the auth remove command"),
        refused("an id that is not a UUID, before role and resource", {"auth", "remove", "-role", "admin", "ann"},
                "user id is expected to be a uuid"),
        refused("a role after the UUID check", {"auth", "remove", "-role", "admin", kUserId}, "invalid role"),
        refused("remove without a resource", {"auth", "remove", kUserId},
                "either a data center or project id flag is required for the auth remove command"),
        {.name = "help for remove has no examples", .args = {"auth", "remove", "-h"}, .out = kRemoveUsage},
    };
}

// The context supplies ids for list when no resource option is given, and then all three at once.
// A single option switches that off for the rest: "-project p1" sends p1 and leaves the other two
// empty instead of mixing in dc-ctx and ba-ctx.
std::vector<CommandCase> listCases() {
    // The role is present twice, as the string "editor" and as the enum value EDITOR, and both
    // must appear in the output under their own keys.
    const std::string permissions =
        "project_permissions { user_id: \"" + kUserId +
        "\" user_email: \"ann@example.com\" role: \"editor\" permission_role: EDITOR }";
    // The first two cases print the same answer in both formats: the default output sorts the
    // keys, starting with permissionRole, while JSON starts with userId. An empty answer prints as
    // {} and not as blank output. Leftover words and an unknown command word both end with status
    // 2, but just the unknown word brings up the usage.
    return {
        {.name = "list with no option sends all three context ids",
         .args = {"auth", "list"},
         .answers = {{kList, text<v1::ListUserPermissionsResponse>(permissions)}},
         .sent = {listSent("project_id: \"p-ctx\" data_center_id: \"dc-ctx\" billing_account_id: \"ba-ctx\"")},
         .out = "projectPermissions:\n"
                "    - permissionRole: EDITOR\n"
                "      role: editor\n"
                "      userEmail: ann@example.com\n"
                "      userId: " +
                kUserId + "\n"},
        {.name = "one option leaves the others empty",
         .args = {"-json", "auth", "list", "-project", "p1"},
         .answers = {{kList, text<v1::ListUserPermissionsResponse>(permissions)}},
         .sent = {listSent("project_id: \"p1\"")},
         .out = "{\"projectPermissions\":[{\"userId\":\"" + kUserId +
                "\",\"userEmail\":\"ann@example.com\",\"role\":\"editor\",\"permissionRole\":\"EDITOR\"}]}\n"},
        {.name = "permissions is list",
         .args = {"-verbose", "2", "auth", "permissions"},
         .answers = {{kList, text<v1::ListUserPermissionsResponse>()}},
         .sent = {listSent("project_id: \"p-ctx\" data_center_id: \"dc-ctx\" billing_account_id: \"ba-ctx\"")},
         .out = "{}\n",
         .err = verbose2Preamble("listing auth permissions\n")},
        {.name = "extra words are refused without the usage",
         .args = {"auth", "permissions", "extra"},
         .err = "unexpected argument \"extra\"\n",
         .exitCode = 2},
        {.name = "an option after a word gets the hint",
         .args = {"auth", "list", "extra", "-project", "p1"},
         .err = "unexpected argument \"extra\"\n",
         .exitCode = 2},
        {.name = "a failed list is wrapped",
         .args = {"auth", "list", "-data-center", "dc-1"},
         .answers = {failure(kList, grpc::StatusCode::PERMISSION_DENIED, "not an owner")},
         .sent = {listSent("data_center_id: \"dc-1\"")},
         .err = "error listing auth permissions: rpc error: code = PermissionDenied desc = not an owner\n",
         .exitCode = 1},
        {.name = "an unknown command word",
         .args = {"auth", "whoami"},
         .err = "command not found: whoami\n" + kGroupUsage,
         .exitCode = 2},
    };
}

// One table in four sections: status, add, remove, list.
TEST(AuthTest, Commands) {
    // The braced list holds function pointers, so auto can be deduced only while all sections
    // share one signature: no parameters and a vector of cases as the result. Each section builds
    // its cases when the loop reaches it, and the inner loop keeps that vector alive while its
    // cases run.
    for (auto section : {statusCases, addCases, removeCases, listCases})
        for (const CommandCase& c : section()) runCase(c);
}

}  // namespace
}  // namespace zarn::test
