/*
 * Runs real worker threads and timers against the steady clock. Exact times cannot be expected
 * here, so the tests check order and lower bounds on time, and wait on futures with a timeout
 * rather than sleeping. A promise fulfilled on the worker is what lets the test thread read the
 * vectors the tasks filled. Several tests block the worker on a gate until everything is submitted
 * or released, or put a token in a task to learn when the queue drops it.
 */
#include "platform/threads/thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/monotonic_host_clock.h"

namespace lumivane::threads {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough never to be reached by a working queue, short enough to end a broken test.
constexpr auto generousTimeout = 30s;

// False means the time ran out. The value is left in the future, so get() still works afterwards.
template <typename T>
bool arrives(std::future<T>& future) {
    return future.wait_for(generousTimeout) == std::future_status::ready;
}

// A shared token that fulfils `released` when its last holder lets go of it.
std::shared_ptr<int> releaseSignal(std::promise<void>& released) {
    // The deleter runs on whichever thread drops the last copy and writes to the caller's promise,
    // so the promise must outlive every copy.
    return std::shared_ptr<int>(new int(0), [&released](int* value) {
        delete value;
        released.set_value();
    });
}

class ThreadQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::SerialQueue> makeQueue() {
        auto queue = factory.makeSerialQueue("lumivane.test");
        // ASSERT_NE cannot be used in a function that returns a value, so callers repeat the check
        // with it to stop on null.
        EXPECT_NE(queue, nullptr);
        return queue;
    }

    ThreadQueueFactory factory;
};

TEST_F(ThreadQueueTest, TasksRunOneAtATimeInSubmissionOrderOnTheQueuesOwnThread) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->label(), "lumivane.test");

    constexpr int taskCount = 200;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::promise<void> done;
    for (int i = 0; i < taskCount; ++i) {
        queue->async([&, i] {
            // A second task running at the same time would raise the counter to 2. The vectors
            // below have no lock and rely on this one-at-a-time rule.
            if (++running != 1) overlapped = true;
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            --running;
            if (i == taskCount - 1) done.set_value();
        });
    }
    auto finished = done.get_future();
    ASSERT_TRUE(arrives(finished));

    ASSERT_EQ(order.size(), static_cast<size_t>(taskCount));
    for (int i = 0; i < taskCount; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (const auto& id : threads) EXPECT_EQ(id, threads.front());
}

TEST_F(ThreadQueueTest, DelayedTasksRunInDueTimeOrderAndNeverEarly) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);

    // Hold the worker until everything is submitted, so the order cannot come from submission timing.
    std::promise<void> gate;
    auto gateOpened = gate.get_future().share();
    queue->async([gateOpened] { gateOpened.wait_for(generousTimeout); });

    struct Run {
        std::string name;
        Clock::time_point submitted;
        Clock::duration delay;
        Clock::time_point ran;
    };
    std::vector<Run> runs;
    std::promise<void> lastRan;
    auto submit = [&](std::string name, Clock::duration delay, bool last) {
        // Taken before the submission, so the due time cannot lie before submitted + delay and the
        // lower bound checked at the end holds.
        const auto submitted = Clock::now();
        queue->asyncAfter(delay, [&, name, submitted, delay, last] {
            runs.push_back({name, submitted, delay, Clock::now()});
            if (last) lastRan.set_value();
        });
    };
    // Submitted first but due last, so it is the one that signals the end.
    submit("after 200 ms", 200ms, true);
    submit("after 100 ms", 100ms, false);
    submit("at once", 0ms, false);
    submit("negative delay", -5ms, false);
    gate.set_value();

    auto finished = lastRan.get_future();
    ASSERT_TRUE(arrives(finished));
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].name, "at once");
    EXPECT_EQ(runs[1].name, "negative delay");
    EXPECT_EQ(runs[2].name, "after 100 ms");
    EXPECT_EQ(runs[3].name, "after 200 ms");
    // A negative delay is checked as zero; with -5 ms taken literally, a run before its submission
    // would pass.
    for (const auto& run : runs) EXPECT_GE(run.ran, run.submitted + std::max(run.delay, Clock::duration::zero())) << run.name;
}

TEST_F(ThreadQueueTest, RepeatingTimerFiresOnItsGridUntilCancelled) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    auto timer = queue->makeTimer();
    constexpr auto deadline = 2ms;
    constexpr auto interval = 5ms;
    constexpr size_t wanted = 5;

    std::vector<Clock::time_point> firings;
    std::promise<void> enoughFirings;
    // Read before the timer is armed, so the real grid can only start at or after it and the lower
    // bounds stay valid.
    const auto armed = Clock::now();
    timer->schedule(deadline, interval, 0ns);
    timer->setEventHandler([&] {
        firings.push_back(Clock::now());
        // Exactly the fifth firing: the timer goes on firing, and fulfilling a promise twice would
        // throw.
        if (firings.size() == wanted) enoughFirings.set_value();
    });
    timer->resume();
    auto fired = enoughFirings.get_future();
    ASSERT_TRUE(arrives(fired));

    // Cancel on the queue, so no firing is half-way through, then look again well past the next grid point.
    std::promise<size_t> cancelledAfter;
    queue->async([&] {
        timer->cancel();
        cancelledAfter.set_value(firings.size());
    });
    std::promise<void> later;
    // Four intervals make 20 ms, enough for an uncancelled timer to fire again before the sizes
    // are compared.
    queue->asyncAfter(4 * interval, [&] { later.set_value(); });
    auto countAtCancel = cancelledAfter.get_future();
    auto lookedAgain = later.get_future();
    ASSERT_TRUE(arrives(countAtCancel));
    ASSERT_TRUE(arrives(lookedAgain));

    EXPECT_TRUE(timer->isCancelled());
    EXPECT_EQ(firings.size(), countAtCancel.get());
    ASSERT_GE(firings.size(), wanted);
    // Late firings are coalesced, so firing n comes no earlier than grid point n.
    for (size_t n = 0; n < firings.size(); ++n) {
        // For n = 3 the earliest time is 2 + 3 * 5 = 17 ms after arming.
        EXPECT_GE(firings[n], armed + deadline + interval * static_cast<int>(n)) << "firing " << n;
    }
}

TEST_F(ThreadQueueTest, TimerCancelledInsideItsHandlerFiresOnceAndLetsGoOfTheHandler) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    auto timer = queue->makeTimer();
    platform::TimerSource* const self = timer.get();

    auto capture = std::make_shared<int>(0);
    std::atomic<int> firings = 0;
    std::promise<void> firstFiring;
    timer->schedule(0ns, 1ms, 0ns);
    timer->setEventHandler([self, capture, &firings, &firstFiring] {
        if (++firings == 1) firstFiring.set_value();
        self->cancel();
    });
    timer->resume();

    auto fired = firstFiring.get_future();
    ASSERT_TRUE(arrives(fired));
    std::promise<void> later;
    // Runs only after the handler that signalled has returned, so the cancel has finished before
    // the assertions; at a 1 ms interval, 10 ms leaves room for any further firings to show.
    queue->asyncAfter(10ms, [&] { later.set_value(); });
    auto lookedAgain = later.get_future();
    ASSERT_TRUE(arrives(lookedAgain));

    EXPECT_EQ(firings, 1);
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_EQ(capture.use_count(), 1);
}

TEST_F(ThreadQueueTest, DestroyingAQueueDropsItsPendingTasksWithoutRunningThem) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    std::atomic<bool> ran = false;
    std::promise<void> released;
    {
        // The inner scope ends the local copy, leaving only the two pending tasks as holders:
        // released is fulfilled once both are destroyed.
        auto token = releaseSignal(released);
        queue->asyncAfter(1h, [token, &ran] { ran = true; });
        queue->asyncAfter(2h, [token, &ran] { ran = true; });
    }
    queue.reset();

    auto dropped = released.get_future();
    EXPECT_TRUE(arrives(dropped));
    EXPECT_FALSE(ran);
}

TEST_F(ThreadQueueTest, TaskHoldingTheLastReferenceToItsQueueEndsItOnItsOwnThread) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    std::promise<void> gate;
    auto gateOpened = gate.get_future().share();
    // Blocks the worker until the test has dropped its own reference; otherwise the last reference
    // could go on the test thread.
    queue->async([gateOpened] { gateOpened.wait_for(generousTimeout); });

    std::promise<void> pendingReleased;
    queue->asyncAfter(1h, [token = releaseSignal(pendingReleased)] {});
    std::promise<void> lastTaskRan;
    // The task's copy becomes the last reference after the reset, so the queue ends when the
    // worker destroys this task. The pending one-hour task then lets go of its token without
    // running.
    queue->async([queue, &lastTaskRan] { lastTaskRan.set_value(); });
    queue.reset();
    gate.set_value();

    auto ran = lastTaskRan.get_future();
    auto dropped = pendingReleased.get_future();
    ASSERT_TRUE(arrives(ran));
    EXPECT_TRUE(arrives(dropped));
}

TEST_F(ThreadQueueTest, RunningTimerKeepsItsQueueAliveUntilCancelled) {
    auto queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    std::promise<void> pendingReleased;
    queue->asyncAfter(1h, [token = releaseSignal(pendingReleased)] {});

    auto timer = queue->makeTimer();
    platform::TimerSource* const self = timer.get();
    std::atomic<int> firings = 0;
    std::promise<void> started;
    std::promise<void> ownerLetGo;
    auto ownerGone = ownerLetGo.get_future().share();
    timer->schedule(0ns, 1ms, 0ns);
    timer->setEventHandler([self, &firings, &started, ownerGone] {
        const int count = ++firings;
        if (count == 1) {
            started.set_value();
            // Holds the first firing until the test has let go of the queue, so firings 2 and 3
            // happen without the test's reference to it.
            ownerGone.wait_for(generousTimeout);
        }
        if (count == 3) self->cancel();
    });
    timer->resume();
    auto firstFiring = started.get_future();
    ASSERT_TRUE(arrives(firstFiring));

    // The owner lets go of the queue: the timer goes on firing until its handler cancels it, and
    // the cancel then ends the queue from its own worker, dropping its pending task.
    std::weak_ptr<platform::SerialQueue> weakQueue = queue;
    queue.reset();
    ownerLetGo.set_value();
    auto dropped = pendingReleased.get_future();
    ASSERT_TRUE(arrives(dropped));
    EXPECT_EQ(firings, 3);
    EXPECT_TRUE(timer->isCancelled());
    // The reference count reaches zero before the queue's destruction drops the pending task, so
    // the token's release implies that this pointer has expired.
    EXPECT_TRUE(weakQueue.expired());
}

TEST(MonotonicHostClockTest, ReadsTheSteadyClockInNanoseconds) {
    const MonotonicHostClock clock;
    auto steadyNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    // The two steady clock readings bracket the host clock's, which can fall between them because
    // both count nanoseconds from the same epoch.
    const auto before = steadyNs();
    const platform::MediaTime first = clock.now();
    const platform::MediaTime second = clock.now();
    const auto after = steadyNs();

    EXPECT_TRUE(first.isNumeric());
    EXPECT_EQ(first.timescale, 1'000'000'000);
    EXPECT_LE(before, first.value);
    EXPECT_LE(first.value, second.value);
    EXPECT_LE(second.value, after);
    EXPECT_GE(platform::hostNowNs(clock), static_cast<uint64_t>(after));
}

}  // namespace
}  // namespace lumivane::threads
