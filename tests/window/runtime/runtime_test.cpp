#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "window/runtime/oneshot.hpp"
#include "window/runtime/runtime.hpp"

namespace yelt::window {
namespace {

Task<int> add_later(Runtime& runtime, int a, int b) {
    auto job = [a, b] {
        return a + b;
    };
    auto sum = co_await runtime.blocking(job);
    co_return sum.value_or(-1);
}

TEST(Runtime, NestedTasksAndBlockingResults) {
    // Promises outlive the runtime, whose threads may still be inside set_value.
    std::promise<int> result;
    Runtime runtime(2, 2);
    runtime.spawn([](Runtime& rt, std::promise<int>& out) -> Task<void> {
        int first = co_await add_later(rt, 2, 3);
        int second = co_await add_later(rt, first, 10);
        out.set_value(second);
    }(runtime, result));
    EXPECT_EQ(result.get_future().get(), 15);
}

// With a single worker, a task that waits for blocking work must leave the worker free: the
// blocking job only finishes once a second task has run on that same worker.
TEST(Runtime, AwaitingBlockingWorkDoesNotHoldTheWorker) {
    std::promise<void> second_ran;
    auto second_ran_future = second_ran.get_future().share();
    std::promise<bool> first_done;
    Runtime runtime(1, 2);
    runtime.spawn(
        [](Runtime& rt, std::shared_future<void> gate, std::promise<bool>& done) -> Task<void> {
            auto job = [gate] {
                gate.wait();
                return true;
            };
            auto waited = co_await rt.blocking(job);
            done.set_value(waited.value_or(false));
        }(runtime, second_ran_future, first_done));
    runtime.spawn([](std::promise<void>& ran) -> Task<void> {
        ran.set_value();
        co_return;
    }(second_ran));
    EXPECT_TRUE(first_done.get_future().get());
}

TEST(Runtime, FailedJobIsReportedToTheAwaiter) {
    std::promise<std::expected<int, JobFailure>> result;
    Runtime runtime(1, 1);
    runtime.spawn([](Runtime& rt, std::promise<std::expected<int, JobFailure>>& out) -> Task<void> {
        auto job = []() -> int {
            throw std::runtime_error("disk gone");
        };
        out.set_value(co_await rt.blocking(job));
    }(runtime, result));
    auto outcome = result.get_future().get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), JobFailure::Panicked);
}

TEST(Runtime, TaskThatThrowsStillReleasesWhatItOwns) {
    Runtime runtime(1, 1);
    auto [sender, receiver] = oneshot<int>();
    runtime.spawn([](OneShotSender<int> owned) -> Task<void> {
        (void)owned;
        throw std::runtime_error("body failed");
        co_return;
    }(std::move(sender)));
    EXPECT_FALSE(receiver.receive().has_value());
}

// A task that holds the last reference to its own runtime (as a command task holding the last
// application handle does) ends it from a worker thread: the pool cannot join that thread, so
// it lets it go, and the jobs queued behind still run.
TEST(Runtime, ATaskMayEndTheRuntimeItRunsOn) {
    std::promise<int> result;
    std::promise<void> after;
    auto runtime = std::make_shared<Runtime>(1, 1);
    Runtime& rt = *runtime;
    rt.spawn([](std::shared_ptr<Runtime> owned, std::promise<int>& out) -> Task<void> {
        int sum = co_await add_later(*owned, 20, 22);
        out.set_value(sum);
    }(std::move(runtime), result));
    EXPECT_EQ(result.get_future().get(), 42);
}

TEST(ThreadPool, AJobMayDestroyThePoolAndQueuedJobsStillRun) {
    std::promise<void> later_ran;
    auto pool = std::make_shared<ThreadPool>(1, "pool-test");
    ThreadPool& raw = *pool;
    std::promise<void> release;
    auto gate = release.get_future().share();
    raw.submit([gate, owned = std::move(pool)]() mutable {
        gate.wait();
        owned.reset();
    });
    raw.submit([&later_ran] { later_ran.set_value(); });
    release.set_value();
    EXPECT_EQ(later_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(OneShot, DeliversOnceOrReportsClosed) {
    auto [sender, receiver] = oneshot<std::string>();
    std::thread producer([sender = std::move(sender)]() mutable { sender.send("answer"); });
    auto value = receiver.receive();
    producer.join();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "answer");

    auto [dropped, waiting] = oneshot<std::string>();
    { auto gone = std::move(dropped); }
    EXPECT_FALSE(waiting.receive().has_value());
}

}  // namespace
}  // namespace yelt::window
