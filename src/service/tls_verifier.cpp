/*
 * Decides whether a server's certificate chain is accepted, and plugs that decision into gRPC's
 * TLS handshake. PEM text, whether from gRPC or from a direct caller, is decoded into an owned
 * chain and passed to one shared check, which builds a store from the trusted roots and lets
 * OpenSSL judge purpose, trust and name together. The outcome travels as an optional string, where
 * nullopt means accepted. In the gRPC path it becomes the handshake's status and is also kept in a
 * mutex-guarded record for another thread to read.
 */
#include "service/tls_verifier.h"

#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "service/address.h"

namespace zarn {
namespace {

// gRPC reads its built-in roots (every certificate of the system bundle, keys
// decoded) when no root certificate is given, although its own chain check is
// switched off here. It is given this one instead: a self-signed certificate
// whose private key was discarded when it was made, so it vouches for nothing.
constexpr const char* kPlaceholderRoot = R"(-----BEGIN CERTIFICATE-----
MIIBzTCCAXOgAwIBAgIUHdn/xsBUYOBHaki3t+HWayduFrcwCgYIKoZIzj0EAwIw
OzE5MDcGA1UEAwwwemFybmN0bCBwbGFjZWhvbGRlciByb290IChubyBwcml2YXRl
IGtleSBleGlzdHMpMCAXDTI2MTIxNTEyNDY0M1oYDzIxMjYxMTIxMTI0NjQzWjA7
MTkwNwYDVQQDDDB6YXJuY3RsIHBsYWNlaG9sZGVyIHJvb3QgKG5vIHByaXZhdGUg
a2V5IGV4aXN0cykwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAT3G+fFoRHJkh8/
zQ6gX3eqoy6qzv61t6O0REJp6RXVxXwOIBqwtXKDdtsCkeF2Xf3ZEGHFitJL1l/4
3hDUFFeso1MwUTAdBgNVHQ4EFgQUEm2H0Zsc8ayZVHxBgjnqWfXkAxswHwYDVR0j
BBgwFoAUEm2H0Zsc8ayZVHxBgjnqWfXkAxswDwYDVR0TAQH/BAUwAwEB/zAKBggq
hkjOPQQDAgNIADBFAiEAlCDm9yvGESqv+BV5Xkr3tm/+OeG2ifL4vgS1Aa0KMMkC
ICfcysvJeVrHvtYWYY6Z9WUacwtyzc0biik4FIXcJNH3
-----END CERTIFICATE-----
)";

struct CertDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// Frees the certificates along with the stack, so a pointer taken from the chain, such as the
// leaf, is good only while the chain lives.
struct ChainDeleter {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainDeleter>;

struct ContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// Several OpenSSL codes share one wording: a self-signed server certificate absent from the roots
// and a chain with a missing issuer both read as an unknown authority. Codes not listed keep
// OpenSSL's own text.
std::string refusalText(int error, const std::string& host) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return "certificate signed by unknown authority";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "certificate is not valid for " + host;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "certificate is not yet valid";
        case X509_V_ERR_INVALID_PURPOSE:
            return "certificate is not valid for a TLS server";
        default:
            return std::string("certificate verification failed: ") + X509_verify_cert_error_string(error);
    }
}

// The server's certificate and the others it sent, as presented.
ChainPtr parseChain(const std::string& pem) {
    ChainPtr chain(sk_X509_new_null());
    for (const auto& der : pemCertificates(pem)) {
        // d2i_X509 moves the pointer it is given past what it read, so it gets a local one.
        const auto* at = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        // One undecodable certificate discards the whole chain, those already decoded included.
        // Callers then see an empty chain and refuse it as if no certificate had been sent.
        if (!certificate) return ChainPtr(sk_X509_new_null());
        // The stack owns the certificate from here on.
        sk_X509_push(chain.get(), certificate);
    }
    return chain;
}

class ChainVerifier final : public grpc::experimental::ExternalCertificateVerifier {
public:
    ChainVerifier(TrustedRoots roots, std::string host, std::shared_ptr<ChainCheckRecord> record)
        : roots_(std::move(roots)), host_(std::move(host)), record_(std::move(record)) {}

    bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
                grpc::Status* status) override {
        grpc::string_ref pem = request->peer_cert_full_chain();
        // Without a full chain the leaf is checked alone, so its issuer has to be found among the
        // trusted roots.
        if (pem.empty()) pem = request->peer_cert();
        ChainPtr chain = parseChain(std::string(pem.data(), pem.size()));
        X509* leaf = sk_X509_num(chain.get()) > 0 ? sk_X509_value(chain.get(), 0) : nullptr;
        // Names are taken before the check, so a refused certificate can still be shown; they stay
        // empty when there is no leaf.
        std::optional<ChainCheckRecord::Names> names;
        if (leaf) {
            names = ChainCheckRecord::Names{certificateName(X509_get_subject_name(leaf)),
                                            certificateName(X509_get_issuer_name(leaf))};
        }
        auto refused = checkServerCertificates(leaf, chain.get(), roots_, host_);
        // The refusal is copied, not moved, because the status below still needs it. Recording
        // comes before the return, so the reason is in place once gRPC acts on the answer.
        record_->record(std::move(names), refused);
        *status = refused ? grpc::Status(grpc::StatusCode::UNAUTHENTICATED, *refused) : grpc::Status::OK;
        return true;  // answered at once
    }

    // Verify never leaves a check pending, so there is nothing to cancel.
    void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

private:
    TrustedRoots roots_;
    std::string host_;
    std::shared_ptr<ChainCheckRecord> record_;
};

}  // namespace

// Both values are replaced under one lock, so an accepted chain also clears the refusal of an
// earlier one.
void ChainCheckRecord::record(std::optional<Names> names, std::optional<std::string> refusal) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
    refusal_ = std::move(refusal);
}

std::optional<ChainCheckRecord::Names> ChainCheckRecord::names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

// Empty both before any check and after an acceptance; names() tells them apart, since a check
// without a leaf always leaves a refusal.
std::optional<std::string> ChainCheckRecord::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

std::optional<std::string> checkServerChain(const std::string& pemChain, const TrustedRoots& roots,
                                            const std::string& host) {
    ChainPtr chain = parseChain(pemChain);
    if (sk_X509_num(chain.get()) == 0) return "the server sent no certificate";
    return checkServerCertificates(sk_X509_value(chain.get(), 0), chain.get(), roots, host);
}

std::optional<std::string> checkServerCertificates(X509* leaf, STACK_OF(X509) * presented, const TrustedRoots& roots,
                                                   const std::string& host) {
    if (!leaf) return "the server sent no certificate";
    // The context uses the store without owning it. Declared first, the store is destroyed last.
    StorePtr store = makeRootStore(roots);
    std::unique_ptr<X509_STORE_CTX, ContextDeleter> context(X509_STORE_CTX_new());
    if (!store || !context) return "certificate verification failed: out of memory";

    // The presented certificates only help build a path; trust comes from the store alone.
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf, presented) != 1)
        return "certificate verification failed: could not set up the check";
    // The checks a TLS client makes of a server: purpose, trust and names.
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(context.get());
    // An IP address is matched against the certificate's IP entries, a host name against its DNS
    // names.
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(params, host.c_str());
    } else {
        // "*.example.com" still matches "api.example.com", but a partial pattern such as
        // "a*.example.com" does not.
        X509_VERIFY_PARAM_set_hostflags(params, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(params, host.c_str(), host.size());
    }
    // Only 1 is success; zero and negative results are both refusals.
    if (X509_verify_cert(context.get()) == 1) return std::nullopt;
    return refusalText(X509_STORE_CTX_get_error(context.get()), host);
}

std::string certificateName(const X509_NAME* name) {
    BIO* out = BIO_new(BIO_s_mem());
    if (!out) return {};
    std::string text;
    // With the cleared flag left on, "é" would come out as "\C3\A9".
    if (X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        // The data belongs to the BIO and has no terminator, so it is copied by size before the
        // BIO is freed.
        long size = BIO_get_mem_data(out, &data);
        if (data && size > 0) text.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(out);
    return text;
}

std::shared_ptr<grpc::ChannelCredentials> verifiedTlsCredentials(const TrustedRoots& roots, const std::string& host,
                                                                 std::shared_ptr<ChainCheckRecord> record) {
    grpc::experimental::TlsChannelCredentialsOptions options;
    options.set_certificate_provider(
        std::make_shared<grpc::experimental::StaticDataCertificateProvider>(kPlaceholderRoot));
    // Makes gRPC take its roots from the provider above; without it the placeholder would go
    // unused.
    options.watch_root_certs();
    // gRPC's own check would reject real servers against the placeholder root, which leaves
    // ChainVerifier as the only check of the chain.
    options.set_verify_server_certs(false);
    options.set_check_call_host(false);  // the verifier checks the host
    options.set_certificate_verifier(
        grpc::experimental::ExternalCertificateVerifier::Create<ChainVerifier>(roots, host, std::move(record)));
    return grpc::experimental::TlsCredentials(options);
}

}  // namespace zarn
