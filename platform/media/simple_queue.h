#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/media/sample_buffer.h"

namespace lumivane::platform {

// A fixed-capacity first-in first-out queue of sample buffers, shared between the processes that
// feed and drain it. An element in the queue keeps its sample alive; whoever dequeues it takes
// that ownership. The side that drains it may ask to hear of every element added (`enqueued` is
// called after each successful enqueue, on the enqueuing thread, outside the lock; it must not
// block). Any thread: guarded by `lock`.
class SimpleQueue {
public:
    // None when the capacity is not positive.
    static std::shared_ptr<SimpleQueue> create(int32_t capacity, std::function<void()> enqueued = {});

    int32_t capacity() const { return capacity_; }
    int32_t count() const;
    // False, and the sample is not taken, when the queue is full or the sample is missing.
    bool enqueue(std::shared_ptr<SampleBuffer> sample);
    // The oldest element, or none when empty.
    std::shared_ptr<SampleBuffer> dequeue();

private:
    SimpleQueue(int32_t capacity, std::function<void()> enqueued)
        : capacity_(capacity), enqueued_(std::move(enqueued)) {}

    const int32_t capacity_;
    const std::function<void()> enqueued_;
    mutable std::mutex lock;
    std::deque<std::shared_ptr<SampleBuffer>> elements;
};

}  // namespace lumivane::platform
