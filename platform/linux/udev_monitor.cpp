/*
 * Turns a udev monitor descriptor into handler calls through a chain of short steps on a serial
 * queue. `start` opens the descriptor and queues the first `listen`; each `listen` polls, hands
 * over what arrived and queues the next. The queued steps hold only a weak pointer, so releasing
 * the last shared pointer ends the chain, and the destructor then closes the descriptor.
 */
#include "platform/linux/udev_monitor.h"

#include <poll.h>

namespace lumivane::linux_os {

std::variant<std::shared_ptr<UdevMonitor>, int> UdevMonitor::start(std::shared_ptr<SystemCalls> calls,
                                                                   std::shared_ptr<platform::SerialQueue> queue,
                                                                   std::shared_ptr<platform::HostClock> clock,
                                                                   const std::string& subsystem, Handler handler) {
    const int fd = calls->openUdevMonitor(subsystem);
    if (fd < 0) return -fd;
    auto monitor = std::shared_ptr<UdevMonitor>(
        new UdevMonitor(std::move(calls), std::move(queue), std::move(clock), fd, std::move(handler)));
    monitor->queue_->async([weak = std::weak_ptr<UdevMonitor>(monitor)] {
        if (auto self = weak.lock()) self->listen();
    });
    return monitor;
}

UdevMonitor::~UdevMonitor() { calls_->close(fd_); }

void UdevMonitor::stop() { stopped_ = true; }

void UdevMonitor::listen() {
    if (stopped_) return;
    const uint64_t startNs = platform::hostNowNs(*clock_);
    short revents = 0;
    const int ready = retryOnInterrupt([&] { return calls_->poll(fd_, POLLIN, revents, pollTimeout); });
    size_t received = 0;
    if (ready > 0) {
        // The cap lets other work on the queue have its turn: of 100 waiting events, 64 go out now
        // and the others in the next step.
        while (received < eventsPerWake && !stopped_) {
            auto event = calls_->receiveUdevEvent(fd_);
            if (!event) break;
            ++received;
            handler_(*event);
        }
    }
    // The handler may have called `stop`, so nothing more is queued then.
    if (stopped_) return;
    auto next = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->listen();
    };
    // As in the capture loop: a wait that came back early, with nothing, waits out its rest.
    const auto elapsed = std::chrono::nanoseconds(platform::hostNowNs(*clock_) - startNs);
    // An empty poll that returns after 50 ms leaves 200 ms to wait, which keeps a descriptor that
    // wakes at once from spinning the queue.
    const auto rest = std::chrono::nanoseconds(pollTimeout) - elapsed;
    if (received > 0 || rest <= std::chrono::nanoseconds::zero()) {
        queue_->async(std::move(next));
    } else {
        queue_->asyncAfter(rest, std::move(next));
    }
}

}  // namespace lumivane::linux_os
