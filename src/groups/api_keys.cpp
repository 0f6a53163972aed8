// The api-keys group: list the user's API keys, generate one under a name (the
// answer is the one place the new key is shown), delete one by name. The
// program never stores a generated key.
#include "org/zarn/compute/v1/apikey.grpc.pb.h"

#include "groups/numbered_pages.h"
#include "service/resource_id.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::ApiKeyService::Stub;

// What the three commands share: each handler gets it by reference and makes its remote call
// through this client.
struct ApiKeyGroup {
    Client<v1::ApiKeyService> client;
};

Err listApiKeys(CommandCall& call, ApiKeyGroup& group) {
    // The paging options are settled first, so a bad choice ends the command before anything is
    // requested.
    auto pages = pageChoice(call);
    if (!pages) return pages.error();
    call.app.msg(2, "requesting api-key list");
    return listNumberedPages(call, group.client, &Stub::ListApiKeys, v1::ListApiKeysRequest(), *pages);
}

Err createApiKey(CommandCall& call, ApiKeyGroup& group) {
    const auto& args = call.args();
    // Must stay ahead of args.front(), which is undefined on an empty list; an error here returns
    // before any request is built.
    ZARN_TRY(requireResourceName(args, "create"));
    call.app.msg(2, "generating api-key");
    v1::GenerateApiKeyRequest request;
    request.set_apikey_id(args.front());
    // The zarn:: qualifier is needed because the parameter named call hides the function.
    auto key = zarn::call(call.app.session, group.client, &Stub::GenerateApiKey, request);
    if (!key) return key.error();
    return call.app.print(*key);
}

Err deleteApiKey(CommandCall& call, ApiKeyGroup& group) {
    const auto& args = call.args();
    ZARN_TRY(requireResourceName(args, "delete"));
    call.app.msg(2, "deleting api-key");
    v1::DeleteApiKeyRequest request;
    // The same NAME argument goes into name here, but into apikey_id when a key is created.
    request.set_name(args.front());
    // Only the error is passed on; a successful delete prints nothing here.
    return zarn::call(call.app.session, group.client, &Stub::DeleteApiKey, request).err();
}

// The "list" row is also named by defaultCommand in kGroup, so a rename has to change both.
constexpr Command<ApiKeyGroup> kCommands[] = {
    {"create", createApiKey, reads({"NAME"}), kDryRunOnly, "create an api key with a NAME, the response will contain the api key"},
    {"delete", deleteApiKey, reads({"NAME", ArgKind::ApiKeyId}), kDryRunOnly, "delete an api key by NAME"},
    {"list", listApiKeys, {}, kPagingAll, "list your api keys"},
};

constexpr Group<ApiKeyGroup> kGroup{
    .name = "api-keys",
    .help = "manage long lived credentials that allow access to zarn",
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"api-keys group usage: \"zarnctl [global option...] api-keys <command> [option...] [NAME]\""},
};

}  // namespace

// The only name here visible outside the file. kGroup is passed as a template argument, so it must
// stay a constant expression.
GroupEntry apiKeysGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
