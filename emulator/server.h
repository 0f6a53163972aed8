// The gRPC server that carries every service of the emulator on one port.
#pragma once

#include <grpcpp/server.h>

#include <memory>
#include <string>

#include "access_services.h"
#include "core/error.h"
#include "listener.h"
#include "network_service.h"
#include "object_storage_service.h"
#include "project_service.h"
#include "runtime.h"
#include "supply_services.h"
#include "vm_service.h"

namespace zarn::emu {

struct ListenOptions {
    std::string address = "127.0.0.1:0";  // port 0 picks a free port
    std::string tlsCertPem;               // both empty: plaintext
    std::string tlsKeyPem;
    bool logCalls = false;  // one line per call on standard error (see request_ids.h)
};

class EmulatorServer {
public:
    explicit EmulatorServer(Runtime& runtime);
    EmulatorServer(const EmulatorServer&) = delete;
    EmulatorServer& operator=(const EmulatorServer&) = delete;
    ~EmulatorServer();

    Err start(const ListenOptions& options);
    // host:port with the port actually bound.
    const std::string& address() const { return address_; }
    // Finishes the calls in progress (cancelling those still running after
    // the grace time) and stops. gRPC's threads and state go with the object.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    VmService vm_;
    RegionService region_;
    NetworkService network_;
    ProjectService project_;
    SshKeyService sshKey_;
    ApiKeyService apiKey_;
    AuthService auth_;
    BillingAccountService billing_;
    DataCenterService dataCenter_;
    ObjectStorageService objectStorage_;
    std::unique_ptr<Listener> listener_;  // plaintext only
    std::unique_ptr<grpc::Server> server_;
    bool stopped_ = false;
    std::string address_;
};

}  // namespace zarn::emu
