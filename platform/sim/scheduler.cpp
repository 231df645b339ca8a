/*
 * Runs serial queues, timers and clocks on virtual time, which moves only as the scheduler is
 * advanced, stalled or held. Queues and timers turn their requests into `post`, and `runOne` takes
 * the tasks out again and runs them on the caller's thread. They hold the scheduler weakly, so a
 * request made after it is gone does nothing. A task may call `hold`, which runs other queues'
 * tasks from inside it, so `runningQueue_` and `limitNs_` are saved and restored around such
 * nesting.
 */
#include "platform/sim/scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace lumivane::sim {

namespace {

using platform::Task;

class SimHostClock final : public platform::HostClock {
public:
    explicit SimHostClock(std::weak_ptr<Scheduler> scheduler, uint64_t startNs)
        : scheduler_(std::move(scheduler)), lastNs_(startNs) {}

    // Once the scheduler is gone the clock repeats its own last reading, or `startNs` if it was
    // never read, so its time does not jump back.
    platform::MediaTime now() const override {
        if (auto scheduler = scheduler_.lock()) lastNs_ = scheduler->nowNs();
        return platform::MediaTime::fromNanoseconds(static_cast<int64_t>(lastNs_));
    }

private:
    std::weak_ptr<Scheduler> scheduler_;
    mutable uint64_t lastNs_;
};

class SimWallClock final : public platform::WallClock {
public:
    SimWallClock(std::weak_ptr<Scheduler> scheduler, uint64_t startNs)
        : scheduler_(std::move(scheduler)), startNs_(startNs) {}

    platform::Date now() const override {
        auto scheduler = scheduler_.lock();
        if (!scheduler) return Scheduler::startDate;
        // The offset shifts the date alone: with 5 s elapsed and an offset of -2 s, the date is 3
        // s after `startDate`.
        const auto elapsed = Nanoseconds(scheduler->nowNs() - startNs_) + scheduler->wallClockOffset();
        return Scheduler::startDate + std::chrono::duration_cast<platform::Date::duration>(elapsed);
    }

private:
    std::weak_ptr<Scheduler> scheduler_;
    uint64_t startNs_;
};

class SimTimer final : public platform::TimerSource, public std::enable_shared_from_this<SimTimer> {
public:
    SimTimer(std::weak_ptr<Scheduler> scheduler, uint64_t queue) : scheduler_(std::move(scheduler)), queue_(queue) {}

    void schedule(Nanoseconds deadline, Nanoseconds interval, Nanoseconds leeway) override {
        deadline_ = std::max(deadline, Nanoseconds::zero());
        interval_ = std::max(interval, Nanoseconds::zero());
        leeway_ = leeway;
        scheduled_ = true;
        if (resumed_) arm();
    }
    void setEventHandler(Task handler) override { handler_ = std::move(handler); }
    void resume() override {
        if (resumed_) return;
        resumed_ = true;
        if (scheduled_) arm();
    }
    void cancel() override {
        cancelled_ = true;
        handler_ = nullptr;
    }
    bool isCancelled() const override { return cancelled_; }

private:
    // The deadline counts from arming, so a timer scheduled before `resume` starts counting at
    // `resume`. Raising the generation retires a firing already posted, which stays in the
    // scheduler and returns early from `fire`.
    void arm() {
        if (cancelled_) return;
        auto scheduler = scheduler_.lock();
        if (!scheduler) return;
        post(*scheduler, ++generation_, scheduler->nowNs() + static_cast<uint64_t>(deadline_.count()));
    }

    void post(Scheduler& scheduler, uint64_t generation, uint64_t dueNs) {
        scheduler.post(dueNs, [self = shared_from_this(), generation, dueNs] { self->fire(generation, dueNs); }, queue_);
    }

    void fire(uint64_t generation, uint64_t dueNs) {
        if (cancelled_ || generation != generation_) return;
        if (handler_) {
            Task handler = handler_;  // the handler may cancel the timer and drop its own closure
            handler();
        }
        auto scheduler = scheduler_.lock();
        // The handler may have cancelled or rescheduled the timer, and a new schedule has posted
        // its own firing. A zero interval makes the timer fire once.
        if (cancelled_ || interval_.count() == 0 || !scheduler || generation != generation_) return;
        const auto interval = static_cast<uint64_t>(interval_.count());
        const uint64_t now = scheduler->nowNs();
        uint64_t next = dueNs + interval;
        // Missed ticks are skipped and the original rhythm is kept. Due at 100 with interval 10
        // and now 135, 110 has passed, so next is 100 + 10 * (35 / 10 + 1) = 140.
        if (next <= now) next = dueNs + interval * ((now - dueNs) / interval + 1);
        post(*scheduler, generation, next);
    }

    std::weak_ptr<Scheduler> scheduler_;
    const uint64_t queue_;
    Task handler_;
    Nanoseconds deadline_{0};
    Nanoseconds interval_{0};
    Nanoseconds leeway_{0};
    bool scheduled_ = false;
    bool resumed_ = false;
    bool cancelled_ = false;
    uint64_t generation_ = 0;
};

class SimQueue final : public platform::SerialQueue {
public:
    SimQueue(std::weak_ptr<Scheduler> scheduler, std::string label, uint64_t number)
        : scheduler_(std::move(scheduler)), label_(std::move(label)), number_(number) {}

    const std::string& label() const override { return label_; }
    void async(Task task) override { asyncAfter(Nanoseconds::zero(), std::move(task)); }
    void asyncAfter(Nanoseconds delay, Task task) override {
        if (auto scheduler = scheduler_.lock()) {
            scheduler->post(scheduler->nowNs() + static_cast<uint64_t>(std::max(delay, Nanoseconds::zero()).count()),
                            std::move(task), number_);
        }
    }
    std::shared_ptr<platform::TimerSource> makeTimer() override {
        return std::make_shared<SimTimer>(scheduler_, number_);
    }

private:
    std::weak_ptr<Scheduler> scheduler_;
    std::string label_;
    const uint64_t number_;
};

}  // namespace

std::shared_ptr<Scheduler> Scheduler::create(uint64_t startNs) {
    auto scheduler = std::shared_ptr<Scheduler>(new Scheduler(startNs));
    // The clocks take a weak pointer to the scheduler, which needs a `shared_ptr` that already
    // owns it, so they are made after construction.
    scheduler->clock_ = std::make_shared<SimHostClock>(scheduler, startNs);
    scheduler->wallClock_ = std::make_shared<SimWallClock>(scheduler, startNs);
    return scheduler;
}

Scheduler::~Scheduler() {
    // Set first, so that closures posting while they are destroyed add nothing and the loop ends.
    shuttingDown_ = true;
    while (!tasks_.empty()) {
        // Move the task out before popping: its captures may post while being destroyed.
        Task dropped = std::move(const_cast<Entry&>(tasks_.top()).task);
        tasks_.pop();
    }
}

std::shared_ptr<platform::SerialQueue> Scheduler::makeSerialQueue(const std::string& label, platform::QueueQoS) {
    return std::make_shared<SimQueue>(weak_from_this(), label, makeQueueNumber());
}

std::shared_ptr<platform::HostClock> Scheduler::hostClock() { return clock_; }

std::shared_ptr<platform::WallClock> Scheduler::wallClock() { return wallClock_; }

void Scheduler::post(uint64_t dueNs, platform::Task task, uint64_t queue) {
    if (shuttingDown_ || !task) return;
    tasks_.push(Entry{dueNs, nextSequence_++, std::move(task), queue});
}

// Runs at most one task due by `limitNs` and tells whether one ran. Tasks of a held queue are set
// aside in `deferred_` on the way, and the search goes on; queue 0 is never held.
bool Scheduler::runOne(uint64_t limitNs) {
    while (!tasks_.empty() && tasks_.top().dueNs <= limitNs) {
        Entry entry = std::move(const_cast<Entry&>(tasks_.top()));
        tasks_.pop();
        if (entry.queue != 0 && std::find(heldQueues_.begin(), heldQueues_.end(), entry.queue) != heldQueues_.end()) {
            deferred_.push_back(std::move(entry));
            continue;
        }
        // An overdue task runs at the current time, not at its earlier due time, so time never
        // goes back.
        nowNs_ = std::max(nowNs_, entry.dueNs);
        const uint64_t outer = std::exchange(runningQueue_, entry.queue);
        entry.task();
        runningQueue_ = outer;
        return true;
    }
    return false;
}

void Scheduler::advance(Nanoseconds duration) {
    advanceTo(nowNs_ + static_cast<uint64_t>(std::max(duration, Nanoseconds::zero()).count()));
}

void Scheduler::advanceTo(uint64_t hostNs) {
    const uint64_t target = std::max(hostNs, nowNs_);
    const uint64_t outer = std::exchange(limitNs_, target);
    while (runOne(target)) {
    }
    limitNs_ = outer;
    nowNs_ = std::max(nowNs_, target);
}

// Runs what is due now without moving time on itself. `nowNs_` is read again each round, so if a
// task stalls, the tasks that fell due meanwhile run too.
void Scheduler::runUntilIdle() {
    const uint64_t outer = std::exchange(limitNs_, std::numeric_limits<uint64_t>::max());
    while (runOne(nowNs_)) {
    }
    limitNs_ = outer;
}

void Scheduler::stall(Nanoseconds duration) { nowNs_ += static_cast<uint64_t>(std::max(duration, Nanoseconds::zero()).count()); }

// Keeps the running task's queue busy for `duration` while other queues go on. At 100 with a limit
// of 120, holding for 50 runs other queues' tasks due up to 120, then sets the time to 150.
// Outside a numbered queue it is a plain stall.
void Scheduler::hold(Nanoseconds duration) {
    const uint64_t queue = runningQueue_;
    if (queue == 0) {
        stall(duration);
        return;
    }
    const uint64_t until = nowNs_ + static_cast<uint64_t>(std::max(duration, Nanoseconds::zero()).count());
    heldQueues_.push_back(queue);
    // Nothing due after the end of the test's `advance` runs; the rest of the hold is a stall.
    while (runOne(std::min(until, limitNs_))) {
    }
    nowNs_ = std::max(nowNs_, until);
    heldQueues_.erase(std::find(heldQueues_.begin(), heldQueues_.end(), queue));
    runningQueue_ = queue;
    // The queue's tasks that fell due meanwhile run next, in their order.
    auto ready = std::stable_partition(deferred_.begin(), deferred_.end(), [&](const Entry& entry) {
        // Tasks of a queue still held by an enclosing `hold` stay deferred; the rest return with
        // their first due time and sequence number.
        return std::find(heldQueues_.begin(), heldQueues_.end(), entry.queue) != heldQueues_.end();
    });
    for (auto it = ready; it != deferred_.end(); ++it) tasks_.push(std::move(*it));
    deferred_.erase(ready, deferred_.end());
}

}  // namespace lumivane::sim
