#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lumivane::platform {

using Nanoseconds = std::chrono::nanoseconds;
using Task = std::function<void()>;

// A repeating timer that fires its handler on the queue it was made on. Made suspended: set the
// handler, schedule it, then resume it. Cancelling stops all later firings; a firing already
// running finishes. Any thread.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    // First firing `deadline` from now (zero: at once), then every `interval`. `leeway` is how
    // late a firing may come; zero asks for none.
    virtual void schedule(Nanoseconds deadline, Nanoseconds interval, Nanoseconds leeway) = 0;
    virtual void setEventHandler(Task handler) = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// A serial queue: tasks run one at a time, in the order they became due; tasks due at the same
// moment run in the order they were submitted. Any thread may submit.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;
    virtual const std::string& label() const = 0;
    virtual void async(Task task) = 0;
    virtual void asyncAfter(Nanoseconds delay, Task task) = 0;
    virtual std::shared_ptr<TimerSource> makeTimer() = 0;
};

// Quality of service asked for a queue; the implementation may ignore it.
enum class QueueQoS { unspecified, userInteractive };

// Makes serial queues. Implemented by the real threads and by the simulated scheduler.
class QueueFactory {
public:
    virtual ~QueueFactory() = default;
    virtual std::shared_ptr<SerialQueue> makeSerialQueue(const std::string& label,
                                                         QueueQoS qos = QueueQoS::unspecified) = 0;
};

}  // namespace lumivane::platform
