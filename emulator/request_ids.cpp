/*
 * Tags each call with a fresh UUID and, if asked, logs how the call ended. The server takes a
 * factory from here, and the factory makes one interceptor per call, which holds that call's ID,
 * method and start times. gRPC then runs the interceptor at each batch of the call: the ID goes
 * out with the initial metadata, the log line is written when the status is sent.
 */
#include "request_ids.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ids.h"

namespace zarn::emu {
namespace {

namespace gx = grpc::experimental;

// 2027-01-04T00:04:31.123Z
std::string utcMillis(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    // gmtime_r fills the caller's struct, so calls logging at the same time share no buffer.
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[48];
    // strftime has no milliseconds, so the remainder is appended, zero-padded: 7 gives ".007Z".
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

class RequestId : public gx::Interceptor {
public:
    RequestId(std::string_view method, bool log)
        : method_(method), id_(newUuid()), log_(log), arrived_(std::chrono::system_clock::now()),
          started_(std::chrono::steady_clock::now()) {}

    void Intercept(gx::InterceptorBatchMethods* methods) override {
        if (methods->QueryInterceptionHookPoint(gx::InterceptionHookPoints::PRE_SEND_INITIAL_METADATA))
            methods->GetSendInitialMetadata()->emplace("x-request-id", id_);
        // Not an else: one batch can carry both the initial metadata and the status.
        if (log_ && methods->QueryInterceptionHookPoint(gx::InterceptionHookPoints::PRE_SEND_STATUS))
            logLine(methods->GetSendStatus());
        // Without this the batch would never go on and the call would hang.
        methods->Proceed();
    }

private:
    void logLine(const grpc::Status& status) const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        // One write per line, so that lines of calls beside each other do not mix.
        std::fprintf(stderr, "zarn-emulator: %s %.*s %d %lldms %s\n", utcMillis(arrived_).c_str(),
                     static_cast<int>(method_.size()), method_.data(), static_cast<int>(status.error_code()),
                     static_cast<long long>(ms.count()), id_.c_str());
    }

    std::string method_;
    std::string id_;
    bool log_;
    std::chrono::system_clock::time_point arrived_;
    // Steady, so that setting the wall clock cannot distort the duration.
    std::chrono::steady_clock::time_point started_;
};

class RequestIdFactory : public gx::ServerInterceptorFactoryInterface {
public:
    explicit RequestIdFactory(bool log) : log_(log) {}
    gx::Interceptor* CreateServerInterceptor(gx::ServerRpcInfo* info) override {
        // gRPC owns and deletes the returned object.
        return new RequestId(shortMethodName(info->method() ? info->method() : ""), log_);
    }

private:
    bool log_;
};

}  // namespace

std::string_view shortMethodName(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    const size_t slash = path.find('/');
    // Only dots before the slash count: "org.zarn.compute.v1.VMService/ListVMs" is cut after
    // "v1.". The result points into the caller's text.
    const size_t dot = path.substr(0, slash).rfind('.');
    if (dot != std::string_view::npos) path.remove_prefix(dot + 1);
    return path;
}

std::vector<std::unique_ptr<gx::ServerInterceptorFactoryInterface>> requestIdInterceptors(bool logCalls) {
    std::vector<std::unique_ptr<gx::ServerInterceptorFactoryInterface>> factories;
    factories.push_back(std::make_unique<RequestIdFactory>(logCalls));
    return factories;
}

}  // namespace zarn::emu
