// The billing-accounts group: one command, list, which reads every page.
#include "org/zarn/compute/v1/billingaccount.grpc.pb.h"

#include "service/paging.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::BillingAccountService::Stub;

struct BillingAccountGroup {
    Client<v1::BillingAccountService> client;
};

// One text for the group and for list: the group has no command form.
Err listBillingAccounts(CommandCall& call, BillingAccountGroup& group) {
    call.app.msg(2, "requesting billing-accounts list");
    // The field is looked up by its proto name at run time and FindFieldByName returns null for an
    // unknown name, so this string has to match the response message; the compiler does not check
    // it.
    PagedAnswer answer(v1::ListBillingAccountsResponse::descriptor()->FindFieldByName("billing_accounts"), call.app.output);
    // Done before the first request, so a column error ends the command without any call to the
    // service.
    ZARN_TRY(call.app.checkColumns(answer));
    // Each page goes to answer.add through the callback, and an error from the calls or from add
    // returns here, so the print below runs only after the paging succeeded.
    ZARN_TRY(forEachPageOf(call.app.session, group.client, &Stub::ListBillingAccounts, v1::ListBillingAccountsRequest(),
          [&](const v1::ListBillingAccountsResponse& page) { return answer.add(page); }));
    return call.app.print(answer);
}

constexpr Command<BillingAccountGroup> kCommands[] = {
    {"list", listBillingAccounts, {}, {}, "list available billing accounts"},
};

// With list as the default command, the group's name alone does the same as naming list.
constexpr Group<BillingAccountGroup> kGroup{
    .name = "billing-accounts",
    .help = "billing accounts group spend and earnings for projects and data centers",
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"billing-accounts usage: \"zarnctl [global option...] billing-accounts list\""},
    .helpColumn = 8,
};

}  // namespace

GroupEntry billingAccountsGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
