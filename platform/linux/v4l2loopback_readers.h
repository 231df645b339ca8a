#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/system_calls.h"
#include "platform/base/serial_queue.h"

namespace lumivane::linux_os {

// Who reads the loopback node: the processes other than this one that hold it open. v4l2loopback
// tells nobody when a reader comes or goes, so this checks at a low rate, and lists the processes'
// open files (/proc/*/fd, as far as this user may see them) only after a watch on the node saw it
// opened or closed. Apps that merely probe the node count while they hold it open.
//
// Lives on one serial queue; `onChange` runs there with the new count.
class V4l2LoopbackReaders final : public std::enable_shared_from_this<V4l2LoopbackReaders> {
public:
    static constexpr std::chrono::milliseconds checkInterval{1000};

    static std::shared_ptr<V4l2LoopbackReaders> create(std::shared_ptr<SystemCalls> calls,
                                                       std::shared_ptr<platform::SerialQueue> queue,
                                                       const std::string& devicePath, std::function<void(int)> onChange);
    ~V4l2LoopbackReaders();

    // Counts at once, then every `checkInterval`. On the queue.
    void start();
    void stop();
    int readerCount() const { return readers_; }

private:
    V4l2LoopbackReaders(std::shared_ptr<SystemCalls> calls, std::shared_ptr<platform::SerialQueue> queue, std::string devicePath,
                        std::function<void(int)> onChange)
        : calls_(std::move(calls)), queue_(std::move(queue)), devicePath_(std::move(devicePath)), onChange_(std::move(onChange)) {}

    void check();
    int countReaders();

    const std::shared_ptr<SystemCalls> calls_;
    const std::shared_ptr<platform::SerialQueue> queue_;
    const std::string devicePath_;
    const std::function<void(int)> onChange_;
    std::shared_ptr<platform::TimerSource> timer_;
    int watch_ = -1;  // none while the watch could not be set up: then every check lists
    bool counted_ = false;
    int readers_ = 0;
};

}  // namespace lumivane::linux_os
