// The data-centers group, for those who host capacity: show a data center,
// list them all, list a data center's hosts or clusters, create one. The
// group's own -data-center option, before or after the command word, names the
// data center that get, hosts and clusters work on.
#include "org/zarn/compute/v1/datacenter.grpc.pb.h"

#include "core/text.h"
#include "groups/resource_commands.h"
#include "groups/common_options.h"
#include "service/paging.h"
#include "service/resource_id.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::DataCenterService::Stub;

struct DataCenterGroup {
    Client<v1::DataCenterService> client;
    std::string dataCenter;  // the data center the command is about
};

// get, hosts and clusters: a NAME after the command word selects the data
// center unless the group's -data-center names another one (a usage error).
Err chooseDataCenter(CommandCall& call, DataCenterGroup& group) {
    const auto& args = call.args();
    group.dataCenter = call.groupValues->text("data-center");
    if (args.empty()) return {};
    const std::string& name = args.front();
    if (call.groupFlags && call.groupFlags->isSet("data-center") && group.dataCenter != name) {
        return Error("data center given twice: " + quote(clipWord(group.dataCenter)) + " and " + quote(clipWord(name)), ErrorKind::Usage);
    }
    group.dataCenter = name;
    return {};
}

Err getDataCenter(CommandCall& call, DataCenterGroup& group) {
    ZARN_TRY(chooseDataCenter(call, group));
    call.app.msg(2, "requesting dc");
    // Sent as it is, also when empty: the service answers for that case.
    v1::GetDataCenterRequest request;
    request.set_id(group.dataCenter);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::GetDataCenter, request));
}

Err listDataCenters(CommandCall& call, DataCenterGroup& group) {
    call.app.msg(2, "requesting data centers");
    PagedAnswer answer(v1::ListDataCentersResponse::descriptor()->FindFieldByName("data_centers"), call.app.output);
    ZARN_TRY(call.app.checkColumns(answer));
    ZARN_TRY(forEachPageOf(call.app.session, group.client, &Stub::ListDataCenters, v1::ListDataCentersRequest(),
          [&](const v1::ListDataCentersResponse& page) { return answer.add(page); }));
    return call.app.print(answer);
}

// hosts and clusters: the data center is required, then one call.
template <class Request, class Response>
Err dataCenterListing(CommandCall& call, DataCenterGroup& group, std::string_view progress,
                      grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    ZARN_TRY(chooseDataCenter(call, group));
    ZARN_TRY(requireOption(group.dataCenter, "data-center"));
    call.app.msg(2, progress);
    Request request;
    request.set_data_center_id(group.dataCenter);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, method, request), Answer::Listing);
}

Err listHosts(CommandCall& call, DataCenterGroup& group) {
    return dataCenterListing(call, group, "listing hosts", &Stub::ListHosts);
}

Err listClusters(CommandCall& call, DataCenterGroup& group) {
    return dataCenterListing(call, group, "listing clusters", &Stub::ListClusters);
}

Err createDataCenter(CommandCall& call, DataCenterGroup& group) {
    const auto& args = call.args();
    const std::string& billingAccount = call.text("billing-account");
    const std::string& controller = call.text("controller");
    const std::string& region = call.text("region");
    if (args.empty()) return Error("a NAME is required for the create command");
    if (region.empty()) return Error("a region argument is required for the create command");
    if (billingAccount.empty()) return Error("no billing account has been selected");
    // The misspelling is the message users and scripts already know.
    if (controller.empty()) return Error("a controller argument is rquired for the create command");
    if (!isResourceId(args.front()))
        return Error("NAME must be in resource id format: " + std::string(kResourceIdPattern));

    call.app.msg(2, "creating data center");
    v1::CreateDataCenterRequest request;
    v1::DataCenter& dataCenter = *request.mutable_data_center();
    dataCenter.set_id(args.front());
    dataCenter.set_region_id(region);
    dataCenter.set_billing_account_id(billingAccount);
    dataCenter.set_one_frontend_id(controller);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::CreateDataCenter, request));
}

constexpr OptionDecl kCreateOptions[] = {
    contextOption("billing-account", "billing account", ContextDefault::BillingAccount, ArgKind::BillingAccountId),
    textOption("controller", "controller"),
    textOption("region", "region", {}, ArgKind::RegionId),
};
constexpr Positionals kOptionalName = reads({"NAME", ArgKind::Text, true});
constexpr OptionDecl kGroupOptions[] = {kDataCenterOption};

constexpr Command<DataCenterGroup> kCommands[] = {
    {"create", createDataCenter, reads({"NAME"}), kChanging<kCreateOptions>, "create a data center"},
    {"get", getDataCenter, kOptionalName, {}, "get a single data center by NAME"},
    {"list", listDataCenters, {}, {}, "list data centers"},
    {"clusters", listClusters, kOptionalName, {}, "list clusters for a data center"},
    {"hosts", listHosts, kOptionalName, {}, "list hosts for a data center", Listing::Unlisted},
};

constexpr Group<DataCenterGroup> kGroup{
    .name = "data-centers",
    .alias = "dc",
    .help = "host resources are grouped into data centers for management",
    .defaultCommand = "get",
    .commands = kCommands,
    .frame = {"data-centers group usage: \"zarnctl [global option...] data-centers [group option...] [<command> [command option...]]\"",
               "data-centers", "data-centers"},
    .groupOptions = kGroupOptions,
    .helpColumn = 24,
};

}  // namespace

GroupEntry dataCentersGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
