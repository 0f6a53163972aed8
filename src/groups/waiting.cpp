#include "groups/waiting.h"

#include "org/zarn/compute/v1/network.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "service/rpc.h"
#include "cli/flags_duration.h"

namespace zarn {

namespace v1 = org::zarn::compute::v1;

WaitOptions waitOptions(const CommandCall& call) { return {call.on("wait"), call.duration("timeout")}; }

Err WaitOptions::check() const {
    if (!wait || timeout.count() > 0) return {};
    return Error("timeout must be more than zero: " + formatDuration(timeout));
}

Err waitIfAsked(ZarnCtl& app, const WaitOptions& options, const WaitGoal& goal, const StateProbe& probe) {
    if (!options.wait || app.dryRunning()) return {};  // nothing was made to wait for
    return waitFor(app.session.log, goal, options.timeout, probe);
}

namespace {

// Reads one resource of a project with one call per probe and takes its state.
template <class Service, class Request, class Response, class StateOf>
StateProbe activeStateProbe(ZarnCtl& app, const std::string& project, const std::string& id,
                            grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                            StateOf stateOf) {
    auto client = std::make_shared<Client<Service>>();
    return [&app, client, project, id, method, stateOf](std::chrono::system_clock::time_point deadline)
               -> Result<std::string> {
        Request request;
        request.set_project_id(project);
        request.set_id(id);
        auto answer = call(app.session, *client, method, request, deadline);
        if (!answer) return answer.error();
        return stateOf(*answer);
    };
}

}  // namespace

StateProbe vmStateProbe(ZarnCtl& app, const std::string& project, const std::string& id) {
    return activeStateProbe<v1::VMService>(app, project, id, &v1::VMService::Stub::GetVM,
                            [](const v1::GetVMResponse& answer) { return answer.vm().active_state(); });
}

StateProbe networkStateProbe(ZarnCtl& app, const std::string& project, const std::string& id) {
    return activeStateProbe<v1::NetworkService>(app, project, id,
                            &v1::NetworkService::Stub::GetNetwork,
                            [](const v1::GetNetworkResponse& answer) { return answer.network().active_state(); });
}

}  // namespace zarn
