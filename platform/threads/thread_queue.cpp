#include "platform/threads/thread_queue.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace lumivane::threads {

using platform::Nanoseconds;
using platform::Task;
using Clock = ThreadSerialQueue::Clock;

namespace {

// `from` + `delay`, a negative delay counting as none, saturating at the end of time.
Clock::time_point dueAfter(Clock::time_point from, Nanoseconds delay) {
    const auto wait = std::chrono::duration_cast<Clock::duration>(std::max(delay, Nanoseconds::zero()));
    if (wait > Clock::time_point::max() - from) return Clock::time_point::max();
    return from + wait;
}

// The first point of the grid `due` + k × `interval` (k ≥ 1) that is after `now`: firings missed
// while the queue was busy are coalesced into the one that is running.
Clock::time_point nextGridPoint(Clock::time_point due, Clock::duration interval, Clock::time_point now) {
    const auto elapsed = now > due ? now - due : Clock::duration::zero();
    const auto steps = elapsed / interval + 1;
    if (steps > (Clock::time_point::max() - due) / interval) return Clock::time_point::max();
    return due + interval * steps;
}

// One arming of a timer, posted outside the timer's lock.
struct Firing {
    std::shared_ptr<ThreadSerialQueue> queue;
    uint64_t generation;
    Clock::time_point due;
};

// A timer source on a `ThreadSerialQueue`. Any thread: guarded by `lock`; the handler runs on the
// queue's worker, never under the lock, so it may cancel or reschedule its own timer.
class ThreadTimer final : public platform::TimerSource, public std::enable_shared_from_this<ThreadTimer> {
public:
    explicit ThreadTimer(std::shared_ptr<ThreadSerialQueue> queue) : queue_(std::move(queue)) {}

    // The leeway is not used: a firing comes as soon as the worker can run it.
    void schedule(Nanoseconds deadline, Nanoseconds interval, Nanoseconds /*leeway*/) override {
        std::optional<Firing> firing;
        {
            std::lock_guard guard(lock);
            deadline_ = std::max(deadline, Nanoseconds::zero());
            interval_ = std::max(interval, Nanoseconds::zero());
            scheduled_ = true;
            if (resumed_) firing = arm();
        }
        if (firing) post(std::move(*firing));
    }

    void setEventHandler(Task handler) override {
        std::lock_guard guard(lock);
        if (!cancelled_) std::swap(handler_, handler);
        // The handler given up is destroyed after the lock is released (the guard goes first).
    }

    void resume() override {
        std::optional<Firing> firing;
        {
            std::lock_guard guard(lock);
            if (resumed_) return;
            resumed_ = true;
            if (scheduled_) firing = arm();
        }
        if (firing) post(std::move(*firing));
    }

    void cancel() override {
        // Either may hold the last reference to the queue; both go after the lock is released.
        Task handler;
        std::shared_ptr<ThreadSerialQueue> queue;
        std::lock_guard guard(lock);
        cancelled_ = true;
        handler = std::move(handler_);
        queue = std::move(queue_);
    }

    bool isCancelled() const override {
        std::lock_guard guard(lock);
        return cancelled_;
    }

private:
    std::optional<Firing> arm() {
        if (cancelled_ || !queue_) return std::nullopt;
        return Firing{queue_, ++generation_, dueAfter(Clock::now(), deadline_)};
    }

    void post(Firing firing) {
        firing.queue->post(firing.due, [self = shared_from_this(), generation = firing.generation, due = firing.due] {
            self->fire(generation, due);
        });
    }

    void fire(uint64_t generation, Clock::time_point due) {
        Task handler;
        {
            std::lock_guard guard(lock);
            if (cancelled_ || generation != generation_) return;
            handler = handler_;  // a copy: the handler may cancel the timer and so drop its own closure
        }
        if (handler) handler();
        std::optional<Firing> next;
        {
            std::lock_guard guard(lock);
            if (cancelled_ || generation != generation_ || interval_ == Nanoseconds::zero() || !queue_) return;
            next = Firing{queue_, generation, nextGridPoint(due, interval_, Clock::now())};
        }
        post(std::move(*next));
    }

    mutable std::mutex lock;
    std::shared_ptr<ThreadSerialQueue> queue_;
    Task handler_;
    Nanoseconds deadline_{0};
    Nanoseconds interval_{0};
    bool scheduled_ = false;
    bool resumed_ = false;
    bool cancelled_ = false;
    // Bumped at every arming, so that a firing of an earlier schedule does nothing.
    uint64_t generation_ = 0;
};

}  // namespace

// The state the queue shares with its worker thread. Any thread: guarded by `lock`; tasks are
// run and destroyed outside it, since a task's captures may submit to or destroy the queue.
struct ThreadSerialQueue::Worker {
    std::mutex lock;
    std::condition_variable wakeup;
    // Keyed by due time, then by submission sequence.
    std::map<std::pair<Clock::time_point, uint64_t>, Task> tasks;
    uint64_t nextSequence = 0;
    bool stopping = false;

    void post(Clock::time_point due, Task task) {
        Task refused;
        {
            std::lock_guard guard(lock);
            if (stopping) {
                refused = std::move(task);
                return;
            }
            tasks.emplace(std::pair{due, nextSequence++}, std::move(task));
        }
        wakeup.notify_one();
    }

    void stop() {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        wakeup.notify_one();
    }

    void run() {
        std::unique_lock guard(lock);
        while (!stopping) {
            if (tasks.empty()) {
                wakeup.wait(guard);
                continue;
            }
            const auto first = tasks.begin();
            if (first->first.first > Clock::now()) {
                wakeup.wait_until(guard, first->first.first);
                continue;
            }
            Task task = std::move(first->second);
            tasks.erase(first);
            guard.unlock();
            task();
            task = nullptr;
            guard.lock();
        }
        auto dropped = std::move(tasks);
        tasks.clear();
        guard.unlock();
        dropped.clear();
    }
};

std::shared_ptr<ThreadSerialQueue> ThreadSerialQueue::create(std::string label) {
    auto worker = std::make_shared<Worker>();
    std::thread thread;
    try {
        thread = std::thread([worker] { worker->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::shared_ptr<ThreadSerialQueue>(new ThreadSerialQueue(std::move(label), std::move(worker), std::move(thread)));
}

ThreadSerialQueue::ThreadSerialQueue(std::string label, std::shared_ptr<Worker> worker, std::thread thread)
    : label_(std::move(label)), worker_(std::move(worker)), thread_(std::move(thread)) {}

ThreadSerialQueue::~ThreadSerialQueue() {
    worker_->stop();
    // Dropped by one of its own tasks: the worker cannot wait for itself, so it is left to finish
    // that task and end on its own, keeping the shared state alive until then.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void ThreadSerialQueue::async(Task task) { post(Clock::now(), std::move(task)); }

void ThreadSerialQueue::asyncAfter(Nanoseconds delay, Task task) {
    post(dueAfter(Clock::now(), delay), std::move(task));
}

std::shared_ptr<platform::TimerSource> ThreadSerialQueue::makeTimer() {
    return std::make_shared<ThreadTimer>(shared_from_this());
}

void ThreadSerialQueue::post(Clock::time_point due, Task task) {
    if (task) worker_->post(due, std::move(task));
}

std::shared_ptr<platform::SerialQueue> ThreadQueueFactory::makeSerialQueue(const std::string& label, platform::QueueQoS) {
    return ThreadSerialQueue::create(label);
}

}  // namespace lumivane::threads
