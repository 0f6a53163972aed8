// The floor of one call: one unary ListProjects over a plaintext channel and
// nothing else, linked as zarnctl is, for bench/run to set beside zarnctl. It
// runs gRPC as zarnctl does (the program's small event engine, the channel
// open to the end, the process ended without the libraries' teardown).
// Usage: zarn-bench-one-call HOST:PORT API-KEY
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "service/event_engine.h"

namespace v1 = org::zarn::compute::v1;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zarn-bench-one-call HOST:PORT API-KEY\n");
        return 2;
    }
    zarn::useSmallEventEngine();
    auto stub = v1::ProjectService::NewStub(grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.AddMetadata("authorization", std::string("Bearer ") + argv[2]);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    v1::ListProjectsRequest request;
    request.set_page_size(50);
    v1::ListProjectsResponse response;
    const grpc::Status status = stub->ListProjects(&context, request, &response);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error_message().c_str());
        return 1;
    }
    std::printf("%d projects\n", response.projects_size());
    std::fflush(stdout);
    std::_Exit(0);
}
