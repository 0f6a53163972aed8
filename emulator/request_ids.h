// Every answer of the server, whatever its service (health and reflection
// included), carries a request ID of its own in the header x-request-id, as a
// real service gives one to quote in a support case. With the call log on,
// each call ends with one line on standard error: when it arrived (UTC, to the
// millisecond), its method, the status code, the time it took and the ID.
#pragma once

#include <grpcpp/support/server_interceptor.h>

#include <memory>
#include <string_view>
#include <vector>

namespace zarn::emu {

// "Service/Method" of a full method path ("/org.zarn.compute.v1.VMService/ListVMs").
std::string_view shortMethodName(std::string_view path);

std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> requestIdInterceptors(
    bool logCalls);

}  // namespace zarn::emu
