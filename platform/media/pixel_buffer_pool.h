#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace lumivane::platform {

// Buffers of one fixed description, recycled when their last holder lets go. With a maximum
// count, the pool gives none while that many of its buffers are out. New buffers come from the
// allocator given (the system's, which may refuse), or are plain buffers. Any thread.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    // None when the description cannot make a buffer. New buffers come from `allocator`, or from
    // `PixelBuffer::create` without one.
    static std::shared_ptr<PixelBufferPool> create(const PixelBufferSpec& spec,
                                                   std::optional<size_t> maximumBufferCount = std::nullopt,
                                                   std::shared_ptr<PixelBufferAllocator> allocator = nullptr);

    const PixelBufferSpec& spec() const { return spec_; }
    // A buffer from the pool, or none when it cannot supply one. Recycled buffers come back
    // with their attachments removed and their pixels as they were left.
    std::shared_ptr<PixelBuffer> createPixelBuffer();
    size_t outstandingCount() const;

private:
    PixelBufferPool(const PixelBufferSpec& spec, std::optional<size_t> maximumBufferCount,
                    std::shared_ptr<PixelBufferAllocator> allocator)
        : spec_(spec), maximum_(maximumBufferCount), allocator_(std::move(allocator)) {}
    void recycle(std::shared_ptr<PixelBuffer> buffer);
    std::shared_ptr<PixelBuffer> make() const;

    const PixelBufferSpec spec_;
    const std::optional<size_t> maximum_;
    const std::shared_ptr<PixelBufferAllocator> allocator_;
    mutable std::mutex lock;
    std::vector<std::shared_ptr<PixelBuffer>> free_;
    size_t outstanding_ = 0;
};

}  // namespace lumivane::platform
