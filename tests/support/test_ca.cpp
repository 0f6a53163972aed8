/*
 * Makes a self-signed CA and server certificates signed by it, in memory first and then as PEM
 * files. The constructor creates the CA key and certificate, keeps both in keys_ for later signing
 * and writes ca.pem. Each call of issue() makes a fresh key, has makeCertificate sign it with the
 * CA key and returns the result both as text and as file paths. Failed OpenSSL steps that are
 * checked end in fail(), which throws with the library's own reason.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace zarn::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    char reason[256] = "unknown error";
    // The oldest queued error is reported, usually the root cause. The rest are cleared so that a
    // later failure does not show a stale reason.
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error("test CA: " + what + ": " + reason);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

KeyPtr newKey() {
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) fail("key generation");
    return key;
}

// The counter is shared by the whole process, so two CAs with the same name still do not give out
// the same serial number.
long nextSerial() {
    static std::atomic<long> serial{1};
    return serial++;
}

void addExtension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
    // The value uses OpenSSL's configuration syntax, where a leading "critical," sets the critical
    // flag.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
    if (extension == nullptr) fail("extension " + value);
    int added = X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so the original is freed whether or not adding it worked.
    X509_EXTENSION_free(extension);
    if (!added) fail("adding extension " + value);
}

// A certificate for subjectKey named cn, signed by the issuer (itself when null).
CertPtr makeCertificate(EVP_PKEY* subjectKey, const std::string& cn, X509* issuer,
                        EVP_PKEY* issuerKey,
                        const std::vector<std::pair<int, std::string>>& extensions,
                        Validity validity = {}, const std::vector<std::string>& units = {}) {
    CertPtr cert(X509_new());
    if (!cert) fail("X509_new");
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nextSerial());
    // Both offsets count seconds from now: the defaults give one hour ago to one day ahead, and
    // {-7200, -3600} gives a certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.notAfter);
    X509_set_pubkey(cert.get(), subjectKey);
    // This points into the certificate itself, so the entries added below change its subject
    // directly.
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& unit : units)
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(unit.c_str()), -1,
                                   -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, which is why the subject must be
    // complete by now.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    X509V3_CTX context;
    // The context starts uninitialized and X509V3_set_ctx does not set its configuration database,
    // so that is cleared separately.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
    // The "hash" key identifier is computed from the certificate's public key, so the key has to
    // be set before the extensions are added.
    for (const auto& [nid, value] : extensions) addExtension(cert.get(), &context, nid, value);

    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) fail("signing " + cn);
    return cert;
}

std::string bioText(BIO* bio) {
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    // The buffer belongs to the BIO and has no terminating zero, so the text is copied by length
    // while the BIO is alive.
    return std::string(memory->data, memory->length);
}

std::string certPemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(bio.get(), cert)) fail("PEM certificate");
    return bioText(bio.get());
}

std::string keyPemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher and no passphrase the key is written unencrypted, so a server can load it
    // unattended.
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        fail("PEM key");
    }
    return bioText(bio.get());
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
    if (!stream.flush()) throw std::runtime_error("test CA: cannot write " + path);
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestCa::Keys {
    KeyPtr key;
    CertPtr cert;
};

TestCa::TestCa(std::string dir, const std::vector<std::string>& organizationalUnits)
    : dir_(std::move(dir)), keys_(std::make_unique<Keys>()) {
    // The parameter dir has been moved from, so the body must use dir_.
    std::filesystem::create_directories(dir_);
    keys_->key = newKey();
    keys_->cert = makeCertificate(keys_->key.get(), "zarn test CA", nullptr, keys_->key.get(),
                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_subject_key_identifier, "hash"}},
                                  {}, organizationalUnits);
    certPem_ = certPemOf(keys_->cert.get());
    certPath_ = dir_ + "/ca.pem";
    writeText(certPath_, certPem_);
}

// Defaulted here, where Keys is complete, as unique_ptr needs that to delete it.
TestCa::~TestCa() = default;

ServerCertificate TestCa::issue(const std::string& host, const std::vector<std::string>& dnsNames,
                                const std::vector<std::string>& ipAddresses, Validity validity) const {
    std::string altNames;
    auto addAltName = [&](const char* kind, const std::string& value) {
        if (!altNames.empty()) altNames.push_back(',');
        altNames.append(kind).append(value);
    };
    for (const std::string& name : dnsNames) addAltName("DNS:", name);
    for (const std::string& ip : ipAddresses) addAltName("IP:", ip);

    // The authority identifier is copied from the CA's subject key identifier; "always" makes the
    // step fail if the CA had none.
    std::vector<std::pair<int, std::string>> extensions{
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"}};
    if (!altNames.empty()) extensions.emplace_back(NID_subject_alt_name, altNames);

    KeyPtr key = newKey();
    CertPtr cert = makeCertificate(key.get(), host, keys_->cert.get(), keys_->key.get(), extensions, validity);

    ServerCertificate issued;
    issued.pem.certPem = certPemOf(cert.get());
    issued.pem.keyPem = keyPemOf(key.get());
    // Issuing again for the same host overwrites both files with a new key and certificate.
    issued.certPath = dir_ + "/" + host + ".pem";
    issued.keyPath = dir_ + "/" + host + "-key.pem";
    writeText(issued.certPath, issued.pem.certPem);
    writeText(issued.keyPath, issued.pem.keyPem);
    return issued;
}

std::string TestCa::writeHashLink(const std::string& dir) const {
    std::filesystem::create_directories(dir);
    char name[32];
    // The hash is padded to eight hex digits, so 0x1a2b gives "00001a2b.0". It depends on the
    // subject alone, so CAs with equal names share one file name.
    std::snprintf(name, sizeof name, "%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(keys_->cert.get()), nullptr,
                                                                  nullptr, nullptr));
    std::string path = dir + "/" + name;
    writeText(path, certPem_);
    return path;
}

}  // namespace zarn::test
