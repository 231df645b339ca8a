/*
 * Counts the processes that have the loopback node open by resolving their descriptors under /proc
 * and comparing them with the node's path. A repeating timer on the queue drives the checks. Once
 * a first count is made, a check polls the file watch and walks /proc only if something happened,
 * so an idle node costs one poll per tick.
 */
#include "platform/linux/v4l2loopback_readers.h"

#include <poll.h>

#include <algorithm>
#include <set>

namespace lumivane::linux_os {

namespace {

bool isNumber(const std::string& name) {
    // /proc also lists names such as "self" and "meminfo"; the all-digit ones are processes.
    return !name.empty() && name.size() <= 10 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::shared_ptr<V4l2LoopbackReaders> V4l2LoopbackReaders::create(std::shared_ptr<SystemCalls> calls,
                                                                 std::shared_ptr<platform::SerialQueue> queue,
                                                                 const std::string& devicePath, std::function<void(int)> onChange) {
    // /proc shows where each descriptor leads as a canonical path.
    const std::string canonical = calls->realPath(devicePath).value_or(devicePath);
    return std::shared_ptr<V4l2LoopbackReaders>(
        new V4l2LoopbackReaders(std::move(calls), std::move(queue), canonical, std::move(onChange)));
}

V4l2LoopbackReaders::~V4l2LoopbackReaders() { stop(); }

void V4l2LoopbackReaders::start() {
    if (timer_) return;
    const int watch = calls_->openFileWatch(devicePath_);
    watch_ = watch >= 0 ? watch : -1;
    // Makes the first check after a start count even without a watch event, since readers that
    // opened the node earlier raise none.
    counted_ = false;
    timer_ = queue_->makeTimer();
    // Held weakly because this object owns the timer: a strong capture would be a cycle, and the
    // destructor that cancels the timer would never run.
    timer_->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->check();
    });
    timer_->schedule(platform::Nanoseconds::zero(), checkInterval, checkInterval / 10);
    timer_->resume();
}

void V4l2LoopbackReaders::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    if (watch_ >= 0) calls_->close(watch_);
    watch_ = -1;
}

void V4l2LoopbackReaders::check() {
    if (counted_ && watch_ >= 0) {
        short revents = 0;
        if (calls_->poll(watch_, POLLIN, revents, std::chrono::milliseconds(0)) <= 0) return;
        // Drained before counting, so that an open or close during the walk leaves a fresh event
        // for the next tick.
        calls_->receiveFileWatchEvents(watch_);
    }
    counted_ = true;
    const int readers = countReaders();
    // `readers_` begins at 0, so a first count of 0 is not announced.
    if (readers == readers_) return;
    readers_ = readers;
    if (onChange_) onChange_(readers);
}

// Counts processes, not descriptors: one that holds the node open three times adds 1.
int V4l2LoopbackReaders::countReaders() {
    const auto self = calls_->realPath("/proc/self");
    std::set<std::string> readers;
    for (const auto& process : calls_->listDirectory("/proc")) {
        if (!isNumber(process) || (self && *self == "/proc/" + process)) continue;
        const std::string directory = "/proc/" + process + "/fd";
        for (const auto& fd : calls_->listDirectory(directory)) {
            if (!isNumber(fd)) continue;
            if (calls_->realPath(directory + "/" + fd) == devicePath_) {
                readers.insert(process);
                break;
            }
        }
    }
    return static_cast<int>(readers.size());
}

}  // namespace lumivane::linux_os
