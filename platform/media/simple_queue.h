#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/media/sample_buffer.h"

namespace lumivane::platform {

// A fixed-capacity first-in first-out queue of sample buffers, shared between the processes that
// feed and drain it. An element in the queue keeps its sample alive; whoever dequeues it takes
// that ownership. Any thread: guarded by `lock`.
class SimpleQueue {
public:
    // None when the capacity is not positive.
    static std::shared_ptr<SimpleQueue> create(int32_t capacity);

    int32_t capacity() const { return capacity_; }
    int32_t count() const;
    // False, and the sample is not taken, when the queue is full or the sample is missing.
    bool enqueue(std::shared_ptr<SampleBuffer> sample);
    // The oldest element, or none when empty.
    std::shared_ptr<SampleBuffer> dequeue();

private:
    explicit SimpleQueue(int32_t capacity) : capacity_(capacity) {}

    const int32_t capacity_;
    mutable std::mutex lock;
    std::deque<std::shared_ptr<SampleBuffer>> elements;
};

}  // namespace lumivane::platform
