// Call latencies of a running emulator, measured inside one process so that
// process start-up does not hide them.
//   zarn-bench-load HOST:PORT API-KEY writes N
//       N project creations one after the other; prints the median call time.
//   zarn-bench-load HOST:PORT API-KEY mixed CLIENTS SECONDS
//       CLIENTS connections at once, each alternating three reads (a page of
//       the project list) and one write (a project creation); prints the
//       median and 90th percentile of the reads.
//   zarn-bench-load HOST:PORT API-KEY create-delete N
//       N times: create a project, then delete it; prints the median of each.
// Times are printed in milliseconds on one line: "median 0.412",
// "read-p50 0.530 read-p90 1.200 reads 5231 writes 1744" or
// "create-p50 0.301 delete-p50 0.288".
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "org/zarn/compute/v1/project.grpc.pb.h"

namespace v1 = org::zarn::compute::v1;
using Clock = std::chrono::steady_clock;

namespace {

struct Target {
    std::string address;
    std::string apiKey;
};

class Client {
public:
    explicit Client(const Target& target)
        : target_(target),
          stub_(v1::ProjectService::NewStub(grpc::CreateCustomChannel(
              target.address, grpc::InsecureChannelCredentials(), uniqueChannel()))) {}

    // The time of one call in milliseconds, or a negative value when it failed.
    double read() {
        v1::ListProjectsRequest request;
        request.set_page_size(50);
        v1::ListProjectsResponse response;
        return timed([&](grpc::ClientContext* context) { return stub_->ListProjects(context, request, &response); });
    }

    double write(const std::string& name) {
        v1::CreateProjectRequest request;
        request.mutable_project()->set_id(name);
        request.mutable_project()->set_billing_account_id("ba-demo");
        v1::Project response;
        return timed([&](grpc::ClientContext* context) { return stub_->CreateProject(context, request, &response); });
    }

    double remove(const std::string& name) {
        v1::DeleteProjectRequest request;
        request.set_id(name);
        google::protobuf::Empty response;
        return timed([&](grpc::ClientContext* context) { return stub_->DeleteProject(context, request, &response); });
    }

private:
    // Each client its own connection, as separate processes would have.
    static grpc::ChannelArguments uniqueChannel() {
        static std::atomic<int> next{0};
        grpc::ChannelArguments arguments;
        arguments.SetInt("zarn.bench.client", next++);
        return arguments;
    }

    template <class Call>
    double timed(Call call) {
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + target_.apiKey);
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        const auto started = Clock::now();
        const grpc::Status status = call(&context);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!status.ok()) {
            std::fprintf(stderr, "call failed: %s\n", status.error_message().c_str());
            return -1;
        }
        return ms;
    }

    Target target_;
    std::unique_ptr<v1::ProjectService::Stub> stub_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Names no earlier run has used.
std::string uniquePrefix() {
    std::random_device device;
    return "bench-" + std::to_string(device() % 1000000) + "-";
}

int writes(const Target& target, int count) {
    Client client(target);
    client.read();  // connect first
    const std::string prefix = uniquePrefix();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double ms = client.write(prefix + std::to_string(i));
        if (ms < 0) return 1;
        times.push_back(ms);
    }
    std::printf("median %.3f\n", percentile(times, 0.5));
    return 0;
}

// Creations and deletions alternate, so the state keeps its size.
int createDelete(const Target& target, int count) {
    Client client(target);
    client.read();  // connect first
    const std::string prefix = uniquePrefix();
    std::vector<double> creates;
    std::vector<double> deletes;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        const double created = client.write(name);
        const double deleted = created < 0 ? -1 : client.remove(name);
        if (deleted < 0) return 1;
        creates.push_back(created);
        deletes.push_back(deleted);
    }
    std::printf("create-p50 %.3f delete-p50 %.3f\n", percentile(creates, 0.5), percentile(deletes, 0.5));
    return 0;
}

int mixed(const Target& target, int clients, int seconds) {
    const std::string prefix = uniquePrefix();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::mutex mutex;
    std::vector<double> reads;
    int writeCount = 0;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(target);
            client.read();  // connect first
            std::vector<double> mine;
            int written = 0;
            for (int i = 0; Clock::now() < end && !failed; ++i) {
                if (i % 4 == 3) {
                    if (client.write(prefix + std::to_string(c) + "-" + std::to_string(i)) < 0) failed = true;
                    ++written;
                } else {
                    const double ms = client.read();
                    if (ms < 0) failed = true;
                    mine.push_back(ms);
                }
            }
            std::lock_guard lock(mutex);
            reads.insert(reads.end(), mine.begin(), mine.end());
            writeCount += written;
        });
    }
    for (auto& thread : threads) thread.join();
    if (failed) return 1;
    std::printf("read-p50 %.3f read-p90 %.3f reads %zu writes %d\n", percentile(reads, 0.5), percentile(reads, 0.9),
                reads.size(), writeCount);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[2] == "writes") return writes({args[0], args[1]}, std::atoi(args[3].c_str()));
    if (args.size() == 4 && args[2] == "create-delete") {
        return createDelete({args[0], args[1]}, std::atoi(args[3].c_str()));
    }
    if (args.size() == 5 && args[2] == "mixed")
        return mixed({args[0], args[1]}, std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
    std::fprintf(stderr,
                 "usage: zarn-bench-load HOST:PORT API-KEY writes N\n"
                 "       zarn-bench-load HOST:PORT API-KEY mixed CLIENTS SECONDS\n"
                 "       zarn-bench-load HOST:PORT API-KEY create-delete N\n");
    return 2;
}
