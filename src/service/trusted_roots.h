// Where the trusted root certificates come from, and a certificate store that
// reads only the roots a chain needs: SSL_CERT_FILE (a bundle indexed by
// subject) and SSL_CERT_DIR (hash links first, then its files by subject),
// both when both are set, else the system's certificate store where it has
// one (Windows), else the system's hashed directory, else the system's bundle.
#pragma once

#include <openssl/x509_vfy.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace zarn {

struct TrustedRoots {
    enum class Kind { Bundle, Directory, HashedDirectory, SystemStore };
    Kind kind = Kind::Bundle;
    std::string path;  // a file, or directories separated by kPathListSeparator
    std::string alsoDirectories = {};  // with a bundle: directories searched as well
    bool fromEnvironment = false;      // named by SSL_CERT_FILE or SSL_CERT_DIR
};

// The roots the environment names, or the system's; an error when the named
// file or directory cannot be opened or the system has none.
Result<TrustedRoots> findTrustedRoots();

// Where the roots come from, for the trace: "SSL_CERT_FILE /path",
// "SSL_CERT_DIR /dir", "the system bundle /path", ...
std::string rootsSource(const TrustedRoots& roots);

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// A store whose lookups load issuers on demand. Nothing is read until a
// chain is verified against it.
StorePtr makeRootStore(const TrustedRoots& roots);

// The bodies of the PEM certificates of a text, DER encoded, in order.
std::vector<std::string> pemCertificates(const std::string& text);

}  // namespace zarn
