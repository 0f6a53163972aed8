#include "server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace zarn::emu {

EmulatorServer::EmulatorServer(Runtime& runtime)
    : vm_(runtime),
      region_(runtime),
      network_(runtime),
      project_(runtime),
      sshKey_(runtime),
      apiKey_(runtime),
      auth_(runtime),
      billing_(runtime),
      dataCenter_(runtime),
      objectStorage_(runtime) {}

EmulatorServer::~EmulatorServer() { stop(std::chrono::milliseconds(0)); }

Err EmulatorServer::start(const ListenOptions& options) {
    std::shared_ptr<grpc::ServerCredentials> credentials;
    if (options.tlsCertPem.empty() && options.tlsKeyPem.empty()) {
        credentials = grpc::InsecureServerCredentials();
    } else {
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back({options.tlsKeyPem, options.tlsCertPem});
        credentials = grpc::SslServerCredentials(ssl);
    }
    size_t colon = options.address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return Error("listen address must be host:port, not \"" + options.address + "\"");
    }
    int port = 0;
    grpc::ServerBuilder builder;
    // A port that another process holds is refused, not shared with it.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // Idle pollers wake this often: a stop does not wait for the default second.
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::CQ_TIMEOUT_MSEC, 50);
    builder.AddListeningPort(options.address, credentials, &port);
    for (grpc::Service* service : std::initializer_list<grpc::Service*>{
             &vm_, &region_, &network_, &project_, &sshKey_, &apiKey_, &auth_, &billing_, &dataCenter_,
             &objectStorage_}) {
        builder.RegisterService(service);
    }
    server_ = builder.BuildAndStart();
    if (!server_ || port == 0) {
        server_.reset();
        bool tls = !options.tlsCertPem.empty() || !options.tlsKeyPem.empty();
        return Error("could not listen on " + options.address +
                     (tls ? " (is the port free, the TLS certificate valid, and the key its own?)"
                          : " (is the port in use?)"));
    }
    address_ = options.address.substr(0, colon) + ":" + std::to_string(port);
    return std::nullopt;
}

void EmulatorServer::stop(std::chrono::milliseconds grace) {
    if (!server_ || stopped_) return;
    server_->Shutdown(std::chrono::system_clock::now() + grace);
    server_->Wait();
    stopped_ = true;
}

}  // namespace zarn::emu
