// grpc-probe: a gRPC client that knows no service of its own, only gRPC's
// reflection and health protocols, as generic tools and load balancers do.
//
//   grpc-probe ADDRESS list             the services the server names, one a line
//   grpc-probe ADDRESS describe SYMBOL  a method ("pkg.Service.Method"): its
//                                       line, then its request and answer messages
//   grpc-probe ADDRESS health [SERVICE] the serving status ("" asks for the server)
//
// Plaintext only. Exit 0 on an answer, 1 on a failed call, 2 on bad words.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "health.grpc.pb.h"
#include "reflection.grpc.pb.h"

namespace {

namespace reflection = grpc::reflection::v1alpha;
namespace health = grpc::health::v1;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptorProto;

constexpr auto kCallTime = std::chrono::seconds(10);

void limitTime(grpc::ClientContext& context) { context.set_deadline(std::chrono::system_clock::now() + kCallTime); }

int failed(const std::string& what) {
    std::cerr << "grpc-probe: " << what << "\n";
    return 1;
}

// One request on the reflection stream, and its answer.
bool ask(grpc::ClientReaderWriter<reflection::ServerReflectionRequest, reflection::ServerReflectionResponse>& stream,
         const reflection::ServerReflectionRequest& request, reflection::ServerReflectionResponse* answer) {
    return stream.Write(request) && stream.Read(answer);
}

int listServices(reflection::ServerReflection::Stub& stub) {
    grpc::ClientContext context;
    limitTime(context);
    auto stream = stub.ServerReflectionInfo(&context);
    reflection::ServerReflectionRequest request;
    request.set_list_services("");
    reflection::ServerReflectionResponse answer;
    if (!ask(*stream, request, &answer)) return failed("no answer to list_services");
    stream->WritesDone();
    if (grpc::Status status = stream->Finish(); !status.ok()) return failed(status.error_message());
    for (const auto& service : answer.list_services_response().service()) std::cout << service.name() << "\n";
    return 0;
}

// Builds the files into the pool, each after the files it imports.
bool buildAll(DescriptorPool& pool, std::vector<FileDescriptorProto> files) {
    while (!files.empty()) {
        const std::size_t before = files.size();
        for (auto it = files.begin(); it != files.end();) {
            bool ready = true;
            for (const auto& dependency : it->dependency()) ready = ready && pool.FindFileByName(dependency);
            if (ready && !pool.BuildFile(*it)) return false;
            it = ready ? files.erase(it) : it + 1;
        }
        if (files.size() == before) return false;  // an import the server did not send
    }
    return true;
}

int describe(reflection::ServerReflection::Stub& stub, const std::string& symbol) {
    const std::size_t dot = symbol.rfind('.');
    if (dot == std::string::npos) return failed("a method is named pkg.Service.Method");
    grpc::ClientContext context;
    limitTime(context);
    auto stream = stub.ServerReflectionInfo(&context);
    reflection::ServerReflectionRequest request;
    request.set_file_containing_symbol(symbol.substr(0, dot));
    reflection::ServerReflectionResponse answer;
    if (!ask(*stream, request, &answer)) return failed("no answer to file_containing_symbol");
    stream->WritesDone();
    if (grpc::Status status = stream->Finish(); !status.ok()) return failed(status.error_message());
    if (answer.has_error_response()) return failed(answer.error_response().error_message());

    std::vector<FileDescriptorProto> files;
    for (const std::string& bytes : answer.file_descriptor_response().file_descriptor_proto()) {
        if (!files.emplace_back().ParseFromString(bytes)) return failed("a file descriptor that does not parse");
    }
    DescriptorPool pool;
    if (!buildAll(pool, files)) return failed("the server's file descriptors do not build");
    const auto* method = pool.FindMethodByName(symbol);
    if (!method) return failed("no method " + symbol);
    std::cout << "rpc " << method->name() << "(" << method->input_type()->full_name() << ") returns ("
              << method->output_type()->full_name() << ")\n"
              << method->input_type()->DebugString() << method->output_type()->DebugString();
    return 0;
}

int checkHealth(const std::shared_ptr<grpc::Channel>& channel, const std::string& service) {
    auto stub = health::Health::NewStub(channel);
    grpc::ClientContext context;
    limitTime(context);
    health::HealthCheckRequest request;
    request.set_service(service);
    health::HealthCheckResponse answer;
    if (grpc::Status status = stub->Check(&context, request, &answer); !status.ok())
        return failed(status.error_message());
    std::cout << health::HealthCheckResponse::ServingStatus_Name(answer.status()) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() < 2) {
        std::cerr << "usage: grpc-probe ADDRESS list | describe SYMBOL | health [SERVICE]\n";
        return 2;
    }
    auto channel = grpc::CreateChannel(words[0], grpc::InsecureChannelCredentials());
    auto stub = reflection::ServerReflection::NewStub(channel);
    if (words[1] == "list" && words.size() == 2) return listServices(*stub);
    if (words[1] == "describe" && words.size() == 3) return describe(*stub, words[2]);
    if (words[1] == "health" && words.size() <= 3) return checkHealth(channel, words.size() == 3 ? words[2] : "");
    std::cerr << "usage: grpc-probe ADDRESS list | describe SYMBOL | health [SERVICE]\n";
    return 2;
}
