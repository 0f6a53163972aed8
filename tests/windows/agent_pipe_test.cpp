// The agent client on Windows against an agent of the test's own on the
// system agent's named pipe: the keys it lists, an agent that refuses, no
// agent at all, and a pipe whose every instance is busy for a while or for
// longer than the client waits.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ssh_agent.h"
#include "platform/ssh_wire.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kPipeName = L"\\\\.\\pipe\\openssh-ssh-agent";

std::string ed25519Blob(char fill) {
    std::string blob;
    ssh::appendString(blob, "ssh-ed25519");
    ssh::appendString(blob, std::string(32, fill));
    return blob;
}

// The answer to a list request: the framed identities answer, or a failure.
std::string identitiesAnswer(bool refuse) {
    std::string body;
    if (refuse) {
        body += static_cast<char>(agent_protocol::kFailure);
    } else {
        body += static_cast<char>(agent_protocol::kIdentitiesAnswer);
        ssh::appendUint32(body, 2);
        ssh::appendString(body, ed25519Blob('a'));
        ssh::appendString(body, "first@example");
        ssh::appendString(body, ed25519Blob('b'));
        ssh::appendString(body, "ключ второй");
    }
    std::string framed;
    ssh::appendUint32(framed, static_cast<std::uint32_t>(body.size()));
    return framed + body;
}

bool readExact(HANDLE pipe, char* out, DWORD size) {
    DWORD done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(pipe, out + done, size - done, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

// An agent as the system's serves each client on an instance of the pipe of
// its own and opens the next instance at once. With `instances` 1 a second
// client finds the pipe busy while the first is connected.
class FakeAgent {
public:
    explicit FakeAgent(bool refuse = false, DWORD instances = PIPE_UNLIMITED_INSTANCES)
        : refuse_(refuse), instances_(instances) {
        HANDLE first = newInstance();
        if (first != INVALID_HANDLE_VALUE) {
            started_ = true;
            thread_ = std::thread([this, first] { serve(first); });
        }
    }
    ~FakeAgent() {
        stop_ = true;
        // Wakes the ConnectNamedPipe that waits for a client.
        for (int i = 0; i < 100; ++i) {
            HANDLE wake = CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (wake != INVALID_HANDLE_VALUE) {
                CloseHandle(wake);
                break;
            }
            Sleep(10);
        }
        if (thread_.joinable()) thread_.join();
        for (auto& worker : workers_) worker.join();
    }
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    bool started() const { return started_; }
    int requests() const { return requests_.load(); }

private:
    HANDLE newInstance() const {
        return CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                instances_, 4096, 4096, 0, nullptr);
    }

    void serve(HANDLE instance) {
        while (!stop_) {
            if (instance == INVALID_HANDLE_VALUE) {
                Sleep(5);
                instance = newInstance();
                continue;
            }
            bool connected = ConnectNamedPipe(instance, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (!connected || stop_) {
                CloseHandle(instance);
                instance = stop_ ? INVALID_HANDLE_VALUE : newInstance();
                continue;
            }
            if (instances_ == 1) {
                // The one instance serves its client and then listens again:
                // the pipe never goes missing, it is only busy meanwhile.
                answer(instance);
                DisconnectNamedPipe(instance);
                continue;
            }
            // The next instance exists before this one can close, so the
            // pipe's name never goes missing between two clients.
            HANDLE next = newInstance();
            workers_.emplace_back([this, instance] {
                answer(instance);
                DisconnectNamedPipe(instance);
                CloseHandle(instance);
            });
            instance = next;
        }
        if (instance != INVALID_HANDLE_VALUE) CloseHandle(instance);
    }

    // Answers list requests until the client closes its end.
    void answer(HANDLE instance) {
        for (;;) {
            char request[5];
            if (!readExact(instance, request, sizeof request)) break;
            if (request[4] != static_cast<char>(agent_protocol::kRequestIdentities)) break;
            ++requests_;
            std::string reply = identitiesAnswer(refuse_);
            DWORD written = 0;
            WriteFile(instance, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
        }
    }

    bool refuse_;
    DWORD instances_;
    bool started_ = false;
    std::thread thread_;
    std::vector<std::thread> workers_;  // touched by the serving thread alone until the join
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

// A client of the test's own holding the only instance of the pipe.
HANDLE occupyPipe() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        HANDLE held = CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held != INVALID_HANDLE_VALUE) return held;
        Sleep(10);
    }
    return INVALID_HANDLE_VALUE;
}

TEST(WindowsAgent, ListsTheKeysOfTheAgentOnThePipe) {
    FakeAgent agent;
    ASSERT_TRUE(agent.started()) << "CreateNamedPipe failed with error " << GetLastError();
    auto listing = listSshAgentKeys();
    ASSERT_TRUE(listing.ok()) << listing.error().text();
    EXPECT_TRUE(listing->agentFound);
    ASSERT_EQ(listing->keys.size(), 2u);
    EXPECT_EQ(listing->keys[0].format, "ssh-ed25519");
    EXPECT_EQ(listing->keys[0].blob, ed25519Blob('a'));
    EXPECT_EQ(listing->keys[0].comment, "first@example");
    EXPECT_EQ(listing->keys[1].comment, "ключ второй");
    EXPECT_EQ(agent.requests(), 1);
}

TEST(WindowsAgent, AnAgentThatRefusesAndNoAgentAtAll) {
    {
        FakeAgent agent(/*refuse=*/true);
        ASSERT_TRUE(agent.started());
        auto listing = listSshAgentKeys();
        ASSERT_FALSE(listing.ok());
        EXPECT_EQ(listing.error().text(), "ssh agent: the agent refused to list its keys");
    }
    EXPECT_FALSE(sshAgentAvailable());
    auto listing = listSshAgentKeys();
    ASSERT_TRUE(listing.ok()) << listing.error().text();
    EXPECT_FALSE(listing->agentFound);
    auto stream = connectSshAgent();
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().text(), "SSH agent requested, but could not detect Windows native SSH agent");
}

// Busy for a tenth of a second: the client tries again and gets through.
TEST(WindowsAgent, WaitsWhileThePipeIsBusy) {
    FakeAgent agent(/*refuse=*/false, /*instances=*/1);
    ASSERT_TRUE(agent.started());
    HANDLE held = occupyPipe();
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    std::thread release([held] {
        std::this_thread::sleep_for(100ms);
        CloseHandle(held);
    });
    auto stream = connectSshAgent();
    release.join();
    ASSERT_TRUE(stream.ok()) << stream.error().text();
    auto keys = requestAgentKeys(**stream);
    ASSERT_TRUE(keys.ok()) << keys.error().text();
    EXPECT_EQ(keys->size(), 2u);
}

// Busy past the client's limit: it gives up with the agent's error.
TEST(WindowsAgent, GivesUpOnAPipeBusyTooLong) {
    FakeAgent agent(/*refuse=*/false, /*instances=*/1);
    ASSERT_TRUE(agent.started());
    HANDLE held = occupyPipe();
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    auto stream = connectSshAgent();
    CloseHandle(held);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error().text(), "SSH agent requested, but could not detect Windows native SSH agent");
}

}  // namespace
}  // namespace zarn
