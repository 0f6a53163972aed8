// The billing-accounts group: one command, list, which reads every page.
#include "org/zarn/compute/v1/billingaccount.grpc.pb.h"

#include "groups/groups.h"
#include "service/paging.h"
#include "service/rpc.h"
#include "shell/group.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::BillingAccountService::Stub;

struct BillingAccountGroup {
    std::unique_ptr<Stub> client;
};

std::vector<std::string> commandLines();

// One text for the group and for list: the group has no command form.
void showBillingAccountUsage(ZarnCtl& app, std::ostream& os, const FlagSet* /*commandSet*/) {
    UsageFrame frame;
    frame.groupLine = "billing-accounts usage: \"zarnctl [global option...] billing-accounts list\"";
    frame.commands = commandLines();
    printUsageFrame(app, os, frame, nullptr);
}

Err listBillingAccounts(CommandCall& call, BillingAccountGroup& group) {
    call.parse();
    call.app.msg(2, "requesting billing-accounts list");
    PagedAnswer answer(v1::ListBillingAccountsResponse::descriptor()->FindFieldByName("billing_accounts"), call.app.jsonOutput());
    ZARN_TRY(forEachTokenPage(
        [&](const std::string& token) {
            v1::ListBillingAccountsRequest request;
            request.set_page_token(token);
            request.set_page_size(kTokenPageSize);
            return zarn::call(call.app, *group.client, &Stub::ListBillingAccounts, request);
        },
        [&](const v1::ListBillingAccountsResponse& page) { return answer.add(page); }));
    return call.app.out(answer);
}

constexpr Command<BillingAccountGroup> kCommands[] = {
    {"list", listBillingAccounts, {}, {}, "list available billing accounts"},
};

constexpr Group<BillingAccountGroup> kGroup{"billing-accounts", "list", kCommands, showBillingAccountUsage, {}, 8};

// The command lines of the usage, from the table.
std::vector<std::string> commandLines() { return usageLines(kGroup); }

}  // namespace

Err runBillingAccountCommand(ZarnCtl& app, const Words& words) {
    BillingAccountGroup group{v1::BillingAccountService::NewStub(app.conn)};
    return runGroup(app, kGroup, group, words);
}

std::vector<CommandInfo> billingAccountCommands() { return describeCommands(kGroup); }

}  // namespace zarn
