#include "server.h"

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "request_ids.h"
#include "zarn_proto_files.h"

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

// No grace time: calls still running are cancelled at once. Stopping here ends them before the
// service members are destroyed.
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
    const bool tls = !options.tlsCertPem.empty() || !options.tlsKeyPem.empty();
    int port = 0;
    // Plaintext connections come through the emulator's own listener, which
    // outlives a shortage of descriptors; TLS needs gRPC's.
    if (!tls) {
        listener_ = std::make_unique<Listener>();
        int wanted = -1;
        const std::string portText = options.address.substr(colon + 1);
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
            (wanted = std::stoi(portText)) > 65535 ||
            listener_->open(options.address.substr(0, colon), wanted, &port)) {
            listener_.reset();
            return Error("could not listen on " + options.address + " (is the port in use?)");
        }
    }
    // Generic clients and health checks talk to it as to any gRPC server:
    // reflection lists its services and their messages, and the health
    // service answers SERVING while it runs. Both are set before the builder.
    grpc::EnableDefaultHealthCheckService(true);
    grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    // Reflection finds the services' files by name in the generated pool,
    // where a file is otherwise registered only once a message of it is used.
    registerProtoFiles();
    grpc::ServerBuilder builder;
    // A port that another process holds is refused, not shared with it.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // Idle pollers wake this often: a stop does not wait for the default second.
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::CQ_TIMEOUT_MSEC, 50);
    if (tls) builder.AddListeningPort(options.address, credentials, &port);
    for (grpc::Service* service : std::initializer_list<grpc::Service*>{
             &vm_, &region_, &network_, &project_, &sshKey_, &apiKey_, &auth_, &billing_, &dataCenter_,
             &objectStorage_}) {
        builder.RegisterService(service);
    }
    builder.experimental().SetInterceptorCreators(requestIdInterceptors(options.logCalls));
    server_ = builder.BuildAndStart();
    if (!server_ || port == 0) {
        server_.reset();
        listener_.reset();
        return Error("could not listen on " + options.address +
                     (tls ? " (is the port free, the TLS certificate valid, and the key its own?)"
                          : " (is the port in use?)"));
    }
    if (listener_) listener_->start(server_.get());
    address_ = options.address.substr(0, colon) + ":" + std::to_string(port);
    return std::nullopt;
}

void EmulatorServer::stop(std::chrono::milliseconds grace) {
    if (!server_ || stopped_) return;
    if (listener_) listener_->stop();
    server_->Shutdown(std::chrono::system_clock::now() + grace);
    server_->Wait();
    stopped_ = true;
}

}  // namespace zarn::emu
