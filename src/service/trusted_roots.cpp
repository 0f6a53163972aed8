// Trusted roots looked up on demand. Decoding a certificate's public key is
// the costly part of reading a root (the system bundle holds well over a
// hundred), so a bundle is indexed by the subject names alone and only the
// certificates whose subject a chain asks for are decoded. Indexing reads the
// mapped file and decodes only the beginning of each block, far enough for its
// subject: each fresh page a start-up touches is a page fault.
#include "service/trusted_roots.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/mapped_file.h"
#include "platform/system_roots.h"

namespace zarn {
namespace {

constexpr const char* kSystemDirectory = "/etc/ssl/certs";
constexpr const char* kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",             "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem"};

Error openError(const std::string& path, int err) { return fileError("open", path, err); }

std::vector<std::string> splitDirectories(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t separator = list.find(kPathListSeparator, start);
        std::string part = list.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
        if (!part.empty()) parts.push_back(part);
        if (separator == std::string::npos) return parts;
        start = separator + 1;
    }
}

// The regular files of the directories, in directory order.
std::vector<std::string> filesOf(const std::vector<std::string>& directories) {
    std::vector<std::string> files;
    for (const auto& directory : directories) {
        auto more = regularFilesIn(directory);
        files.insert(files.end(), more.begin(), more.end());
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

// Reads one tag and length. With `whole`, the body must lie within the limit;
// without, only the header must (for the outer sequences of a certificate of
// which only the beginning has been decoded).
bool readDer(const unsigned char*& at, const unsigned char* limit, Der& out, bool whole = true) {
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
    const auto available = static_cast<std::size_t>(limit - p);
    if (whole && available < length) return false;
    out.body = p;
    out.end = p + std::min(length, available);  // a header alone: what of the body is here
    at = whole ? out.end : out.body;
    return true;
}

// Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL,
// serialNumber, signature, issuer, validity, subject, ... }, ... }
// The subject's encoding from the first `size` bytes of a certificate, or
// empty when they do not hold all of it.
std::string_view subjectOf(const unsigned char* der, std::size_t size) {
    const unsigned char* at = der;
    const unsigned char* limit = der + size;
    Der certificate, tbs, field;
    if (!readDer(at, limit, certificate, false) || certificate.tag != 0x30) return {};
    if (!readDer(at, limit, tbs, false) || tbs.tag != 0x30) return {};
    limit = std::min(limit, tbs.end);
    if (!readDer(at, limit, field)) return {};
    if (field.tag == 0xa0 && !readDer(at, limit, field)) return {};  // the version; then the serial number
    for (int skip = 0; skip < 3; ++skip)                             // signature, issuer, validity
        if (!readDer(at, limit, field)) return {};
    if (!readDer(at, limit, field) || field.tag != 0x30) return {};
    return {reinterpret_cast<const char*>(field.start), static_cast<std::size_t>(field.end - field.start)};
}

// The OpenSSL hash of a name's canonical form, or nullopt.
std::optional<unsigned long> nameHash(std::string_view encoded) {
    const auto* at = reinterpret_cast<const unsigned char*>(encoded.data());
    X509_NAME* name = d2i_X509_NAME(nullptr, &at, static_cast<long>(encoded.size()));
    if (!name) return std::nullopt;
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    X509_NAME_free(name);
    if (!ok) return std::nullopt;
    return hash;
}

// ---- PEM blocks ---------------------------------------------------------------

constexpr std::string_view kBeginCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndCertificate = "-----END CERTIFICATE-----";

// The base64 bodies of the CERTIFICATE blocks of a text; a block left without
// its end line gives way to the next one.
std::vector<std::string_view> pemBodies(std::string_view text) {
    std::vector<std::string_view> bodies;
    std::size_t at = 0;
    while ((at = text.find(kBeginCertificate, at)) != std::string_view::npos) {
        std::size_t body = at + kBeginCertificate.size();
        std::size_t end = text.find(kEndCertificate, body);
        if (end == std::string_view::npos) break;
        std::size_t next = text.find(kBeginCertificate, body);
        if (next < end) {
            at = next;
            continue;
        }
        at = end + kEndCertificate.size();
        bodies.push_back(text.substr(body, end - body));
    }
    return bodies;
}

// Decodes base64 into `out` (resized to the bytes decoded). With `whole`, the
// text must be complete base64; without, a prefix of it is decoded as far as
// it goes.
bool decodeBase64(std::string_view text, std::string& out, bool whole) {
    out.resize(text.size() / 4 * 3 + 3);
    EVP_ENCODE_CTX* decoder = EVP_ENCODE_CTX_new();
    if (!decoder) return false;
    int written = 0, tail = 0;
    EVP_DecodeInit(decoder);
    bool ok = EVP_DecodeUpdate(decoder, reinterpret_cast<unsigned char*>(out.data()), &written,
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) >= 0;
    if (ok && whole) ok = EVP_DecodeFinal(decoder, reinterpret_cast<unsigned char*>(out.data()) + written, &tail) == 1;
    EVP_ENCODE_CTX_free(decoder);
    if (!ok) return false;
    out.resize(static_cast<std::size_t>(written + tail));
    return true;
}

// ---- A lookup method over PEM files indexed by subject ----------------------

// Base64 characters decoded to find a certificate's subject: 16 lines of 64,
// enough for the names of nearly every root; a longer one is decoded whole.
constexpr std::size_t kSubjectPrefix = 16 * 65;

class SubjectIndex {
public:
    // The files, and every regular file of the directories (listed when first needed).
    SubjectIndex(std::vector<std::string> files, std::vector<std::string> directories)
        : files_(std::move(files)), directories_(std::move(directories)) {}

    // Adds to the store every certificate of the files whose subject is the
    // name: those whose subject is encoded byte for byte as the name is, else
    // those whose subject has the same canonical form (as OpenSSL compares).
    void loadInto(X509_STORE* store, const X509_NAME* name) {
        std::lock_guard lock(mutex_);
        build();
        unsigned char* encoded = nullptr;
        int length = i2d_X509_NAME(name, &encoded);
        if (length <= 0) return;
        std::string key(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
        OPENSSL_free(encoded);
        auto [first, last] = byEncoding_.equal_range(key);
        if (first != last) {
            for (auto it = first; it != last; ++it) load(store, name, entries_[it->second]);
            return;
        }
        int ok = 0;
        unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
        if (!ok) return;
        buildCanonical();
        auto [from, to] = byCanonicalHash_.equal_range(hash);
        for (auto it = from; it != to; ++it) load(store, name, entries_[it->second]);
    }

private:
    struct Entry {
        std::string subject;    // its encoding, as in the certificate
        std::string_view body;  // the PEM block's base64, in a mapped file
        bool loaded = false;
    };

    void build() {
        if (built_) return;
        built_ = true;
        for (auto& file : filesOf(directories_)) files_.push_back(std::move(file));
        std::string der;
        for (const auto& file : files_) {
            const auto& mapped = mapped_.emplace_back(std::make_unique<MappedFile>(file));
            for (std::string_view body : pemBodies(mapped->text())) {
                std::string_view subject;
                if (decodeBase64(body.substr(0, kSubjectPrefix), der, false))
                    subject = subjectOf(reinterpret_cast<const unsigned char*>(der.data()), der.size());
                if (subject.empty() && body.size() > kSubjectPrefix && decodeBase64(body, der, true))
                    subject = subjectOf(reinterpret_cast<const unsigned char*>(der.data()), der.size());
                if (subject.empty()) continue;
                byEncoding_.emplace(std::string(subject), entries_.size());
                entries_.push_back(Entry{std::string(subject), body});
            }
        }
    }

    // Only asked for when no subject is encoded as the name is.
    void buildCanonical() {
        if (builtCanonical_) return;
        builtCanonical_ = true;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (auto hash = nameHash(entries_[i].subject)) byCanonicalHash_.emplace(*hash, i);
    }

    static void load(X509_STORE* store, const X509_NAME* name, Entry& entry) {
        if (entry.loaded) return;
        entry.loaded = true;
        std::string der;
        if (!decodeBase64(entry.body, der, true)) return;
        const auto* at = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        if (!certificate) return;
        if (X509_NAME_cmp(X509_get_subject_name(certificate), name) == 0) X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }

    std::mutex mutex_;
    std::vector<std::string> files_;
    std::vector<std::string> directories_;
    bool built_ = false;
    bool builtCanonical_ = false;
    std::vector<std::unique_ptr<MappedFile>> mapped_;
    std::vector<Entry> entries_;
    std::unordered_multimap<std::string, std::size_t> byEncoding_;
    std::unordered_multimap<unsigned long, std::size_t> byCanonicalHash_;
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

// A store holds one lookup per method, so the index of a bundle and that of
// the files of directories, asked for at different places in the order of
// lookups, are two methods.
enum class IndexOf { Files, DirectoryFiles };

X509_LOOKUP_METHOD* subjectIndexMethod(IndexOf what) {
    static X509_LOOKUP_METHOD* const methods[] = {
        X509_LOOKUP_meth_new("zarnctl subject index of files"),
        X509_LOOKUP_meth_new("zarnctl subject index of directories"),
    };
    static std::once_flag once;
    std::call_once(once, [] {
        for (X509_LOOKUP_METHOD* method : methods) {
            X509_LOOKUP_meth_set_get_by_subject(method, getBySubject);
            X509_LOOKUP_meth_set_free(method, freeIndex);
        }
    });
    return methods[static_cast<int>(what)];
}

void addSubjectIndex(X509_STORE* store, std::vector<std::string> files, std::vector<std::string> directories) {
    const IndexOf what = directories.empty() ? IndexOf::Files : IndexOf::DirectoryFiles;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, subjectIndexMethod(what));
    if (lookup) X509_LOOKUP_set_method_data(lookup, new SubjectIndex(std::move(files), std::move(directories)));
}

void addHashedDirectories(X509_STORE* store, const std::string& directories) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup) X509_LOOKUP_add_dir(lookup, directories.c_str(), X509_FILETYPE_PEM);
}

// The system store's roots, all loaded now: the store is in memory already.
// A store that cannot be read leaves the roots empty, so every chain fails.
void addSystemStore(X509_STORE* store) {
    auto certificates = systemRootCertificates();
    if (!certificates) return;
    for (const std::string& der : *certificates) {
        const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
        X509* cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        if (!cert) continue;
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
}

}  // namespace

std::vector<std::string> pemCertificates(const std::string& text) {
    std::vector<std::string> certificates;
    for (std::string_view body : pemBodies(text)) {
        std::string der;
        if (decodeBase64(body, der, true)) certificates.push_back(std::move(der));
    }
    return certificates;
}

namespace {

Err checkDirectories(const std::string& directories) {
    for (const auto& part : splitDirectories(directories)) {
        if (int err = directoryError(part)) return openError(part, err);
    }
    return {};
}

}  // namespace

Result<TrustedRoots> findTrustedRoots() {
    const std::string dir = environmentVariable("SSL_CERT_DIR");
    const bool hasDir = !dir.empty();
    if (std::string file = environmentVariable("SSL_CERT_FILE"); !file.empty()) {
        if (int err = readableFileError(file)) return openError(file, err);
        if (!hasDir) return TrustedRoots{TrustedRoots::Kind::Bundle, file, "", true};
        ZARN_TRY(checkDirectories(dir));
        return TrustedRoots{TrustedRoots::Kind::Bundle, file, dir, true};
    }
    if (hasDir) {
        ZARN_TRY(checkDirectories(dir));
        return TrustedRoots{TrustedRoots::Kind::Directory, dir, "", true};
    }
    if (hasSystemRootStore()) return TrustedRoots{TrustedRoots::Kind::SystemStore, ""};
    if (directoryError(kSystemDirectory) == 0)
        return TrustedRoots{TrustedRoots::Kind::HashedDirectory, kSystemDirectory};
    for (const char* bundle : kSystemBundles) {
        if (readableFileError(bundle) == 0) return TrustedRoots{TrustedRoots::Kind::Bundle, bundle};
    }
    return Error("no system root certificates found");
}

std::string rootsSource(const TrustedRoots& roots) {
    switch (roots.kind) {
        case TrustedRoots::Kind::Bundle:
            if (!roots.fromEnvironment) return "the system bundle " + roots.path;
            if (roots.alsoDirectories.empty()) return "SSL_CERT_FILE " + roots.path;
            return "SSL_CERT_FILE " + roots.path + " and SSL_CERT_DIR " + roots.alsoDirectories;
        case TrustedRoots::Kind::Directory:
            return "SSL_CERT_DIR " + roots.path;
        case TrustedRoots::Kind::HashedDirectory:
            return "the system directory " + roots.path;
        case TrustedRoots::Kind::SystemStore:
            break;
    }
    return "the system certificate store";
}

StorePtr makeRootStore(const TrustedRoots& roots) {
    StorePtr store(X509_STORE_new());
    if (!store) return store;
    switch (roots.kind) {
        case TrustedRoots::Kind::Bundle:
            // The store asks its lookups in order and stops at the first that
            // has the name: the file, then the directories' hash links, then
            // every file of the directories (hundreds of files opened, so
            // only for a name the others lack).
            addSubjectIndex(store.get(), {roots.path}, {});
            if (roots.alsoDirectories.empty()) break;
            addHashedDirectories(store.get(), roots.alsoDirectories);
            addSubjectIndex(store.get(), {}, splitDirectories(roots.alsoDirectories));
            break;
        case TrustedRoots::Kind::Directory:
            // Hash links where the directory has them; every file of it otherwise.
            addHashedDirectories(store.get(), roots.path);
            addSubjectIndex(store.get(), {}, splitDirectories(roots.path));
            break;
        case TrustedRoots::Kind::HashedDirectory:
            addHashedDirectories(store.get(), roots.path);
            break;
        case TrustedRoots::Kind::SystemStore:
            addSystemStore(store.get());
            break;
    }
    return store;
}

}  // namespace zarn
