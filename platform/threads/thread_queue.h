#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/serial_queue.h"

namespace lumivane::threads {

// A serial queue with its own worker thread: tasks run on that thread one at a time, in due-time
// order, tasks due at the same moment in submission order. Any thread may submit. Destroying the
// queue drops its pending tasks and stops the worker once the running task returns; one of the
// queue's own tasks may drop the last reference to it.
class ThreadSerialQueue final : public platform::SerialQueue,
                                public std::enable_shared_from_this<ThreadSerialQueue> {
public:
    using Clock = std::chrono::steady_clock;

    // None when the worker thread cannot be started.
    static std::shared_ptr<ThreadSerialQueue> create(std::string label);
    ~ThreadSerialQueue() override;

    ThreadSerialQueue(const ThreadSerialQueue&) = delete;
    ThreadSerialQueue& operator=(const ThreadSerialQueue&) = delete;

    const std::string& label() const override { return label_; }
    void async(platform::Task task) override;
    void asyncAfter(platform::Nanoseconds delay, platform::Task task) override;
    // A timer firing on this queue. Until it is cancelled it keeps the queue alive, as a running
    // timer must; cancelling lets go of the queue.
    std::shared_ptr<platform::TimerSource> makeTimer() override;

    // Runs `task` on this queue once `due` has come. Used by the queue's timers.
    void post(Clock::time_point due, platform::Task task);

private:
    struct Worker;

    ThreadSerialQueue(std::string label, std::shared_ptr<Worker> worker, std::thread thread);

    const std::string label_;
    // Shared with the worker thread, so that a worker left to finish on its own still has it.
    const std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

// Makes `ThreadSerialQueue`s; the quality of service is not used. Any thread.
class ThreadQueueFactory final : public platform::QueueFactory {
public:
    // None when the queue's worker thread cannot be started.
    std::shared_ptr<platform::SerialQueue> makeSerialQueue(const std::string& label,
                                                           platform::QueueQoS qos = platform::QueueQoS::unspecified) override;
};

}  // namespace lumivane::threads
