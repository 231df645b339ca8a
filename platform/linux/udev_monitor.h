#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "platform/base/host_clock.h"
#include "platform/linux/system_calls.h"
#include "platform/base/serial_queue.h"

namespace lumivane::linux_os {

// Hears udev's events for one subsystem and hands each to its handler on its queue, until stopped
// or destroyed. The wait for events never blocks the queue longer than `pollTimeout`.
//
// Any thread for `stop`; everything else on its queue.
class UdevMonitor final : public std::enable_shared_from_this<UdevMonitor> {
public:
    static constexpr std::chrono::milliseconds pollTimeout{250};
    static constexpr size_t eventsPerWake = 64;

    using Handler = std::function<void(const UdevEvent& event)>;

    // Fails with the errno when udev cannot be reached.
    static std::variant<std::shared_ptr<UdevMonitor>, int> start(std::shared_ptr<SystemCalls> calls,
                                                                 std::shared_ptr<platform::SerialQueue> queue,
                                                                 std::shared_ptr<platform::HostClock> clock,
                                                                 const std::string& subsystem, Handler handler);
    ~UdevMonitor();

    void stop();

private:
    UdevMonitor(std::shared_ptr<SystemCalls> calls, std::shared_ptr<platform::SerialQueue> queue,
                std::shared_ptr<platform::HostClock> clock, int fd, Handler handler)
        : calls_(std::move(calls)), queue_(std::move(queue)), clock_(std::move(clock)), fd_(fd),
          handler_(std::move(handler)) {}
    void listen();

    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::shared_ptr<platform::HostClock> clock_;
    const int fd_;
    const Handler handler_;
    std::atomic<bool> stopped_ = false;
};

}  // namespace lumivane::linux_os
