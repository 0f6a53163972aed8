#include "service/event_engine.h"

#include <grpc/event_engine/event_engine.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarn {
namespace {

using grpc_event_engine::experimental::EndpointConfig;
using grpc_event_engine::experimental::EventEngine;
using grpc_event_engine::experimental::MemoryAllocator;
using grpc_event_engine::experimental::MemoryAllocatorFactory;
using Clock = std::chrono::steady_clock;
using Task = absl::AnyInvocable<void()>;

constexpr std::size_t kMaxWorkers = 2;

// What the workers share with the engine. A worker holds it too, so a worker
// that drops the engine's last reference from inside a task (the engine is
// then destroyed on that worker) finds it intact when the task returns.
struct Work {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> ready;
    // Timers by due time, then by id so that equal times keep their order.
    std::map<std::pair<Clock::time_point, std::intptr_t>, Task> timers;
    std::unordered_map<std::intptr_t, Clock::time_point> dueOf;
    std::intptr_t lastId = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

thread_local const Work* tWorkOfThisThread = nullptr;

// Moves every timer that is due to the ready tasks.
void releaseDueTimers(Work& work, Clock::time_point now) {
    while (!work.timers.empty() && work.timers.begin()->first.first <= now) {
        auto due = work.timers.extract(work.timers.begin());
        work.dueOf.erase(due.key().second);
        work.ready.push_back(std::move(due.mapped()));
    }
}

void runWorker(std::shared_ptr<Work> work) {
    tWorkOfThisThread = work.get();
    std::unique_lock lock(work->mutex);
    for (;;) {
        releaseDueTimers(*work, Clock::now());
        if (!work->ready.empty()) {
            Task task = std::move(work->ready.front());
            work->ready.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what the task held goes outside the lock: it may schedule more
            lock.lock();
            continue;
        }
        if (work->stopping) return;
        ++work->idle;
        if (work->timers.empty()) {
            work->wake.wait(lock);
        } else {
            work->wake.wait_until(lock, work->timers.begin()->first.first);
        }
        --work->idle;
    }
}

class SmallEventEngine final : public EventEngine {
public:
    ~SmallEventEngine() override {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(work_->mutex);
            work_->stopping = true;
            workers.swap(workers_);
        }
        work_->wake.notify_all();
        for (auto& worker : workers) {
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach();  // ends by itself once the task under way returns
            } else {
                worker.join();
            }
        }
    }

    bool IsWorkerThread() override { return tWorkOfThisThread == work_.get(); }

    // This program neither listens nor lets gRPC connect through the engine
    // (gRPC's own connecting goes through its I/O manager).
    absl::StatusOr<std::unique_ptr<Listener>> CreateListener(Listener::AcceptCallback,
                                                             absl::AnyInvocable<void(absl::Status)>,
                                                             const EndpointConfig&,
                                                             std::unique_ptr<MemoryAllocatorFactory>) override {
        return absl::UnimplementedError("this engine does not listen");
    }

    ConnectionHandle Connect(OnConnectCallback onConnect, const ResolvedAddress&, const EndpointConfig&,
                             MemoryAllocator, Duration) override {
        Run([onConnect = std::move(onConnect)]() mutable {
            onConnect(absl::UnimplementedError("this engine does not connect"));
        });
        return {{0, 0}};
    }

    bool CancelConnect(ConnectionHandle) override { return false; }

    std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions&) override { return nullptr; }

    void Run(Closure* closure) override {
        Run([closure] { closure->Run(); });
    }

    void Run(Task task) override {
        {
            std::lock_guard lock(work_->mutex);
            work_->ready.push_back(std::move(task));
            if (work_->idle == 0) startWorkerLocked();
        }
        work_->wake.notify_one();
    }

    TaskHandle RunAfter(Duration when, Closure* closure) override {
        return RunAfter(when, [closure] { closure->Run(); });
    }

    TaskHandle RunAfter(Duration when, Task task) override {
        const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(when);
        std::intptr_t id;
        bool first;
        {
            std::lock_guard lock(work_->mutex);
            id = ++work_->lastId;
            first = work_->timers.empty() || due < work_->timers.begin()->first.first;
            work_->timers.emplace(std::make_pair(due, id), std::move(task));
            work_->dueOf.emplace(id, due);
            if (workers_.empty()) startWorkerLocked();
        }
        // A timer due before the others shortens the wait of a worker.
        if (first) work_->wake.notify_one();
        return {{id, 0}};
    }

    bool Cancel(TaskHandle handle) override {
        Task cancelled;
        {
            std::lock_guard lock(work_->mutex);
            auto found = work_->dueOf.find(handle.keys[0]);
            if (found == work_->dueOf.end()) return false;
            auto timer = work_->timers.find(std::make_pair(found->second, found->first));
            cancelled = std::move(timer->second);
            work_->timers.erase(timer);
            work_->dueOf.erase(found);
        }
        return true;  // the task is let go here, outside the lock
    }

private:
    void startWorkerLocked() {
        if (workers_.size() < kMaxWorkers) workers_.emplace_back(runWorker, work_);
    }

    std::shared_ptr<Work> work_ = std::make_shared<Work>();
    std::vector<std::thread> workers_;  // guarded by work_->mutex
};

}  // namespace

void useSmallEventEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        grpc_event_engine::experimental::SetEventEngineFactory(
            [] { return std::unique_ptr<EventEngine>(std::make_unique<SmallEventEngine>()); });
    });
}

}  // namespace zarn
