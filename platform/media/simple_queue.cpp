/*
 * Passes samples from feeding to draining threads, refusing new ones when full instead of waiting
 * or dropping old ones.
 */
#include "platform/media/simple_queue.h"

namespace lumivane::platform {

std::shared_ptr<SimpleQueue> SimpleQueue::create(int32_t capacity, std::function<void()> enqueued) {
    if (capacity <= 0) return nullptr;
    return std::shared_ptr<SimpleQueue>(new SimpleQueue(capacity, std::move(enqueued)));
}

int32_t SimpleQueue::count() const {
    std::lock_guard guard(lock);
    return static_cast<int32_t>(elements.size());
}

bool SimpleQueue::enqueue(std::shared_ptr<SampleBuffer> sample) {
    // Refusing null here lets a null from `dequeue` mean only that the queue was empty.
    if (!sample) return false;
    {
        std::lock_guard guard(lock);
        if (static_cast<int32_t>(elements.size()) >= capacity_) return false;
        elements.push_back(std::move(sample));
    }
    // Called after the lock is released, so the callback may itself call `count` or `dequeue`
    // without deadlocking.
    if (enqueued_) enqueued_();
    return true;
}

std::shared_ptr<SampleBuffer> SimpleQueue::dequeue() {
    std::lock_guard guard(lock);
    if (elements.empty()) return nullptr;
    auto front = std::move(elements.front());
    elements.pop_front();
    return front;
}

}  // namespace lumivane::platform
