// zarn-emulator-load: measures the emulator under load, as a client of its own
// on 127.0.0.1. It starts the emulators it measures (each on a fresh state
// file in a temporary directory), stops them by pid, and prints a Markdown
// table:
//   - one write (CreateProject) at a time on a fresh state, and on a state of
//     10,000 seeded projects: median and 95th percentile;
//   - CLIENTS clients at once, each mixing writes (CreateProject) and reads
//     (ListProjects, one page): the read's median and 95th percentile;
//   - the emulator's peak resident memory (VmHWM) after all of it.
// Every loop is bounded in count; the emulator ends with the tool.
//
// usage: zarn-emulator-load EMULATOR [--seed N] [--writes N] [--clients N] [--calls N] [--dir DIR]
// (DIR: where the state files go, default /tmp; a disk, not a memory file
// system, shows what flushing costs)
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "org/zarn/compute/v1/project.grpc.pb.h"

namespace {

namespace cv1 = org::zarn::compute::v1;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "zk_load";

struct Emulator {
    pid_t pid = -1;
    std::string address;
};

// Starts EMULATOR --state DIR/NAME --seed N and reads the address it prints.
Emulator startEmulator(const std::string& program, const std::string& state, int seed) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    Emulator emu;
    emu.pid = fork();
    if (emu.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string seedText = std::to_string(seed);
        execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--api-key", kKey, "--state", state.c_str(),
              "--seed", seedText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while (text.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(out[0]);
    if (text.rfind("address ", 0) != 0) {
        std::fprintf(stderr, "zarn-emulator-load: the emulator did not start\n");
        std::exit(1);
    }
    emu.address = text.substr(8, text.find('\n') - 8);
    return emu;
}

void stopEmulator(const Emulator& emu) {
    kill(emu.pid, SIGTERM);
    waitpid(emu.pid, nullptr, 0);
}

long peakRssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

class Client {
public:
    explicit Client(const std::string& address)
        : stub_(cv1::ProjectService::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))) {}

    // Milliseconds the call took; exits on a failed call.
    double createProject(const std::string& id) {
        cv1::CreateProjectRequest request;
        request.mutable_project()->set_id(id);
        request.mutable_project()->set_billing_account_id("ba-demo");
        cv1::Project created;
        return timed("CreateProject", [&](grpc::ClientContext* c) { return stub_->CreateProject(c, request, &created); });
    }
    double listProjects() {
        cv1::ListProjectsRequest request;
        cv1::ListProjectsResponse list;
        return timed("ListProjects", [&](grpc::ClientContext* c) { return stub_->ListProjects(c, request, &list); });
    }

private:
    template <class Call>
    double timed(const char* name, Call call) {
        grpc::ClientContext context;
        context.AddMetadata("authorization", std::string("Bearer ") + kKey);
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        auto start = Clock::now();
        grpc::Status status = call(&context);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!status.ok()) {
            std::fprintf(stderr, "zarn-emulator-load: %s failed: %s\n", name, status.error_message().c_str());
            std::exit(1);
        }
        return ms;
    }

    std::unique_ptr<cv1::ProjectService::Stub> stub_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

std::vector<double> sequentialWrites(const std::string& address, int writes) {
    Client client(address);
    client.listProjects();  // the connection is up before the clock runs
    std::vector<double> ms;
    for (int i = 0; i < writes; ++i) ms.push_back(client.createProject("load-" + std::to_string(i)));
    return ms;
}

// Each client alternates: one write in every four calls, reads otherwise.
void mixedLoad(const std::string& address, int clients, int calls, std::vector<double>* reads,
               std::vector<double>* writes) {
    std::vector<std::vector<double>> readMs(clients), writeMs(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(address);
            client.listProjects();
            for (int i = 0; i < calls; ++i) {
                if (i % 4 == 0) {
                    writeMs[c].push_back(client.createProject("mix-" + std::to_string(c) + "-" + std::to_string(i)));
                } else {
                    readMs[c].push_back(client.listProjects());
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int c = 0; c < clients; ++c) {
        reads->insert(reads->end(), readMs[c].begin(), readMs[c].end());
        writes->insert(writes->end(), writeMs[c].begin(), writeMs[c].end());
    }
}

int intOption(char** argv, int argc, const char* name, int fallback) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: zarn-emulator-load EMULATOR [--seed N] [--writes N] [--clients N] [--calls N] [--dir DIR]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int seed = intOption(argv, argc, "--seed", 10000);
    const int writes = intOption(argv, argc, "--writes", 200);
    const int clients = intOption(argv, argc, "--clients", 20);
    const int calls = intOption(argv, argc, "--calls", 100);

    std::string base = "/tmp";
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--dir") base = argv[i + 1];
    }
    std::string pattern = base + "/zarn-emulator-load-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "zarn-emulator-load: cannot make a directory in %s\n", base.c_str());
        return 1;
    }
    const std::string dir = pattern;

    Emulator fresh = startEmulator(program, dir + "/fresh.bin", 0);
    std::vector<double> freshMs = sequentialWrites(fresh.address, writes);
    stopEmulator(fresh);

    Emulator seeded = startEmulator(program, dir + "/seeded.bin", seed);
    std::vector<double> seededMs = sequentialWrites(seeded.address, writes);
    std::vector<double> readMs, writeMs;
    mixedLoad(seeded.address, clients, calls, &readMs, &writeMs);
    long rss = peakRssKib(seeded.pid);
    stopEmulator(seeded);
    std::system(("rm -rf '" + dir + "'").c_str());

    double freshP50 = percentile(freshMs, 0.5);
    double seededP50 = percentile(seededMs, 0.5);
    std::printf("| what | p50 (ms) | p95 (ms) |\n|---|---|---|\n");
    std::printf("| one write, fresh state (%d writes) | %.3f | %.3f |\n", writes, freshP50, percentile(freshMs, 0.95));
    std::printf("| one write, %d seeded projects (%d writes) | %.3f | %.3f |\n", seed, writes, seededP50,
                percentile(seededMs, 0.95));
    std::printf("| %d clients, read (ListProjects) beside writes | %.3f | %.3f |\n", clients,
                percentile(readMs, 0.5), percentile(readMs, 0.95));
    std::printf("| %d clients, write (CreateProject) beside reads | %.3f | %.3f |\n", clients,
                percentile(writeMs, 0.5), percentile(writeMs, 0.95));
    std::printf("\nwrite with %d seeded projects vs fresh: %.2fx; emulator peak RSS (VmHWM): %ld KiB\n", seed,
                freshP50 > 0 ? seededP50 / freshP50 : 0.0, rss);
    return 0;
}
