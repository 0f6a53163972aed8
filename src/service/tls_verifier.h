// TLS whose check of the server's certificate chain runs here rather than in
// gRPC: OpenSSL verifies the presented chain against the trusted roots (read
// on demand), for a TLS server and for the host or IP address dialed. gRPC
// runs the check after the handshake and before the channel is ready, so
// before any call and its credentials leave the process.
#pragma once

#include <grpcpp/security/credentials.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/trusted_roots.h"

namespace zarn {

// What the check of the last chain found, written by gRPC's thread and read by
// the one waiting for the connection: the server certificate's names (for the
// trace) and the reason the chain was refused.
class ChainCheckRecord {
public:
    struct Names {
        std::string subject, issuer;
    };
    void record(std::optional<Names> names, std::optional<std::string> refusal);
    std::optional<Names> names() const;
    std::optional<std::string> refusal() const;

private:
    mutable std::mutex mutex_;
    std::optional<Names> names_;
    std::optional<std::string> refusal_;
};

// Why the chain (PEM, the server's certificate first) is refused for the
// host, in plain words ("certificate signed by unknown authority", ...), or
// nullopt when it is accepted.
std::optional<std::string> checkServerChain(const std::string& pemChain, const TrustedRoots& roots,
                                            const std::string& host);

// The same check of certificates already decoded: the server's own and the
// chain it presented (which may hold the leaf as well).
std::optional<std::string> checkServerCertificates(X509* leaf, STACK_OF(X509) * presented, const TrustedRoots& roots,
                                                   const std::string& host);

// A certificate's subject or issuer in the one-line form of RFC 2253
// ("CN=localhost,O=Example"), UTF-8 kept as it is.
std::string certificateName(const X509_NAME* name);

std::shared_ptr<grpc::ChannelCredentials> verifiedTlsCredentials(const TrustedRoots& roots, const std::string& host,
                                                                 std::shared_ptr<ChainCheckRecord> record);

}  // namespace zarn
