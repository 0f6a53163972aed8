// The one connection of a run: TLS with the trusted roots (or plaintext when
// the key entry says so), a blocking connect bounded at ten seconds that an
// interrupt ends at once.
#include <dirent.h>
#include <grpcpp/grpcpp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/cancel.h"
#include "shell/app.h"

namespace zarn {
namespace {

constexpr auto kDialTimeout = std::chrono::seconds(10);
constexpr auto kDialSlice = std::chrono::milliseconds(20);

bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    out = buf.str();
    return static_cast<bool>(in) || in.eof();
}

// Every certificate file of a directory, concatenated.
Result<std::string> readCertDir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return Error("open " + dir + ": " + std::strerror(errno));
    std::string all;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string text;
        if (readWholeFile(path, text) && text.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
            all += text;
            if (!all.empty() && all.back() != '\n') all += '\n';
        }
    }
    closedir(d);
    return all;
}

// The trusted roots: SSL_CERT_FILE, else SSL_CERT_DIR, else the system bundle.
Result<std::string> loadRoots() {
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        std::string text;
        if (!readWholeFile(file, text)) return Error(std::string("open ") + file + ": " + std::strerror(errno));
        return text;
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) return readCertDir(dir);
    static const char* const kBundles[] = {
        "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",             "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
        "/etc/ssl/cert.pem"};
    for (const char* path : kBundles) {
        std::string text;
        if (readWholeFile(path, text) && !text.empty()) return text;
    }
    auto fromDir = readCertDir("/etc/ssl/certs");
    if (fromDir.ok() && !fromDir->empty()) return fromDir;
    return Error("no system root certificates found");
}

}  // namespace

Err ZarnCtl::dial() {
    std::shared_ptr<grpc::ChannelCredentials> creds;
    if (keyConfig.DisableTLS) {
        msg(2, "tls disabled");
        creds = grpc::InsecureChannelCredentials();
    } else {
        msg(2, "enabling tls connection using system cert pool");
        auto roots = loadRoots();
        if (!roots) return roots.error().wrap("could not get system cert pool for tls connection");
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = std::move(*roots);
        creds = grpc::SslCredentials(options);
    }

    std::string address = keyConfig.RemoteAddr.empty() ? BuildInfo::defaultRemoteAddr() : keyConfig.RemoteAddr;
    msg(2, "dialing", address);

    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    args.SetMaxReceiveMessageSize(-1);
    auto channel = grpc::CreateCustomChannel(address, creds, args);

    auto& process = ProcessContext::get();
    auto deadline = std::chrono::steady_clock::now() + kDialTimeout;
    for (;;) {
        grpc_connectivity_state state = channel->GetState(true);
        if (state == GRPC_CHANNEL_READY) break;
        if (process.cancelled()) return Error("context canceled");
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Error("context deadline exceeded");
        auto slice = std::min<std::chrono::steady_clock::duration>(kDialSlice, deadline - now);
        channel->WaitForStateChange(state, std::chrono::system_clock::now() + slice);
    }
    conn = std::move(channel);
    return {};
}

}  // namespace zarn
