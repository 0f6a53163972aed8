// The engine gRPC runs its callbacks and timers on: tasks run, timers fire in
// the order they are due, a cancelled timer never runs and lets go of what it
// holds, and the engine may be dropped by one of its own tasks.
#include <grpc/event_engine/event_engine.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "service/event_engine.h"

namespace zarn {
namespace {

using grpc_event_engine::experimental::EventEngine;
using namespace std::chrono_literals;

std::shared_ptr<EventEngine> smallEngine() {
    useSmallEventEngine();
    return grpc_event_engine::experimental::CreateEventEngine();
}

TEST(SmallEventEngine, RunsTasksOnItsWorkersAndTimersInTheOrderTheyAreDue) {
    auto engine = smallEngine();
    EXPECT_FALSE(engine->IsWorkerThread());
    std::promise<bool> onWorker;
    engine->Run([&] { onWorker.set_value(engine->IsWorkerThread()); });
    EXPECT_TRUE(onWorker.get_future().get());

    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> fired;
    for (int order : {3, 1, 2}) {
        engine->RunAfter(order * 10ms, [&, order] {
            std::lock_guard lock(mutex);
            fired.push_back(order);
            done.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return fired.size() == 3; }));
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

TEST(SmallEventEngine, ACancelledTimerNeverRunsAndLetsGoOfWhatItHolds) {
    auto engine = smallEngine();
    auto held = std::make_shared<int>(0);
    bool ran = false;
    auto handle = engine->RunAfter(1h, [held, &ran] { ran = true; });
    EXPECT_EQ(held.use_count(), 2);
    EXPECT_TRUE(engine->Cancel(handle));
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(engine->Cancel(handle));

    std::promise<void> fired;
    auto soon = engine->RunAfter(0ms, [&] { fired.set_value(); });
    fired.get_future().wait();
    EXPECT_FALSE(engine->Cancel(soon));  // it has run: too late
    EXPECT_FALSE(ran);
}

TEST(SmallEventEngine, ItsOwnTaskMayDropTheLastReference) {
    std::promise<void> dropped;
    {
        auto engine = smallEngine();
        engine->Run([engine, &dropped]() mutable {
            engine.reset();  // not the last one yet: the test still holds it
            dropped.set_value();
        });
    }
    dropped.get_future().wait();

    std::promise<void> gone;
    auto engine = smallEngine();
    EventEngine* raw = engine.get();
    raw->Run([engine = std::move(engine), &gone]() mutable {
        engine.reset();  // the last reference: the engine ends on its own worker
        gone.set_value();
    });
    gone.get_future().wait();
}

}  // namespace
}  // namespace zarn
