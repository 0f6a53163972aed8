// The built zarn-emulator as a process: what it prints on start, the key it
// generates, a clean stop on SIGINT and SIGTERM, the state file across a
// SIGKILL, TLS, faults from the environment, and refused options.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>

#include "org/zarn/compute/v1/auth.grpc.pb.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace cv1 = org::zarn::compute::v1;

// A started emulator with the address (and generated key) it printed.
struct Started {
    std::unique_ptr<Process> process;
    std::string address;
    std::string apiKey;  // only when the emulator generated it
};

// Polls the child's standard output until the address line shows up, and the api-key line too when
// expectKey is set. A timeout is recorded as a non-fatal failure and the struct still comes back,
// so a caller must be ready for an empty address or key.
Started startEmulator(Command command, bool expectKey) {
    Started s;
    s.process = command.start();
    bool ready = waitUntil([&] {
        std::string out = s.process->outSoFar();
        return out.find("address ") != std::string::npos && (!expectKey || out.find("\napi-key ") != std::string::npos);
    });
    std::string out = s.process->outSoFar();
    EXPECT_TRUE(ready) << "stdout: " << out << "\nstderr: " << s.process->errSoFar();
    // The match results point into the searched string, so the search runs on the named copy and
    // not on a temporary.
    std::smatch m;
    if (std::regex_search(out, m, std::regex("^address (\\S+)\n"))) s.address = m[1];
    if (std::regex_search(out, m, std::regex("\napi-key (\\S+)\n"))) s.apiKey = m[1];
    return s;
}

// Builds the command without starting it, so a test can still add environment variables, then
// either run it to its end or pass it to startEmulator.
Command emulator(std::vector<std::string> args) {
    return Command(ZARN_EMULATOR_BIN, std::move(args)).timeout(std::chrono::seconds(30));
}

// Returns the status without asserting on it, so the same helper serves calls that should succeed
// and calls that should be refused.
grpc::Status getProfile(const std::shared_ptr<grpc::Channel>& channel, const std::string& key, cv1::Profile* out) {
    auto stub = cv1::AuthService::NewStub(channel);
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + key);
    // A gRPC call has no deadline by default. This one keeps a test from hanging on a server that
    // never answers.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return stub->Get(&context, {}, out);
}

// gRPC connects lazily, so an address nobody listens on still yields a channel here; the failure
// shows up in the status of the first call.
std::shared_ptr<grpc::Channel> plaintext(const std::string& address) {
    return grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
}

TEST(EmulatorProcess, PrintsItsAddressAndAGeneratedKeyAndStopsCleanly) {
    // One full run per signal, each with a fresh process, because both signals must lead to the
    // same orderly exit.
    for (int sig : {SIGTERM, SIGINT}) {
        Started emu = startEmulator(emulator({"--log-calls"}), true);
        // The port pattern refuses a leading zero, so printing port 0 fails: the emulator has to
        // report the port it was really given.
        ASSERT_TRUE(std::regex_match(emu.address, std::regex("127\\.0\\.0\\.1:[1-9][0-9]*"))) << emu.address;
        ASSERT_FALSE(emu.apiKey.empty());
        cv1::Profile profile;
        grpc::Status status = getProfile(plaintext(emu.address), emu.apiKey, &profile);
        ASSERT_TRUE(status.ok()) << status.error_message();
        EXPECT_EQ(profile.email_address(), "demo@zarn.example");
        // Besides checking the refusal, this call produces the second log line that is looked for
        // after the stop.
        EXPECT_EQ(getProfile(plaintext(emu.address), "zk_not_a_key", &profile).error_code(),
                  grpc::StatusCode::UNAUTHENTICATED);

        emu.process->signal(sig);
        // Waiting for the exit first means the log searched below is complete, including the line
        // about the signal.
        RunResult result = emu.process->wait();
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_NE(result.err.find(sig == SIGTERM ? "stopped on SIGTERM" : "stopped on SIGINT"), std::string::npos);
        // The number after the method is the gRPC status code: 0 is OK, from the call with the
        // generated key, and 16 is UNAUTHENTICATED, from the call with the wrong one.
        EXPECT_NE(result.err.find("AuthService/Get 0"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("AuthService/Get 16"), std::string::npos) << result.err;
        // The key is shown once, on standard output, and never logged.
        EXPECT_EQ(result.err.find(emu.apiKey), std::string::npos);
        // A key that was refused must stay out of the log as well.
        EXPECT_EQ(result.err.find("zk_not_a_key"), std::string::npos);
    }
}

// SIGKILL cannot be caught, so the emulator gets no chance to save on its way out. The project can
// only survive if it was stored durably enough before CreateProject was answered.
TEST(EmulatorProcess, AKilledEmulatorKeepsWhatItAnswered) {
    TempHome dir;
    const std::string state = dir.file("state.bin");
    const std::string key = "zk_process_test";
    // startEmulator takes the command by value, so this one object starts both processes with the
    // same state file and key.
    auto command = emulator({"--state", state}).env("ZARN_EMULATOR_API_KEY", key);
    {
        Started emu = startEmulator(command, false);
        EXPECT_TRUE(emu.apiKey.empty());  // a given key is not printed
        auto stub = cv1::ProjectService::NewStub(plaintext(emu.address));
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + key);
        cv1::CreateProjectRequest request;
        request.mutable_project()->set_id("survivor");
        request.mutable_project()->set_billing_account_id("ba-demo");
        cv1::Project created;
        grpc::Status status = stub->CreateProject(&context, request, &created);
        ASSERT_TRUE(status.ok()) << status.error_message();
        emu.process->signal(SIGKILL);
        // Reaping the first process before the second starts makes sure that two emulators never
        // share the state file here.
        EXPECT_EQ(emu.process->wait().termSignal, SIGKILL);
    }
    Started again = startEmulator(command, false);
    auto stub = cv1::ProjectService::NewStub(plaintext(again.address));
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + key);
    cv1::ListProjectsResponse list;
    grpc::Status status = stub->ListProjects(&context, {}, &list);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(list.projects_size(), 1);
    EXPECT_EQ(list.projects(0).id(), "survivor");
    // The state file must be readable and writable by its owner alone.
    EXPECT_EQ(dir.fileMode("state.bin"), mode_t(0600));
    // The key must not appear in the file as plain text.
    EXPECT_EQ(dir.readFile("state.bin")->find(key), std::string::npos);
}

// Port 0 lets the system pick a free port, while the host stays a name, since the client checks
// the name it dials against the certificate.
TEST(EmulatorProcess, ServesTlsWithTheGivenCertificate) {
    TempHome dir;
    TestCa ca(dir.path());
    ServerCertificate cert = ca.issueLocalhost();
    Started emu = startEmulator(
        emulator({"--listen", "localhost:0", "--tls-cert", cert.certPath, "--tls-key", cert.keyPath, "--api-key", "k"}),
        false);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    ASSERT_EQ(emu.address.rfind("localhost:", 0), 0u) << emu.address;
    grpc::SslCredentialsOptions ssl;
    // These roots replace gRPC's default ones, so the handshake succeeds only if the server's
    // certificate chains to the test authority.
    ssl.pem_root_certs = ca.certPem();
    cv1::Profile profile;
    grpc::Status status = getProfile(grpc::CreateChannel(emu.address, grpc::SslCredentials(ssl)), "k", &profile);
    EXPECT_TRUE(status.ok()) << status.error_message();
    // The same address and key without TLS must fail, which shows that the port does not also
    // accept plaintext.
    EXPECT_FALSE(getProfile(plaintext(emu.address), "k", &profile).ok());
}

// One fault comes from the option and others from the variable, and a call is made against each
// source, so neither may override the other. The CreateVM entry only has to be accepted in the
// list; no call here triggers it.
TEST(EmulatorProcess, FaultsComeFromTheEnvironmentToo) {
    Started emu = startEmulator(emulator({"--api-key", "k", "--fault", "AuthService/Get=PERMISSION_DENIED"})
                                    .env("ZARN_EMULATOR_FAULTS", "ListRegions=NOT_FOUND;CreateVM=@1s"),
                                false);
    auto regions = cv1::RegionService::NewStub(plaintext(emu.address));
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer k");
    cv1::ListRegionsResponse list;
    grpc::Status status = regions->ListRegions(&context, {}, &list);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND);
    // The text tells an injected NOT_FOUND from one the service might return by itself.
    EXPECT_EQ(status.error_message(), "injected fault");
    cv1::Profile profile;
    EXPECT_EQ(getProfile(plaintext(emu.address), "k", &profile).error_code(), grpc::StatusCode::PERMISSION_DENIED);
}

TEST(EmulatorProcess, RefusesBadOptionsAndBrokenState) {
    TempHome dir;
    // The space after the last escape matters: it ends the hexadecimal digits, so exactly three
    // 0xff bytes come before the text.
    dir.writeFile("broken.bin", "\xff\xff\xff not a state");
    // Exit code 2 goes with a refused option or value, and 1 with a well-formed option whose state
    // file cannot be loaded. The message is matched as a part of standard error, so an entry may
    // give just the telling portion.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--seed", "many"}, 2, "invalid --seed \"many\""},
        {{"--tls-cert", "cert.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--fault", "ListVMs=SOMETIMES"}, 2, "invalid fault \"ListVMs=SOMETIMES\""},
        {{"--transition-delay", "soon"}, 2, "invalid duration \"soon\""},
        {{"--external-addresses", "127.0.0.1/24"}, 2,
         "invalid --external-addresses \"127.0.0.1/24\": use an IPv4 range such as 127.0.0.0/24"},
        {{"--external-addresses", "::1/128"}, 2, "invalid --external-addresses \"::1/128\""},
        {{"--state", dir.file("broken.bin")}, 1, "is not a valid state"},
        {{"--listen", "nonsense"}, 2, "listen address must be host:port"},
        {{"--listen", "127.0.0.1:99999"}, 2, "invalid --listen \"127.0.0.1:99999\": the port must be a number from 0 to 65535"},
        {{"--listen", "127.0.0.1:-1"}, 2, "the port must be a number from 0 to 65535"},
    };
    // Standard output must stay empty in each case, so a script waiting for an address line never
    // sees one from a refused start.
    for (const auto& c : cases) {
        RunResult result = emulator(c.args).run();
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
        EXPECT_EQ(result.out, "");
    }
    // The broken file is left as it was.
    EXPECT_EQ(dir.readFile("broken.bin"), "\xff\xff\xff not a state");
}

TEST(EmulatorProcess, RefusesAPortThatIsInUse) {
    // The two emulators get different keys so that the last call can tell which of them is
    // answering on the port.
    Started first = startEmulator(emulator({"--api-key", "first-key"}), false);
    ASSERT_FALSE(first.address.empty());
    RunResult second = emulator({"--listen", first.address, "--api-key", "second-key"}).run();
    // The option itself is valid, so a failed bind exits with 1, not with the 2 used for bad
    // options.
    EXPECT_EQ(second.exitCode, 1) << describe(second);
    EXPECT_NE(second.err.find("could not listen on " + first.address), std::string::npos) << describe(second);
    EXPECT_EQ(second.out, "");
    // The first one still answers, with its own key.
    cv1::Profile profile;
    EXPECT_TRUE(getProfile(plaintext(first.address), "first-key", &profile).ok());
}

// Counts the entries of /proc/<pid>/fd, so it needs Linux and a live process. For another process
// the count leaves out the descriptor this function opens to read the directory.
int openDescriptors(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

// A raw TCP connection to host:port that sends nothing; -1 when it fails.
int rawConnection(const std::string& address) {
    auto colon = address.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
    // Close-on-exec keeps the socket from leaking into a child process started while it is open,
    // which would hold the connection open after the test closes it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the returned descriptor and has to close it.
    return fd;
}

// Out of descriptors, the emulator says so and accepts again as soon as
// connections close.
TEST(EmulatorProcess, AcceptsAgainOnceDescriptorsAreFree) {
    Started started = startEmulator(emulator({"--api-key", "fd-key"}), false);
    ASSERT_FALSE(started.address.empty());
    const pid_t pid = started.process->pid();
    rlimit tight{};
    // The limit is taken after the start, when the emulator already holds its listening socket.
    // With 12 descriptors open, numbered without gaps, the limit becomes 16 and four more fit.
    tight.rlim_cur = tight.rlim_max = static_cast<rlim_t>(openDescriptors(pid) + 4);
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0) << std::strerror(errno);

    std::vector<int> idle;
    // Twenty connections are far more than the spare descriptors. A connect can succeed even for
    // those the emulator cannot accept, since the kernel completes the handshake and queues them.
    for (int i = 0; i < 20; ++i) idle.push_back(rawConnection(started.address));
    // The message must be seen before anything is closed; otherwise the connections could go away
    // before the limit was ever reached.
    EXPECT_TRUE(waitUntil([&] {
        return started.process->errSoFar().find("cannot accept connections: Too many open files") != std::string::npos;
    })) << started.process->errSoFar();
    for (int fd : idle) {
        // Failed attempts are kept in the list as -1 and skipped here.
        if (fd >= 0) ::close(fd);
    }
    cv1::Profile profile;
    // Tried repeatedly, because the emulator needs some time to notice the closed connections and
    // resume.
    EXPECT_TRUE(waitUntil([&] { return getProfile(plaintext(started.address), "fd-key", &profile).ok(); }));
    EXPECT_NE(started.process->errSoFar().find("zarn-emulator: accepting connections again\n"), std::string::npos)
        << started.process->errSoFar();
}

// An authorized call of the project or machine service on the emulator.
template <class Stub, class Request, class Response>
grpc::Status callWith(Stub& stub, grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*),
                      const Request& request, const std::string& key) {
    // A ClientContext serves a single call, so each use of this helper makes its own. The request
    // and response types follow from the method pointer, and the response is dropped: callers
    // judge by the status.
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer " + key);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    Response response;
    return (stub.*method)(&context, request, &response);
}

TEST(EmulatorProcess, RefusesUnknownEnumerationNumbersAndOversizedMetadata) {
    Started emu = startEmulator(emulator({"--api-key", "k"}), false);
    auto projects = cv1::ProjectService::NewStub(plaintext(emu.address));
    auto vms = cv1::VMService::NewStub(plaintext(emu.address));
    cv1::CreateProjectRequest project;
    project.mutable_project()->set_id("shop");
    project.mutable_project()->set_billing_account_id("ba-demo");
    // The project has to exist, so that the requests below are refused for the one field they get
    // wrong and not for an unknown project.
    ASSERT_TRUE(callWith(*projects, &cv1::ProjectService::Stub::CreateProject, project, "k").ok());

    // Returns a fresh valid request each time. Each bad case changes one field of it, so the error
    // can be traced to that field.
    auto machine = [] {
        cv1::CreateVMRequest r;
        r.set_project_id("shop");
        r.set_data_center_id("us-east-1");
        r.set_machine_type("std-a1");
        r.set_vm_id("web-1");
        r.set_boot_disk_image_id("linux-server-24");
        r.set_vcpus(2);
        r.set_memory_gib(4);
        return r;
    };
    cv1::CreateVMRequest badSource = machine();
    // The cast yields a number the enumeration does not name. The server has to refuse it by that
    // number instead of treating it as a default.
    badSource.set_ssh_key_source(static_cast<cv1::CreateVMRequest::SshKeySource>(9));
    cv1::CreateVMRequest badBootClass = machine();
    badBootClass.mutable_boot_disk()->set_storage_class(static_cast<cv1::Disk::StorageClass>(7));
    // One byte over the 128-byte key limit.
    cv1::CreateVMRequest longKey = machine();
    (*longKey.mutable_metadata())[std::string(129, 'k')] = "v";
    // One byte over the value limit, yet far below gRPC's default 4 MB cap on received messages,
    // so the refusal comes from the emulator's own check.
    cv1::CreateVMRequest bigValue = machine();
    (*bigValue.mutable_metadata())["notes"] = std::string(256001, 'v');
    struct Case {
        // A reference, so the requests must be named objects that outlive the array.
        const cv1::CreateVMRequest& request;
        std::string message;
    } cases[] = {
        {badSource, "invalid ssh_key_source: unknown value 9"},
        {badBootClass, "invalid boot_disk.storage_class: unknown value 7"},
        {longKey, "invalid metadata: a key of 129 bytes (keys are 1 to 128 bytes)"},
        {bigValue, "invalid metadata: a value of 256001 bytes (values are at most 256000 bytes)"},
    };
    for (const auto& c : cases) {
        grpc::Status status = callWith(*vms, &cv1::VMService::Stub::CreateVM, c.request, "k");
        EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << status.error_message();
        EXPECT_EQ(status.error_message(), c.message);
    }
    // The same unknown number sent through another method: the message must name this request's
    // field path, disk.storage_class, not boot_disk.storage_class.
    cv1::CreateStorageDiskRequest disk;
    disk.set_project_id("shop");
    disk.set_data_center_id("us-east-1");
    disk.mutable_disk()->set_id("data-1");
    disk.mutable_disk()->set_size_gib(5);
    disk.mutable_disk()->set_storage_class(static_cast<cv1::Disk::StorageClass>(7));
    grpc::Status status = callWith(*vms, &cv1::VMService::Stub::CreateStorageDisk, disk, "k");
    EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(status.error_message(), "invalid disk.storage_class: unknown value 7");

    // Within the limits, the same machine is made.
    cv1::CreateVMRequest atLimits = machine();
    (*atLimits.mutable_metadata())[std::string(128, 'k')] = std::string(256000, 'v');
    status = callWith(*vms, &cv1::VMService::Stub::CreateVM, atLimits, "k");
    EXPECT_TRUE(status.ok()) << status.error_message();
}

TEST(EmulatorProcess, ARestartKeepsEveryKeyOfItsStateAndPrintsNone) {
    TempHome dir;
    const std::string state = dir.file("state.bin");
    std::string generated;
    {
        // No key is given and the state file does not exist yet, so this start has to generate a
        // key and print it.
        Started emu = startEmulator(emulator({"--state", state}), true);
        generated = emu.apiKey;
        ASSERT_FALSE(generated.empty());
        emu.process->signal(SIGTERM);
        EXPECT_EQ(emu.process->wait().exitCode, 0);
    }
    {
        Started emu = startEmulator(emulator({"--state", state}), false);
        // Comparing the whole output, not searching it, proves that no api-key line was printed.
        EXPECT_EQ(emu.process->outSoFar(), "address " + emu.address + "\n");
        cv1::Profile profile;
        EXPECT_TRUE(getProfile(plaintext(emu.address), generated, &profile).ok());
        emu.process->signal(SIGTERM);
        EXPECT_EQ(emu.process->wait().exitCode, 0);
    }
    // A given key is added beside the kept one, and stays too.
    for (const auto& given : std::vector<std::string>{"zk_added", ""}) {
        auto command = emulator({"--state", state});
        // For an empty entry the variable is left unset, so zk_added can then work only because
        // the state file kept it.
        if (!given.empty()) command.env("ZARN_EMULATOR_API_KEY", given);
        Started emu = startEmulator(command, false);
        EXPECT_EQ(emu.process->outSoFar(), "address " + emu.address + "\n");
        cv1::Profile profile;
        EXPECT_TRUE(getProfile(plaintext(emu.address), generated, &profile).ok());
        EXPECT_TRUE(getProfile(plaintext(emu.address), "zk_added", &profile).ok());
        emu.process->signal(SIGTERM);
        EXPECT_EQ(emu.process->wait().exitCode, 0);
    }
}

// Pages through every project.
std::vector<std::string> projectIds(const std::string& address, const std::string& key) {
    auto stub = cv1::ProjectService::NewStub(plaintext(address));
    // Ids stay in the order the server lists them, so comparing the result also checks the order
    // across pages.
    std::vector<std::string> ids;
    std::string token;
    do {
        // Declared inside the loop because a context cannot be reused for the next page.
        grpc::ClientContext context;
        context.AddMetadata("authorization", "Bearer " + key);
        cv1::ListProjectsRequest request;
        request.set_page_token(token);
        cv1::ListProjectsResponse page;
        grpc::Status status = stub->ListProjects(&context, request, &page);
        EXPECT_TRUE(status.ok()) << status.error_message();
        // A failed page ends the loop with the ids gathered so far; the failure is already
        // recorded, so the caller's comparison is extra evidence.
        if (!status.ok()) break;
        for (const auto& p : page.projects()) ids.push_back(p.id());
        // An empty token asks for the first page, and an empty one in the answer marks the last.
        token = page.page_token();
    } while (!token.empty());
    return ids;
}

// Mixes creations and deletions, mirrors them in a local list, kills the process and compares. The
// whole scenario runs once per file name, each in its own directory.
TEST(EmulatorProcess, ManyAnsweredWritesSurviveASigkill) {
    for (const char* name : {"state.bin", "state.json"}) {
        SCOPED_TRACE(name);
        TempHome dir;
        const std::string key = "zk_many";
        auto command = emulator({"--state", dir.file(name), "--seed", "30"}).env("ZARN_EMULATOR_API_KEY", key);
        std::vector<std::string> expected;
        {
            Started emu = startEmulator(command, false);
            // Pads the number to five digits: 7 becomes seed-00007 and 12 becomes seed-00012.
            for (int i = 1; i <= 30; ++i) expected.push_back("seed-" + std::string(i < 10 ? "0000" : "000") + std::to_string(i));
            auto stub = cv1::ProjectService::NewStub(plaintext(emu.address));
            for (int i = 0; i < 300; ++i) {
                cv1::CreateProjectRequest create;
                create.mutable_project()->set_id("p-" + std::to_string(i));
                create.mutable_project()->set_billing_account_id("ba-demo");
                ASSERT_TRUE(callWith(*stub, &cv1::ProjectService::Stub::CreateProject, create, key).ok());
                expected.push_back("p-" + std::to_string(i));
                // Each third creation is followed by a deletion, 100 in total, so 30 seeded and
                // 300 created projects end as 230.
                if (i % 3 == 2) {
                    // Delete an older one: a removal from the middle of the list.
                    cv1::DeleteProjectRequest remove;
                    // At i = 2 the list holds 33 ids, so index 16 is taken, which is seed-00017.
                    // The erase below must use the same index before the list changes, or the
                    // mirror drifts from the server.
                    remove.set_id(expected[expected.size() / 2]);
                    ASSERT_TRUE(callWith(*stub, &cv1::ProjectService::Stub::DeleteProject, remove, key).ok());
                    expected.erase(expected.begin() + static_cast<long>(expected.size() / 2));
                }
            }
            // Checked before the kill, so that a difference after the restart can only come from
            // storing or loading.
            ASSERT_EQ(projectIds(emu.address, key), expected);
            emu.process->signal(SIGKILL);
            EXPECT_EQ(emu.process->wait().termSignal, SIGKILL);
        }
        // Restarted without --seed, which would bring deleted seed projects back.
        Started again = startEmulator(emulator({"--state", dir.file(name)}).env("ZARN_EMULATOR_API_KEY", key), false);
        EXPECT_EQ(projectIds(again.address, key), expected);
        EXPECT_EQ(dir.fileMode(name), mode_t(0600));
        // The journal beside the state file needs the same owner-only mode.
        EXPECT_EQ(dir.fileMode(std::string(name) + ".journal"), mode_t(0600));
    }
}

TEST(EmulatorProcess, ASaveKilledBeforeItsRenameLeavesNoTemporaryFileForLong) {
    TempHome dir;
    const std::string state = dir.file("state.bin");
    auto command = emulator({"--state", state, "--api-key", "k"});
    {
        Started emu = startEmulator(command, false);
        cv1::CreateProjectRequest create;
        create.mutable_project()->set_id("kept");
        create.mutable_project()->set_billing_account_id("ba-demo");
        auto stub = cv1::ProjectService::NewStub(plaintext(emu.address));
        ASSERT_TRUE(callWith(*stub, &cv1::ProjectService::Stub::CreateProject, create, "k").ok());
        // An orderly stop leaves a good state file holding one project, which the killed save must
        // not damage.
        emu.process->signal(SIGTERM);
        EXPECT_EQ(emu.process->wait().exitCode, 0);
    }
    // The start writes the state file; this one is held just before the
    // rename, and killed there.
    auto held = Command(ZARN_EMULATOR_BIN, {"--state", state, "--api-key", "k"})
                    .env("ZARN_EMULATOR_PAUSE_BEFORE_RENAME_MS", "60000")
                    .timeout(std::chrono::seconds(90))
                    .start();
    // The writer's temporary file: ".state.bin.tmp-<pid>-XXXXXX" beside the state file.
    const std::string tempPrefix = ".state.bin.tmp-" + std::to_string(held->pid()) + "-";
    std::string temp;
    // Watches the directory for the file instead of waiting for an address line. The 30-second
    // limit is shorter than the 60-second pause, so the kill lands while the rename is still held
    // back. The check is non-fatal so that the held process is killed even if the file never
    // appears.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                if (entry.path().filename().string().rfind(tempPrefix, 0) == 0) temp = entry.path().string();
            }
            return !temp.empty();
        },
        std::chrono::seconds(30)));
    held->signal(SIGKILL);
    EXPECT_EQ(held->wait().termSignal, SIGKILL);
    ASSERT_FALSE(temp.empty());
    ASSERT_EQ(::access(temp.c_str(), F_OK), 0) << "the kill left the temporary file";

    // The next start removes it, and the state is whole.
    Started emu = startEmulator(command, false);
    // The address line has been printed by now, so the leftover must be gone by the time the
    // emulator announces itself.
    EXPECT_NE(::access(temp.c_str(), F_OK), 0);
    auto stub = cv1::ProjectService::NewStub(plaintext(emu.address));
    grpc::ClientContext context;
    context.AddMetadata("authorization", "Bearer k");
    cv1::ListProjectsResponse list;
    ASSERT_TRUE(stub->ListProjects(&context, {}, &list).ok());
    // Exactly the project from the first run: the interrupted save neither lost it nor added
    // anything.
    ASSERT_EQ(list.projects_size(), 1);
    EXPECT_EQ(list.projects(0).id(), "kept");
}

}  // namespace
}  // namespace zarn::test
