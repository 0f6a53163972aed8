/*
 * Pairs a state probe, which makes one gRPC call per poll, with a printer, and runs the pair for a
 * wait. The two halves share one response: a successful poll overwrites it, and the printer shows
 * it once waitFor has succeeded, without another call. The watches hold the app by reference, so
 * it must outlive them.
 */
#include "groups/waiting.h"

#include "org/zarn/compute/v1/network.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "service/rpc.h"
#include "cli/flags_duration.h"

namespace zarn {

namespace v1 = org::zarn::compute::v1;

WaitOptions waitOptions(const CommandCall& call) { return {call.on("wait"), call.duration("timeout")}; }

Err WaitOptions::check() const {
    // Without -wait the limit is unused, so even 0 passes; with it, 0 or less is an error.
    if (!wait || timeout.count() > 0) return {};
    return Error("timeout must be more than zero: " + formatDuration(timeout));
}

Err waitIfAsked(ZarnCtl& app, const WaitOptions& options, const WaitGoal& goal, const ResourceWatch& watch) {
    if (!options.wait || app.dryRunning()) return {};  // nothing was made to wait for
    ZARN_TRY(waitFor(app.session, goal, options.timeout, watch.probe));
    return watch.printSettled();
}

namespace {

// Reads one resource of a project with one call per probe and takes its
// state; the last answer is kept for the printer.
template <class Service, class Request, class Response, class StateOf>
ResourceWatch activeStateWatch(ZarnCtl& app, const std::string& project, const std::string& id,
                               grpc::Status (Service::Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                               StateOf stateOf, std::function<Err(const Response&)> print) {
    // Shared ownership keeps the response alive for whichever of the two closures lasts longer.
    // Until a poll succeeds it is a default message, so the printer must run after one.
    auto last = std::make_shared<Response>();
    StateProbe probe = [&app, last, project, id, method, stateOf](
                           std::chrono::system_clock::time_point deadline) -> Result<std::string> {
        // A client per poll: after a dropped connection the wait dials again.
        Client<Service> client;
        Request request;
        request.set_project_id(project);
        request.set_id(id);
        auto answer = call(app.session, client, method, request, deadline);
        // A failed poll leaves the previous answer in place.
        if (!answer) return answer.error();
        *last = *answer;
        return stateOf(*answer);
    };
    return {std::move(probe), [last, print = std::move(print)] { return print(*last); }};
}

}  // namespace

ResourceWatch vmWatch(ZarnCtl& app, const std::string& project, const std::string& id, VmPrinter printVm) {
    return activeStateWatch<v1::VMService>(
        app, project, id, &v1::VMService::Stub::GetVM,
        [](const v1::GetVMResponse& answer) { return answer.vm().active_state(); },
        std::function<Err(const v1::GetVMResponse&)>(std::move(printVm)));
}

// The lambda is wrapped explicitly because Response cannot be deduced for a std::function
// parameter from a bare lambda.
ResourceWatch networkWatch(ZarnCtl& app, const std::string& project, const std::string& id) {
    return activeStateWatch<v1::NetworkService>(
        app, project, id, &v1::NetworkService::Stub::GetNetwork,
        [](const v1::GetNetworkResponse& answer) { return answer.network().active_state(); },
        std::function<Err(const v1::GetNetworkResponse&)>(
            [&app](const v1::GetNetworkResponse& answer) { return app.print(answer); }));
}

}  // namespace zarn
