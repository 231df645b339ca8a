/*
 * Checks a scheduler whose clock is virtual: the tests move time by hand through advance,
 * advanceTo, stall and hold, then compare recorded runs and timer firings with exact nanosecond
 * times. Tasks and handlers append to vectors, which the assertions read once the driving call has
 * returned. The cases build up from due-time order, through late running after a stall and the
 * grids of repeating timers, to holds that nest across queues and to what remains once the
 * scheduler is gone.
 */
#include "platform/sim/scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumivane::sim {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t start = Scheduler::defaultStartNs;
// A plain count of nanoseconds, not a duration: 10 * ms is the integer 10'000'000 for comparing
// with nowNs(), while 10ms is a chrono literal for delays.
constexpr uint64_t ms = 1'000'000;

// One task's run: what it was and the host time it saw.
struct TaskRun {
    std::string name;
    uint64_t atNs;

    friend bool operator==(const TaskRun&, const TaskRun&) = default;
};

std::ostream& operator<<(std::ostream& out, const TaskRun& run) { return out << run.name << " at " << run.atNs; }

class SchedulerTest : public ::testing::Test {
protected:
    // A task that records its name and the time it ran at.
    platform::Task record(std::string name) {
        // The time is read when the task runs, not when it is submitted, so a late task records
        // the late time. The name is copied in, because the parameter is gone by then.
        return [this, name] { runs.push_back({name, scheduler->nowNs()}); };
    }

    // A timer on `queue` that records every firing's time; scheduled but not yet resumed.
    std::shared_ptr<platform::TimerSource> recordingTimer(Nanoseconds deadline, Nanoseconds interval) {
        auto timer = queue->makeTimer();
        timer->schedule(deadline, interval, 0ns);
        timer->setEventHandler([this] { firings.push_back(scheduler->nowNs()); });
        return timer;
    }

    std::shared_ptr<Scheduler> scheduler = Scheduler::create();
    std::shared_ptr<platform::SerialQueue> queue = scheduler->makeSerialQueue("lumivane.first");
    std::shared_ptr<platform::SerialQueue> other = scheduler->makeSerialQueue("lumivane.second");
    std::vector<TaskRun> runs;
    std::vector<uint64_t> firings;
};

TEST_F(SchedulerTest, TasksRunInDueTimeOrderAndTiesInSubmissionOrderAcrossQueues) {
    queue->asyncAfter(20ms, record("first, 20 ms"));
    other->asyncAfter(10ms, record("second, 10 ms"));
    queue->asyncAfter(10ms, record("first, 10 ms"));
    other->async(record("second, now"));
    // Counts as due now, and so keeps its place by submission between the two undelayed tasks.
    queue->asyncAfter(-5ms, record("first, negative delay"));
    queue->async(record("first, now"));

    scheduler->advance(20ms);

    const std::vector<TaskRun> expected = {
        {"second, now", start},
        {"first, negative delay", start},
        {"first, now", start},
        {"second, 10 ms", start + 10 * ms},
        {"first, 10 ms", start + 10 * ms},
        {"first, 20 ms", start + 20 * ms},
    };
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(queue->label(), "lumivane.first");
}

TEST_F(SchedulerTest, AdvanceRunsWhatFallsDueWithinItAndLeavesTheClockAtItsEnd) {
    queue->asyncAfter(10ms, record("at 10 ms"));
    // One nanosecond past the end of the first advance: a task due exactly at the end runs, this
    // one stays pending.
    queue->asyncAfter(10ms + 1ns, record("just after 10 ms"));

    scheduler->advance(10ms);
    EXPECT_EQ(runs, (std::vector<TaskRun>{{"at 10 ms", start + 10 * ms}}));
    EXPECT_EQ(scheduler->nowNs(), start + 10 * ms);
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    scheduler->advanceTo(start);  // never backwards
    EXPECT_EQ(scheduler->nowNs(), start + 10 * ms);
    EXPECT_EQ(runs.size(), 1u);

    scheduler->advanceTo(start + 50 * ms);
    EXPECT_EQ(runs.back(), (TaskRun{"just after 10 ms", start + 10 * ms + 1}));
    EXPECT_EQ(scheduler->nowNs(), start + 50 * ms);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(SchedulerTest, TasksSubmittedDuringATaskRunAfterThoseAlreadyWaiting) {
    queue->async([this] {
        runs.push_back({"outer", scheduler->nowNs()});
        other->async(record("inner, now"));
        queue->asyncAfter(1ns, record("inner, 1 ns later"));
    });
    other->async(record("waiting, now"));

    // Runs what is due at the present time, including work added meanwhile, without moving the
    // clock, so the task 1 ns ahead stays pending.
    scheduler->runUntilIdle();
    EXPECT_EQ(runs, (std::vector<TaskRun>{{"outer", start}, {"waiting, now", start}, {"inner, now", start}}));
    EXPECT_EQ(scheduler->nowNs(), start);
    EXPECT_EQ(scheduler->pendingCount(), 1u);

    scheduler->advance(1ns);
    EXPECT_EQ(runs.back(), (TaskRun{"inner, 1 ns later", start + 1}));
}

TEST_F(SchedulerTest, StalledTasksRunLateAtTheNextRunAndSeeTheLateTime) {
    queue->asyncAfter(5ms, record("due at 5 ms"));
    queue->asyncAfter(30ms, record("due at 30 ms"));

    scheduler->stall(20ms);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(scheduler->nowNs(), start + 20 * ms);

    scheduler->runUntilIdle();
    EXPECT_EQ(runs, (std::vector<TaskRun>{{"due at 5 ms", start + 20 * ms}}));

    scheduler->advance(10ms);
    EXPECT_EQ(runs.back(), (TaskRun{"due at 30 ms", start + 30 * ms}));
}

TEST_F(SchedulerTest, RepeatingTimerFiresExactlyEveryInterval) {
    auto timer = recordingTimer(8ms, 8ms);
    timer->resume();

    scheduler->advance(80ms);

    std::vector<uint64_t> expected;
    for (uint64_t k = 1; k <= 10; ++k) expected.push_back(start + k * 8 * ms);
    EXPECT_EQ(firings, expected);
    timer->cancel();
}

TEST_F(SchedulerTest, TimerIsMadeSuspendedAndStartsItsGridWhenResumed) {
    auto timer = recordingTimer(8ms, 8ms);
    scheduler->advance(20ms);
    EXPECT_TRUE(firings.empty());

    timer->resume();
    // The grid counts from the resume at 20 ms, not from schedule(): 20 + 8 = 28, then 36.
    scheduler->advance(16ms);
    EXPECT_EQ(firings, (std::vector<uint64_t>{start + 28 * ms, start + 36 * ms}));
    timer->cancel();
}

TEST_F(SchedulerTest, TimerWithZeroDeadlineFiresAtOnceAndZeroIntervalFiresOnce) {
    auto timer = recordingTimer(0ns, 0ns);
    timer->resume();
    scheduler->runUntilIdle();
    scheduler->advance(1s);
    EXPECT_EQ(firings, (std::vector<uint64_t>{start}));
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(SchedulerTest, ReschedulingATimerReplacesItsGrid) {
    auto timer = recordingTimer(10ms, 10ms);
    timer->resume();
    scheduler->advance(15ms);
    // Called at 15 ms, so the new grid is 16, 20, 24. The old grid also had a point at 20 ms, and
    // the single entry there shows that it is gone.
    timer->schedule(1ms, 4ms, 0ns);
    scheduler->advance(10ms);
    EXPECT_EQ(firings, (std::vector<uint64_t>{start + 10 * ms, start + 16 * ms, start + 20 * ms, start + 24 * ms}));
    timer->cancel();
}

struct StallCase {
    const char* name;
    Nanoseconds stall;
    std::vector<uint64_t> expectedMs;  // firing times after the start, up to 60 ms
};

TEST_F(SchedulerTest, TimerStalledPastFiringsFiresOnceLateThenKeepsItsGrid) {
    // An 8 ms grid from 8 ms; the stall begins at 16 ms, right after a firing.
    const StallCase cases[] = {
        {"no stall", 0ms, {8, 16, 24, 32, 40, 48, 56}},
        {"less than one interval", 5ms, {8, 16, 24, 32, 40, 48, 56}},
        {"past one grid point", 10ms, {8, 16, 26, 32, 40, 48, 56}},
        {"past three grid points", 29ms, {8, 16, 45, 48, 56}},
        {"exactly onto a grid point", 16ms, {8, 16, 32, 40, 48, 56}},
    };
    for (const auto& c : cases) {
        auto fresh = Scheduler::create();
        auto timer = fresh->makeSerialQueue("lumivane.timer")->makeTimer();
        std::vector<uint64_t> firedMs;
        timer->schedule(8ms, 8ms, 1ms);
        timer->setEventHandler([&] { firedMs.push_back((fresh->nowNs() - start) / ms); });
        timer->resume();

        fresh->advance(16ms);
        fresh->stall(c.stall);
        // An absolute end, so the stall uses up part of the 60 ms. With 29 ms the clock goes from
        // 16 to 45, the points 24, 32 and 40 merge into one firing at 45, and the next is at 48,
        // not 53.
        fresh->advanceTo(start + 60 * ms);

        EXPECT_EQ(firedMs, c.expectedMs) << c.name;
        timer->cancel();
    }
}

TEST_F(SchedulerTest, CancelledTimerNeverFiresAgainAndLetsGoOfItsHandler) {
    auto timer = queue->makeTimer();
    auto capture = std::make_shared<int>(0);
    // The handler keeps a plain pointer: a shared one would make the timer own itself through its
    // handler.
    platform::TimerSource* const self = timer.get();
    timer->schedule(0ns, 8ms, 0ns);
    timer->setEventHandler([this, self, capture] {
        firings.push_back(scheduler->nowNs());
        if (firings.size() == 2) self->cancel();
    });
    timer->resume();

    scheduler->advance(100ms);

    EXPECT_EQ(firings, (std::vector<uint64_t>{start, start + 8 * ms}));
    EXPECT_TRUE(timer->isCancelled());
    // Only the local pointer is left, so the cancel destroyed the handler and its copy even though
    // the timer object still exists.
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(SchedulerTest, TimerCancelledFromAnotherTaskSkipsItsPendingFiring) {
    auto timer = recordingTimer(8ms, 8ms);
    timer->resume();
    // Falls between the firings at 8 and 16 ms, so the one already pending for 16 ms must be
    // skipped.
    queue->asyncAfter(12ms, [&timer] { timer->cancel(); });
    scheduler->advance(50ms);
    EXPECT_EQ(firings, (std::vector<uint64_t>{start + 8 * ms}));

    // A cancelled timer cannot be revived: neither resuming nor rescheduling adds a firing.
    timer->resume();
    timer->schedule(1ms, 1ms, 0ns);
    scheduler->advance(10ms);
    EXPECT_EQ(firings.size(), 1u);
}

TEST_F(SchedulerTest, HostClockReadsVirtualTime) {
    const auto clock = scheduler->hostClock();
    EXPECT_EQ(clock->now(), platform::MediaTime::make(static_cast<int64_t>(start), 1'000'000'000));

    std::vector<uint64_t> seen;
    queue->asyncAfter(3ms, [&] { seen.push_back(platform::hostNowNs(*clock)); });
    scheduler->advance(1500us);
    EXPECT_EQ(platform::hostNowNs(*clock), start + 1'500'000);
    scheduler->stall(2ms);
    // The task was due at 3 ms, but the clock stands at 1.5 + 2 = 3.5 ms after the stall, so it
    // reads 3.5 ms; the advance then ends at 4.5 ms.
    scheduler->advance(1ms);
    EXPECT_EQ(seen, (std::vector<uint64_t>{start + 3'500'000}));
    EXPECT_EQ(platform::hostNowNs(*clock), start + 4'500'000);

    const auto fromZero = Scheduler::create(0);
    EXPECT_EQ(platform::hostNowNs(*fromZero->hostClock()), 0u);
}

TEST_F(SchedulerTest, AHeldQueueLetsTheOtherQueuesRunOnTimeAndRunsItsOwnTasksAfterwards) {
    auto timer = other->makeTimer();
    timer->schedule(0ns, 10ms, 0ns);
    timer->setEventHandler([this] { firings.push_back(scheduler->nowNs()); });
    timer->resume();
    queue->async([this] {
        runs.push_back({"held", scheduler->nowNs()});
        // Keeps this queue busy for 35 ms while other queues go on running inside the call. The
        // nested hold from 15 to 45 ms has to return first, so this one returns at 45 ms instead
        // of 35 ms.
        scheduler->hold(35ms);
        runs.push_back({"held again", scheduler->nowNs()});
    });
    queue->asyncAfter(5ms, record("behind the held task"));
    other->asyncAfter(15ms, [this] {
        runs.push_back({"nested hold", scheduler->nowNs()});
        scheduler->hold(30ms);
    });

    scheduler->advance(60ms);

    // The other queue's timer keeps its 10 ms grid through both holds, except while its own queue
    // is held (15 … 45 ms), when it fires once late.
    EXPECT_EQ(firings, (std::vector<uint64_t>{start, start + 10 * ms, start + 45 * ms, start + 50 * ms, start + 60 * ms}));
    const std::vector<TaskRun> expected = {
        {"held", start},
        {"nested hold", start + 15 * ms},
        {"held again", start + 45 * ms},
        {"behind the held task", start + 45 * ms},
    };
    EXPECT_EQ(runs, expected);
    timer->cancel();
}

TEST_F(SchedulerTest, AHoldReachingPastTheEndOfAnAdvanceRunsNothingDueAfterItAndNeverTurnsTheClockBack) {
    // The hold lasts until 30 ms, but it runs the other queue's tasks only up to the advance's end
    // at 10 ms. The 15 ms task therefore waits for the next run and sees 30 ms.
    queue->async([this] { scheduler->hold(30ms); });
    other->asyncAfter(5ms, record("within the advance"));
    other->asyncAfter(15ms, record("after the advance"));
    scheduler->advance(10ms);
    EXPECT_EQ(runs, (std::vector<TaskRun>{{"within the advance", start + 5 * ms}}));
    EXPECT_EQ(scheduler->nowNs(), start + 30 * ms);
    scheduler->runUntilIdle();
    EXPECT_EQ(runs.back(), (TaskRun{"after the advance", start + 30 * ms}));
}

TEST_F(SchedulerTest, HoldingOutsideAQueueIsAStall) {
    queue->asyncAfter(1ms, record("late"));
    // No task is running, so there is no queue to hold: the clock moves on and nothing runs until
    // runUntilIdle().
    scheduler->hold(5ms);
    scheduler->runUntilIdle();
    EXPECT_EQ(runs, (std::vector<TaskRun>{{"late", start + 5 * ms}}));
}

TEST_F(SchedulerTest, TheWallClockCanBeSetBackWhileHostTimeGoesOn) {
    const auto wall = scheduler->wallClock();
    scheduler->advance(2s);
    // Shifts the wall clock only. The clock object fetched earlier reflects the move, and later
    // advances add to the shifted time.
    scheduler->moveWallClock(-1h);
    EXPECT_EQ(wall->now(), Scheduler::startDate + 2s - 1h);
    scheduler->advance(1s);
    EXPECT_EQ(wall->now(), Scheduler::startDate + 3s - 1h);
    EXPECT_EQ(scheduler->nowNs(), start + 3'000 * ms);
}

TEST_F(SchedulerTest, DestroyingTheSchedulerDropsPendingWorkAndLeavesQueuesInert) {
    auto capture = std::make_shared<int>(0);
    queue->asyncAfter(1ms, [capture, this] { runs.push_back({"dropped", 0}); });
    auto timer = recordingTimer(1ms, 1ms);
    timer->resume();

    // Destroys the scheduler although the queues and the timer are still held, so they cannot be
    // owning it. The pending closure goes too, which brings the count of capture back to 1.
    scheduler.reset();
    EXPECT_EQ(capture.use_count(), 1);

    // The recording task and handler would dereference the now empty scheduler pointer if they
    // ran, so these calls must do nothing.
    queue->async(record("after the end"));
    timer->schedule(0ns, 1ms, 0ns);
    auto lateTimer = other->makeTimer();
    lateTimer->schedule(0ns, 1ms, 0ns);
    lateTimer->resume();
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(firings.empty());
}

}  // namespace
}  // namespace lumivane::sim
