/*
 * Copies the X.509 certificates out of the Windows ROOT store as DER bytes.
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include "platform/system_roots.h"

namespace zarn {

bool hasSystemRootStore() { return true; }

Result<std::vector<std::string>> systemRootCertificates() {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return Error("open the system's ROOT certificate store: error " + std::to_string(GetLastError()));
    std::vector<std::string> certificates;
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the context passed in, so after the final null nothing is left to free.
    // Leaving the loop early would leak the current context.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (cert->dwCertEncodingType & X509_ASN_ENCODING)
            certificates.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return certificates;
}

}  // namespace zarn
