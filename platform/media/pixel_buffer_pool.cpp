/*
 * Lends out pixel buffers and takes them back through the deleter of the pointer it hands out.
 * `outstanding_` counts the loans against the maximum, while `free_` keeps returned buffers for
 * the next request.
 */
#include "platform/media/pixel_buffer_pool.h"

namespace lumivane::platform {

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBufferSpec& spec,
                                                         std::optional<size_t> maximumBufferCount,
                                                         std::shared_ptr<PixelBufferAllocator> allocator) {
    auto pool = std::shared_ptr<PixelBufferPool>(new PixelBufferPool(spec, maximumBufferCount, std::move(allocator)));
    // The probe shows that the spec can be met, and then waits in `free_` to serve the first
    // request.
    auto probe = pool->make();
    if (!probe) return nullptr;
    pool->free_.push_back(std::move(probe));
    return pool;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::make() const {
    return allocator_ ? allocator_->create(spec_) : PixelBuffer::create(spec_);
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
    std::shared_ptr<PixelBuffer> storage;
    {
        std::lock_guard guard(lock);
        if (maximum_ && outstanding_ >= *maximum_) return nullptr;
        if (!free_.empty()) {
            storage = std::move(free_.back());
            free_.pop_back();
        }
        // The loan is counted before the buffer is made outside the lock, so concurrent requests
        // cannot pass the maximum; a failed `make` gives the place back.
        ++outstanding_;
    }
    if (!storage) storage = make();
    if (!storage) {
        std::lock_guard guard(lock);
        --outstanding_;
        return nullptr;
    }
    // The handed-out pointer shares nothing with `storage`'s count: when the last holder lets go,
    // the deleter hands the buffer back to the pool if the pool still exists.
    PixelBuffer* raw = storage.get();
    // Held weakly, so lent buffers don't keep the pool alive. The deleter's `storage` keeps the
    // pixels valid even after the pool is gone.
    std::weak_ptr<PixelBufferPool> weakPool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(raw, [weakPool, storage](PixelBuffer*) mutable {
        if (auto pool = weakPool.lock()) pool->recycle(std::move(storage));
    });
}

void PixelBufferPool::recycle(std::shared_ptr<PixelBuffer> buffer) {
    // Cleared before the buffer enters `free_`, where another thread may take it at once.
    buffer->attachments().removeAll();
    std::lock_guard guard(lock);
    --outstanding_;
    free_.push_back(std::move(buffer));
}

size_t PixelBufferPool::outstandingCount() const {
    std::lock_guard guard(lock);
    return outstanding_;
}

}  // namespace lumivane::platform
