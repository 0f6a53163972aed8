// Trusted roots looked up on demand. Decoding a certificate's public key is
// the costly part of reading a root (the system bundle holds well over a
// hundred), so a bundle is indexed by the subject names alone and only the
// certificates whose subject a chain asks for are decoded.
#include "service/trusted_roots.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace zarn {
namespace {

constexpr const char* kSystemDirectory = "/etc/ssl/certs";
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",             "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem"};

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

Error openError(const std::string& path, int err) { return Error("open " + path + ": " + lowerFirst(std::strerror(err))); }

bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

std::vector<std::string> splitDirectories(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = list.find(':', start);
        std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty()) parts.push_back(part);
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

// The regular files of the directories, in directory order.
std::vector<std::string> filesOf(const std::vector<std::string>& directories) {
    std::vector<std::string> files;
    for (const auto& directory : directories) {
        DIR* dir = ::opendir(directory.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            std::string path = directory + "/" + entry->d_name;
            struct stat info {};
            if (entry->d_name[0] != '.' && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                files.push_back(std::move(path));
        }
        ::closedir(dir);
    }
    return files;
}

// ---- The subject of a DER certificate, without decoding the rest ------------

struct Der {
    const unsigned char* start = nullptr;  // the tag
    const unsigned char* body = nullptr;
    const unsigned char* end = nullptr;  // one past the body
    unsigned char tag = 0;
};

bool readDer(const unsigned char*& at, const unsigned char* limit, Der& out) {
    if (limit - at < 2) return false;
    out.start = at;
    out.tag = at[0];
    std::size_t length = at[1];
    const unsigned char* p = at + 2;
    if (length & 0x80) {
        std::size_t bytes = length & 0x7f;
        if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(limit - p) < bytes) return false;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | *p++;
    }
    if (static_cast<std::size_t>(limit - p) < length) return false;
    out.body = p;
    out.end = p + length;
    at = out.end;
    return true;
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL,
// serialNumber, signature, issuer, validity, subject, ... }, ... }
bool subjectOf(const std::string& der, const unsigned char*& subject, long& length) {
    const auto* at = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* limit = at + der.size();
    Der certificate, tbs, field;
    if (!readDer(at, limit, certificate) || certificate.tag != 0x30) return false;
    at = certificate.body;
    if (!readDer(at, certificate.end, tbs) || tbs.tag != 0x30) return false;
    at = tbs.body;
    if (!readDer(at, tbs.end, field)) return false;
    if (field.tag == 0xa0 && !readDer(at, tbs.end, field)) return false;  // the version; then the serial number
    for (int skip = 0; skip < 3; ++skip)                                   // signature, issuer, validity
        if (!readDer(at, tbs.end, field)) return false;
    if (!readDer(at, tbs.end, field) || field.tag != 0x30) return false;
    subject = field.start;
    length = static_cast<long>(field.end - field.start);
    return true;
}

// The subject's hash as OpenSSL files certificates under it, or nullopt.
std::optional<unsigned long> subjectHash(const std::string& der) {
    const unsigned char* subject = nullptr;
    long length = 0;
    if (!subjectOf(der, subject, length)) return std::nullopt;
    X509_NAME* name = d2i_X509_NAME(nullptr, &subject, length);
    if (!name) return std::nullopt;
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    X509_NAME_free(name);
    if (!ok) return std::nullopt;
    return hash;
}

// ---- A lookup method over PEM files indexed by subject ----------------------

class SubjectIndex {
public:
    // The files, and every regular file of the directories (listed when first needed).
    SubjectIndex(std::vector<std::string> files, std::vector<std::string> directories)
        : files_(std::move(files)), directories_(std::move(directories)) {}

    // Adds to the store every certificate of the files whose subject is the name.
    void loadInto(X509_STORE* store, const X509_NAME* name) {
        std::lock_guard lock(mutex_);
        build();
        int ok = 0;
        unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
        if (!ok) return;
        auto [first, last] = bySubject_.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (it->second.loaded) continue;
            it->second.loaded = true;
            const auto* der = reinterpret_cast<const unsigned char*>(it->second.der.data());
            X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(it->second.der.size()));
            if (!certificate) continue;
            if (X509_NAME_cmp(X509_get_subject_name(certificate), name) == 0) X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }

private:
    struct Entry {
        std::string der;
        bool loaded = false;
    };

    void build() {
        if (built_) return;
        built_ = true;
        for (auto& file : filesOf(directories_)) files_.push_back(std::move(file));
        for (const auto& file : files_) {
            std::string text;
            if (!readWholeFile(file, text)) continue;
            for (auto& der : pemCertificates(text)) {
                if (auto hash = subjectHash(der)) bySubject_.emplace(*hash, Entry{std::move(der)});
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::string> files_;
    std::vector<std::string> directories_;
    bool built_ = false;
    std::unordered_multimap<unsigned long, Entry> bySubject_;
};

// Finds the certificate of the name as the store's other lookups do: loaded
// into the store, handed back without a reference of its own.
int getBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
    if (type != X509_LU_X509) return 0;
    auto* index = static_cast<SubjectIndex*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    if (!index || !store) return 0;
    index->loadInto(store, name);

    if (!X509_STORE_lock(store)) return 0;
    X509_OBJECT* stored = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* certificate = stored ? X509_OBJECT_get0_X509(stored) : nullptr;
    int ok = certificate && X509_OBJECT_set1_X509(found, certificate);
    X509_STORE_unlock(store);
    if (ok) X509_free(certificate);  // the store keeps its reference
    return ok;
}

void freeIndex(X509_LOOKUP* lookup) { delete static_cast<SubjectIndex*>(X509_LOOKUP_get_method_data(lookup)); }

X509_LOOKUP_METHOD* subjectIndexMethod() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("zarnctl subject index");
        X509_LOOKUP_meth_set_get_by_subject(m, getBySubject);
        X509_LOOKUP_meth_set_free(m, freeIndex);
        return m;
    }();
    return method;
}

void addSubjectIndex(X509_STORE* store, std::vector<std::string> files, std::vector<std::string> directories) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, subjectIndexMethod());
    if (lookup) X509_LOOKUP_set_method_data(lookup, new SubjectIndex(std::move(files), std::move(directories)));
}

void addHashedDirectories(X509_STORE* store, const std::string& directories) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup) X509_LOOKUP_add_dir(lookup, directories.c_str(), X509_FILETYPE_PEM);
}

}  // namespace

std::vector<std::string> pemCertificates(const std::string& text) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    std::size_t at = 0;
    while ((at = text.find(kBegin, at)) != std::string::npos) {
        std::size_t body = at + kBegin.size();
        std::size_t end = text.find(kEnd, body);
        if (end == std::string::npos) break;
        // A block left without its end line gives way to the next one.
        std::size_t next = text.find(kBegin, body);
        if (next < end) {
            at = next;
            continue;
        }
        at = end + kEnd.size();

        std::string der((end - body) / 4 * 3 + 3, '\0');
        EVP_ENCODE_CTX* decoder = EVP_ENCODE_CTX_new();
        int written = 0, tail = 0;
        EVP_DecodeInit(decoder);
        bool ok = EVP_DecodeUpdate(decoder, reinterpret_cast<unsigned char*>(der.data()), &written,
                                   reinterpret_cast<const unsigned char*>(text.data() + body),
                                   static_cast<int>(end - body)) >= 0 &&
                  EVP_DecodeFinal(decoder, reinterpret_cast<unsigned char*>(der.data()) + written, &tail) == 1;
        EVP_ENCODE_CTX_free(decoder);
        if (!ok) continue;
        der.resize(static_cast<std::size_t>(written + tail));
        certificates.push_back(std::move(der));
    }
    return certificates;
}

Result<TrustedRoots> findTrustedRoots() {
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        if (::access(file, R_OK) != 0) return openError(file, errno);
        return TrustedRoots{TrustedRoots::Kind::Bundle, file};
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
        for (const auto& part : splitDirectories(dir)) {
            struct stat info {};
            if (::stat(part.c_str(), &info) != 0) return openError(part, errno);
            if (!S_ISDIR(info.st_mode)) return openError(part, ENOTDIR);
        }
        return TrustedRoots{TrustedRoots::Kind::Directory, dir};
    }
    struct stat info {};
    if (::stat(kSystemDirectory, &info) == 0 && S_ISDIR(info.st_mode))
        return TrustedRoots{TrustedRoots::Kind::HashedDirectory, kSystemDirectory};
    for (const char* bundle : kSystemBundles) {
        if (::access(bundle, R_OK) == 0) return TrustedRoots{TrustedRoots::Kind::Bundle, bundle};
    }
    return Error("no system root certificates found");
}

StorePtr makeRootStore(const TrustedRoots& roots) {
    StorePtr store(X509_STORE_new());
    if (!store) return store;
    switch (roots.kind) {
        case TrustedRoots::Kind::Bundle:
            addSubjectIndex(store.get(), {roots.path}, {});
            break;
        case TrustedRoots::Kind::Directory:
            // Hash links where the directory has them; every file of it otherwise.
            addHashedDirectories(store.get(), roots.path);
            addSubjectIndex(store.get(), {}, splitDirectories(roots.path));
            break;
        case TrustedRoots::Kind::HashedDirectory:
            addHashedDirectories(store.get(), roots.path);
            break;
    }
    return store;
}

}  // namespace zarn
