// A certificate authority made at test time, and server certificates it signs,
// written as PEM files: the CA certificate is what SSL_CERT_FILE names, the
// server certificate and key are what a TLS RecordingServer serves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/recording_server.h"

namespace zarn::test {

struct ServerCertificate {
    TlsIdentity pem;       // certificate and private key, for RecordingServer
    std::string certPath;  // the same, as files
    std::string keyPath;
};

// When a certificate is valid, in seconds from now.
struct Validity {
    long notBefore = -60 * 60;
    long notAfter = 24 * 60 * 60;
};

class TestCa {
public:
    // Makes the CA key and self-signed certificate; writes <dir>/ca.pem. The
    // units, when given, go into the CA's name before its common name.
    explicit TestCa(std::string dir, const std::vector<std::string>& organizationalUnits = {});
    ~TestCa();

    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& certPem() const { return certPem_; }
    const std::string& certPath() const { return certPath_; }

    // A server certificate with the host as common name and the given
    // subjectAltName entries; written as <dir>/<host>.pem and <dir>/<host>-key.pem.
    ServerCertificate issue(const std::string& host, const std::vector<std::string>& dnsNames,
                            const std::vector<std::string>& ipAddresses, Validity validity = {}) const;
    // "localhost" with DNS:localhost and IP:127.0.0.1.
    ServerCertificate issueLocalhost() const { return issue("localhost", {"localhost"}, {"127.0.0.1"}); }

    // Writes the CA certificate into the directory under its subject-hash
    // name (<hash>.0), as a hashed certificate directory holds it; returns the path.
    std::string writeHashLink(const std::string& dir) const;

private:
    struct Keys;
    std::string dir_;
    std::unique_ptr<Keys> keys_;
    std::string certPem_;
    std::string certPath_;
};

}  // namespace zarn::test
