#pragma once

#include <cstdint>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "platform/base/host_clock.h"
#include "platform/base/serial_queue.h"
#include "platform/base/wall_clock.h"

namespace lumivane::sim {

using platform::Nanoseconds;

// Runs every simulated queue, timer and delayed task on the calling thread, in virtual time.
//
// Contract:
// - Tasks run in the order of their due times; tasks due at the same time run in the order they
//   were submitted (a sequence counter breaks ties), whatever queue they belong to.
// - One task finishes before the next starts, so every queue is serial; only a task that holds up
//   its queue (`hold`, a call blocked in the system) lets the other queues' tasks run meanwhile.
// - Time moves only when the test says so (`advance`, `stall`) or a task holds up its queue; a
//   task sees the time at which it runs, which is its due time unless the scheduler was stalled
//   or its queue held past it.
// - A repeating timer fires on its grid (first deadline, then every interval). When the scheduler
//   was stalled past several firings, they are coalesced into one late firing and the timer goes
//   on at the next grid point after it, as the system's timers do.
// - Destroying the scheduler drops every pending task; queues and timers outliving it do nothing.
//
// Single thread: the test's.
class Scheduler final : public platform::QueueFactory, public std::enable_shared_from_this<Scheduler> {
public:
    // Host time starts well past zero, as on a machine that has been up for a while.
    static constexpr uint64_t defaultStartNs = 1'000'000'000'000;

    static std::shared_ptr<Scheduler> create(uint64_t startNs = defaultStartNs);
    ~Scheduler() override;

    std::shared_ptr<platform::SerialQueue> makeSerialQueue(const std::string& label,
                                                           platform::QueueQoS qos = platform::QueueQoS::unspecified) override;
    // The host clock that reads this scheduler's virtual time (timescale 10^9).
    std::shared_ptr<platform::HostClock> hostClock();
    // The calendar clock that moves with virtual time, starting at `startDate`.
    std::shared_ptr<platform::WallClock> wallClock();
    // Sets the calendar clock on (or back, with a negative amount), as the user or the network time
    // service does; host time goes on unchanged.
    void moveWallClock(Nanoseconds by) { wallClockOffset_ += by; }
    Nanoseconds wallClockOffset() const { return wallClockOffset_; }
    // 16 December 2026, 09:00 UTC.
    static constexpr platform::Date startDate = platform::Date(std::chrono::seconds(1'797'411'600));

    uint64_t nowNs() const { return nowNs_; }

    // Runs every task due up to now + duration, in order, then leaves the clock at now + duration.
    void advance(Nanoseconds duration);
    // Runs every task due up to the given host time (not before now), then leaves the clock there.
    void advanceTo(uint64_t hostNs);
    // Runs the tasks due now, including those they submit for now; the clock does not move.
    void runUntilIdle();
    // Moves the clock on without running anything, as if every queue were held up; overdue tasks
    // run late at the next advance or runUntilIdle.
    void stall(Nanoseconds duration);
    // Holds up the queue of the task running now for `duration`, as a call that blocks in the
    // system (a device stuck in its driver, a USB request running out of its time-out): the other
    // queues' tasks due meanwhile run, in order, while this queue's wait; then the clock is at least
    // `duration` on and the task goes on. Tasks due after the end of the running `advance` do not
    // run: a hold reaching past it stalls the rest, and the clock may end past that `advance`.
    // Outside a queue's task it is `stall`.
    void hold(Nanoseconds duration);
    // Tasks and timer firings waiting to run.
    size_t pendingCount() const { return tasks_.size(); }

    // Used by the simulated queues and timers: `queue` names the queue the task runs on (0: none).
    void post(uint64_t dueNs, platform::Task task, uint64_t queue = 0);
    // A number for a new queue, by which its tasks are told apart.
    uint64_t makeQueueNumber() { return ++lastQueueNumber_; }

private:
    struct Entry {
        uint64_t dueNs;
        uint64_t sequence;
        platform::Task task;
        uint64_t queue;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.sequence > b.sequence;
        }
    };

    explicit Scheduler(uint64_t startNs) : nowNs_(startNs) {}
    // Runs the earliest task if it is due by `limitNs`; the clock moves to its due time if later.
    bool runOne(uint64_t limitNs);

    uint64_t nowNs_;
    uint64_t nextSequence_ = 0;
    bool shuttingDown_ = false;
    std::priority_queue<Entry, std::vector<Entry>, Later> tasks_;
    uint64_t lastQueueNumber_ = 0;
    // The queue whose task runs now (0: none), the queues held up by `hold`, and the tasks of held
    // queues that fell due meanwhile, given back when their queue is free.
    uint64_t runningQueue_ = 0;
    uint64_t limitNs_ = 0;  // the end of the running `advance`
    std::vector<uint64_t> heldQueues_;
    std::vector<Entry> deferred_;
    Nanoseconds wallClockOffset_{0};
    std::shared_ptr<platform::HostClock> clock_;
    std::shared_ptr<platform::WallClock> wallClock_;
};

}  // namespace lumivane::sim
